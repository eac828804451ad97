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

QBoxLayout* bare(QBoxLayout* layout, int spacing)
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* column(QWidget* parent, int spacing, std::initializer_list<QWidget*> children)
{
    auto* holder = new QWidget(parent);
    auto* layout = bare(new QVBoxLayout(holder), spacing);
    for (QWidget* child : children) {
        child->setParent(holder);
        layout->addWidget(child, 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
    // Never narrower than their ideal width.
    holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return holder;
}

} // namespace

TransportModuleWidget::TransportModuleWidget(
    std::shared_ptr<LiveReadoutDriver> driver, AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_controls(new TransportControlsWidget)
    , m_zoom(new ZoomControlsWidget(settings))
    , m_toggles(new TimelineToggleControlsWidget(settings))
    , m_meter(new MasterMeterWidget(driver))
    , m_main(new MainCounterWidget(driver))
    , m_sub(new SubCounterWidget(driver))
    , m_selection(new SelectionCountersWidget(driver))
{
    auto* zoomRow = new QWidget;
    auto* zoomLayout = bare(new QHBoxLayout(zoomRow), 6);
    m_zoom->setParent(zoomRow);
    m_toggles->setParent(zoomRow);
    zoomLayout->addWidget(m_zoom, 0, Qt::AlignVCenter);
    zoomLayout->addWidget(m_toggles, 0, Qt::AlignVCenter);

    auto* row = bare(new QHBoxLayout(this), 16);
    row->addWidget(column(this, 6, {m_controls, zoomRow, m_meter}), 0, Qt::AlignTop);
    row->addWidget(column(this, 4, {m_main, m_sub}), 0, Qt::AlignTop);
    row->addWidget(column(this, 0, {m_selection}), 0, Qt::AlignTop);
    m_meter->hide();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void TransportModuleWidget::setHandlers(const TransportDeckHandlers& handlers)
{
    m_controls->setHandlers(handlers.transport);
    m_zoom->setHandlers(handlers.zoom);
    m_sub->setOnModeSelected(handlers.onSubCounterModeSelected);
    m_toggles->setOnChanged(handlers.onTimelineToggleChanged);
    if (handlers.onTogglePlayback) {
        m_main->setOnTogglePlayback(handlers.onTogglePlayback);
        m_selection->setOnTogglePlayback(handlers.onTogglePlayback);
    }
}

void TransportModuleWidget::setValues(const TransportDeckValues& v)
{
    m_controls->setState({v.isPlaying, v.canPlay, v.canSeek, v.loopEnabled});
    ZoomControlsState zoom;
    zoom.canOperate = v.canZoom;
    zoom.canGrowTracks = v.canGrowTracks;
    zoom.canShrinkTracks = v.canShrinkTracks;
    zoom.waveformZoom = v.waveformZoom;
    zoom.targetsWaveform = v.zoomStackTargetsWaveform;
    zoom.hasRenderedEffects = v.hasRenderedEffects;
    m_zoom->setState(zoom);
    m_toggles->setCanOperate(v.canZoom);

    m_meter->setVisible(v.masterMeterDrain.has_value());
    m_meter->update(v.masterMeterDrain.value_or(MasterMeterDrain{}), v.isPlaying);

    m_main->setValues(v.counterTexts.main, v.mainCounterDescriptor, v.isPlaying, v.shuttleRate, v.onMainCounterCommit);
    m_sub->setMode(v.subCounterMode);
    m_sub->setCounterText(v.counterTexts.sub);
    m_selection->setValues(v.counterTexts.selectionStart, v.counterTexts.selectionEnd, v.counterTexts.selectionLength,
        v.onSelectionStartCommit, v.onSelectionEndCommit, v.onSelectionLengthCommit);
}

TransportHeaderWidget::TransportHeaderWidget(QWidget* deck, QWidget* waveformProgress, QWidget* parent)
    : QWidget(parent)
    , m_open(new TransportButton(this))
    , m_tiles(new MetadataTileGridWidget)
{
    TransportButtonStyle openStyle;
    openStyle.width = 112;
    openStyle.height = 72;
    m_open->setStyle(openStyle);
    m_open->setToolTip(QString::fromStdString(withShortcut("Open an AAF file", ShortcutKey::openAAF)));
    m_open->setAccessibleName(QStringLiteral("Open AAF"));
    m_open->setLabelPainter([](QPainter& p, const QRectF& key, const QColor& glyph) {
        const QFont font = deckFont(13, QFont::DemiBold);
        const double textHeight = 16;
        const double total = 19 + 5 + textHeight;
        const double top = key.center().y() - total / 2;
        drawDeckSymbol(p, QRectF(key.center().x() - 12, top - 2, 24, 23), "folder", glyph);
        p.setFont(font);
        p.setPen(glyph);
        p.drawText(QRectF(key.left() + 8, top + 24, key.width() - 16, textHeight), Qt::AlignCenter,
            QStringLiteral("Open AAF…"));
    });
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        if (m_onOpen)
            m_onOpen();
    });

    auto* info = new QWidget(this);
    auto* infoLayout = bare(new QVBoxLayout(info), 8);
    m_tiles->setParent(info);
    infoLayout->addWidget(m_tiles);
    if (waveformProgress) {
        waveformProgress->setParent(info);
        infoLayout->addWidget(waveformProgress, 0, Qt::AlignLeft);
    }
    infoLayout->addStretch(1);
    info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    info->setMinimumWidth(0);

    auto* row = bare(new QHBoxLayout(this), 16);
    row->addWidget(m_open, 0, Qt::AlignTop);
    row->addWidget(info, 1);
    if (deck) {
        deck->setParent(this);
        row->addWidget(deck, 0, Qt::AlignTop);
    }
    m_tiles->hide();
}

void TransportHeaderWidget::setMetadataItems(std::vector<TransportHeaderItem> items)
{
    m_tiles->setVisible(!items.empty());
    m_tiles->setItems(std::move(items));
}

} // namespace turnvale
