/*
 * Builds the transport deck and the header row around it, and passes one set of values and
 * handlers on to the child widgets. The deck's children are created without a parent and adopted
 * as the columns are put together; the meter and counters also share the live readout driver.
 * After construction, setHandlers wires the callbacks and setValues pushes each new state down.
 * The header treats the deck as a plain widget and keeps only its own Open callback.
 */
#include "Turnvale/transport/widgets/TransportDeck.h"

#include "Turnvale/shell/ShortcutKeys.h"
#include "Turnvale/transport/widgets/DeckPainting.h"
#include "Turnvale/transport/widgets/MasterMeterWidget.h"
#include "Turnvale/transport/widgets/TransportButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace turnvale {

namespace {

// Returns the layout it was given, so a new layout can be stripped of its margins and kept in one
// expression.
QBoxLayout* bare(QBoxLayout* layout, int spacing)
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Reparents each child to the holder, which then owns it through Qt's parent-child tree.
QWidget* column(QWidget* parent, int spacing, std::initializer_list<QWidget*> children)
{
    auto* holder = new QWidget(parent);
    auto* layout = bare(new QVBoxLayout(holder), spacing);
    for (QWidget* child : children) {
        child->setParent(holder);
        layout->addWidget(child, 0, Qt::AlignLeft);
    }
    // The trailing stretch takes any spare height, so the children stay packed at the top.
    layout->addStretch(1);
    // Never narrower than their ideal width.
    holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return holder;
}

} // namespace

TransportModuleWidget::TransportModuleWidget(
    std::shared_ptr<LiveReadoutDriver> driver, AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , controls_(new TransportControlsWidget)
    , zoom_(new ZoomControlsWidget(settings))
    , toggles_(new TimelineToggleControlsWidget(settings))
    , meter_(new MasterMeterWidget(driver))
    , main_(new MainCounterWidget(driver))
    , sub_(new SubCounterWidget(driver))
    , selection_(new SelectionCountersWidget(driver))
{
    // Has no parent yet; column() adopts it below along with the controls and the meter.
    auto* zoomRow = new QWidget;
    auto* zoomLayout = bare(new QHBoxLayout(zoomRow), 6);
    zoom_->setParent(zoomRow);
    toggles_->setParent(zoomRow);
    zoomLayout->addWidget(zoom_, 0, Qt::AlignVCenter);
    zoomLayout->addWidget(toggles_, 0, Qt::AlignVCenter);

    auto* row = bare(new QHBoxLayout(this), 16);
    row->addWidget(column(this, 6, {controls_, zoomRow, meter_}), 0, Qt::AlignTop);
    row->addWidget(column(this, 4, {main_, sub_}), 0, Qt::AlignTop);
    row->addWidget(column(this, 0, {selection_}), 0, Qt::AlignTop);
    // An explicit hide keeps the meter from appearing with its parent; setValues shows it once a
    // drain is present.
    meter_->hide();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void TransportModuleWidget::setHandlers(const TransportDeckHandlers& handlers)
{
    controls_->setHandlers(handlers.transport);
    zoom_->setHandlers(handlers.zoom);
    sub_->setOnModeSelected(handlers.onSubCounterModeSelected);
    toggles_->setOnChanged(handlers.onTimelineToggleChanged);
    // An empty playback handler is not passed on, so both counters keep the behaviour they already
    // have. The handlers above are forwarded even when empty.
    if (handlers.onTogglePlayback) {
        main_->setOnTogglePlayback(handlers.onTogglePlayback);
        selection_->setOnTogglePlayback(handlers.onTogglePlayback);
    }
}

void TransportModuleWidget::setValues(const TransportDeckValues& v)
{
    controls_->setState({v.isPlaying, v.canPlay, v.canSeek, v.loopEnabled});
    ZoomControlsState zoom;
    zoom.canOperate = v.canZoom;
    zoom.canGrowTracks = v.canGrowTracks;
    zoom.canShrinkTracks = v.canShrinkTracks;
    zoom.waveformZoom = v.waveformZoom;
    zoom.targetsWaveform = v.zoomStackTargetsWaveform;
    zoom.hasRenderedEffects = v.hasRenderedEffects;
    zoom_->setState(zoom);
    // The toggles share the zoom keys' condition.
    toggles_->setCanOperate(v.canZoom);

    meter_->setVisible(v.masterMeterDrain.has_value());
    // This is the meter's own two-argument update, not QWidget's repaint request. It runs even
    // without a drain, so a hidden meter still hears that playback stopped.
    meter_->update(v.masterMeterDrain.value_or(MasterMeterDrain{}), v.isPlaying);

    main_->setValues(v.counterTexts.main, v.mainCounterDescriptor, v.isPlaying, v.shuttleRate, v.onMainCounterCommit);
    sub_->setMode(v.subCounterMode);
    sub_->setCounterText(v.counterTexts.sub);
    selection_->setValues(v.counterTexts.selectionStart, v.counterTexts.selectionEnd, v.counterTexts.selectionLength,
        v.onSelectionStartCommit, v.onSelectionEndCommit, v.onSelectionLengthCommit);
}

TransportHeaderWidget::TransportHeaderWidget(QWidget* deck, QWidget* waveformProgress, QWidget* parent)
    : QWidget(parent)
    , open_(new TransportButton(this))
    , tiles_(new MetadataTileGridWidget)
{
    TransportButtonStyle openStyle;
    openStyle.width = 112;
    openStyle.height = 72;
    open_->setStyle(openStyle);
    open_->setToolTip(QString::fromStdString(withShortcut("Open an AAF file", ShortcutKey::openAAF)));
    open_->setAccessibleName(QStringLiteral("Open AAF"));
    open_->setLabelPainter([](QPainter& p, const QRectF& key, const QColor& glyph) {
        const QFont font = deckFont(13, QFont::DemiBold);
        const double textHeight = 16;
        // Symbol, gap and text make a 40 high block centred on the key. For the 72 high key at
        // scale 1, paintEvent's inset puts the centre at 35.75, so top is 15.75 and the text runs
        // from 39.75 to 55.75.
        const double total = 19 + 5 + textHeight;
        const double top = key.center().y() - total / 2;
        drawDeckSymbol(p, QRectF(key.center().x() - 12, top - 2, 24, 23), "folder", glyph);
        p.setFont(font);
        p.setPen(glyph);
        p.drawText(QRectF(key.left() + 8, top + 24, key.width() - 16, textHeight), Qt::AlignCenter,
            QStringLiteral("Open AAF…"));
    });
    // onOpen_ is looked up at each click, so it may be set or replaced after construction; while
    // it is empty a click does nothing.
    connect(open_, &QAbstractButton::clicked, this, [this] {
        if (onOpen_)
            onOpen_();
    });

    auto* info = new QWidget(this);
    auto* infoLayout = bare(new QVBoxLayout(info), 8);
    tiles_->setParent(info);
    infoLayout->addWidget(tiles_);
    // The progress widget is optional; when given, it is reparented and so owned by the info
    // column.
    if (waveformProgress) {
        waveformProgress->setParent(info);
        infoLayout->addWidget(waveformProgress, 0, Qt::AlignLeft);
    }
    infoLayout->addStretch(1);
    info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    info->setMinimumWidth(0);

    auto* row = bare(new QHBoxLayout(this), 16);
    row->addWidget(open_, 0, Qt::AlignTop);
    // The only item with a stretch factor, so it takes the spare width and pushes the deck to the
    // right end.
    row->addWidget(info, 1);
    if (deck) {
        deck->setParent(this);
        row->addWidget(deck, 0, Qt::AlignTop);
    }
    tiles_->hide();
}

void TransportHeaderWidget::setMetadataItems(std::vector<TransportHeaderItem> items)
{
    // Must come before the move below, which may leave items empty.
    tiles_->setVisible(!items.empty());
    tiles_->setItems(std::move(items));
}

} // namespace turnvale
