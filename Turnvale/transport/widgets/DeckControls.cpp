/*
 * Builds three rows of deck keys and keeps their look in step with the state behind them. A click
 * runs from the button's clicked signal to a handler the owner supplied; the way back is setState
 * or refresh, which gets a face for each key and copies it to the button with the same index.
 * Button order and face order must therefore agree. The fx key and the toggle keys keep their
 * on/off value in AppSettings, not in the widget: a click stores the flipped value, redraws, then
 * reports it. The settings object is held by reference and must outlive both widgets that use it.
 */
#include "Turnvale/transport/widgets/DeckControls.h"

#include "Turnvale/transport/widgets/DeckPainting.h"

#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/ShortcutKeys.h"
#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace turnvale {

namespace {

// Constructing the layout with the owner installs it there, so the owner deletes it and the caller
// only adds keys.
QHBoxLayout* deckRow(QWidget* owner)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    return row;
}

// Asks the window system for the keys held at the moment of the call, not those of the last event
// Qt delivered.
ZoomModifiers currentModifiers()
{
    const Qt::KeyboardModifiers m = QApplication::queryKeyboardModifiers();
    return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ControlModifier)};
}

// Handlers stay empty until the owner sets them, and calling an empty std::function throws, so an
// unset one is skipped.
void call(const std::function<void()>& f)
{
    if (f)
        f();
}

} // namespace

void applyKeyFace(TransportButton& button, const DeckKeyFace& face)
{
    button.setStyle(face.style);
    button.setSymbol(face.symbol);
    button.setEnabled(face.enabled);
    button.setToolTip(QString::fromStdString(face.help));
    button.setAccessibleName(QString::fromStdString(face.accessibilityLabel));
    button.setAccessibleDescription(QString::fromStdString(face.accessibilityValue));
}

TransportControlsWidget::TransportControlsWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* row = deckRow(this);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i] = new TransportButton(this);
        row->addWidget(buttons_[i], 0, Qt::AlignVCenter);
        // The index doubles as the TransportAction value, as it does in button(), so reordering
        // the enum reorders the keys. handlers_ is read at click time, which lets setHandlers
        // replace the handlers after these connections are made.
        connect(buttons_[i], &QAbstractButton::clicked, this, [this, i] {
            switch (static_cast<TransportAction>(i)) {
            case TransportAction::returnToZero: call(handlers_.onReturnToZero); break;
            case TransportAction::rewind: call(handlers_.onRewind); break;
            case TransportAction::fastForward: call(handlers_.onFastForward); break;
            case TransportAction::goToEnd: call(handlers_.onGoToEnd); break;
            case TransportAction::stop: call(handlers_.onStop); break;
            case TransportAction::play: call(handlers_.onPlay); break;
            }
        });
    }
    setState({});
}

void TransportControlsWidget::setState(const TransportControlsState& state)
{
    const auto faces = transportButtonFaces(state);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const TransportButtonFace& face = faces[i];
        TransportButton& button = *buttons_[i];
        button.setStyle(face.style);
        button.setSymbol(face.symbol);
        button.setEnabled(face.enabled);
        button.setToolTip(QString::fromStdString(face.help));
        button.setAccessibleName(QString::fromStdString(face.accessibilityLabel));
        button.setAccessibleDescription(QString::fromStdString(face.accessibilityValue));
        if (face.showsLoopMark) {
            // The painter runs long after the faces array is gone, so it keeps its own copy of the
            // symbol name.
            const std::string glyph = face.symbol;
            button.setLabelPainter([glyph](QPainter& p, const QRectF& key, const QColor& color) {
                // Both squares are centred on the key: with the centre at (20, 15) the loop mark
                // covers x 7 to 33 and the symbol x 12 to 28. The symbol is drawn second so that
                // it lies on top.
                const QPointF c = key.center();
                drawDeckSymbol(p, QRectF(c.x() - 13, c.y() - 13, 26, 26), "arrow.2.circlepath", color);
                drawDeckSymbol(p, QRectF(c.x() - 8, c.y() - 8, 16, 16), glyph, color);
            });
        } else {
            // Drops the painter of an earlier state; otherwise the loop mark would stay on the key
            // after looping ends.
            button.setLabelPainter({});
        }
    }
}

ZoomControlsWidget::ZoomControlsWidget(AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , settings_(settings)
    , modifiers_(currentModifiers)
{
    auto* row = deckRow(this);
    for (auto& key : keys_)
        key = new TransportButton(this);
    row->addWidget(keys_[0], 0, Qt::AlignVCenter);
    row->addWidget(keys_[1], 0, Qt::AlignVCenter);
    row->addWidget(keys_[2], 0, Qt::AlignVCenter);
    auto* stack = new QWidget(this);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The two halves move into a widget of their own, so the row treats them as one item and its 6
    // pixel spacing doesn't come between them.
    keys_[3]->setParent(stack);
    keys_[4]->setParent(stack);
    column->addWidget(keys_[3]);
    column->addWidget(keys_[4]);
    row->addWidget(stack, 0, Qt::AlignVCenter);
    row->addWidget(keys_[5], 0, Qt::AlignVCenter);

    // The halves' keys hold Shift and Ctrl, so they change the track height.
    const auto bind = [](TransportButton* button, ShortcutKey key) {
        const auto sequence = [](const std::string& chord) {
            return QKeySequence::fromString(QString::fromStdString(chord), QKeySequence::PortableText);
        };
        // At least one chord is required per key: the first becomes the button's own shortcut, the
        // rest become twins.
        const std::vector<std::string>& chords = shortcutKeys(key);
        button->setShortcut(sequence(chords.front()));
        // The same key as other keyboards report it presses the button as its own shortcut does.
        for (std::size_t i = 1; i < chords.size(); ++i) {
            // The button owns the twin. Going through animateClick leads to the same clicked
            // signal, and a disabled button ignores it.
            auto* twin = new QShortcut(sequence(chords[i]), button);
            connect(twin, &QShortcut::activated, button, &QAbstractButton::animateClick);
        }
    };
    bind(keys_[0], ShortcutKey::deckZoomOut);
    bind(keys_[1], ShortcutKey::deckZoomIn);
    bind(keys_[3], ShortcutKey::tallerTracks);
    bind(keys_[4], ShortcutKey::shorterTracks);
    connect(keys_[0], &QAbstractButton::clicked, this, [this] { call(handlers_.onZoomOut); });
    connect(keys_[1], &QAbstractButton::clicked, this, [this] { call(handlers_.onZoomIn); });
    connect(keys_[2], &QAbstractButton::clicked, this, [this] { call(handlers_.onFit); });
    connect(keys_[3], &QAbstractButton::clicked, this, [this] { runStack(true); });
    connect(keys_[4], &QAbstractButton::clicked, this, [this] { runStack(false); });
    // The value is stored and the face redrawn before the handler runs, so a handler that looks at
    // the setting or the key finds the new state. Passing state_ to setState changes nothing else
    // in it; only the setting is read again.
    connect(keys_[5], &QAbstractButton::clicked, this, [this] {
        const bool now = flipDeckSetting(settings_, DeckSetting::playRenderedEffects);
        setState(state_);
        if (handlers_.onPlayRenderedEffectsChanged)
            handlers_.onPlayRenderedEffectsChanged(now);
    });
    // A value stored by the menus or the window shows at once.
    connect(&settings_, &AppSettings::changed, this, [this](const QString& key) {
        if (key == QLatin1String(deckSettingKey(DeckSetting::playRenderedEffects)))
            setState(state_);
    });
    setState({});
}

// The modifiers are fetched once the click has arrived, and together with the half they pick the
// action. An empty modifier source counts as a default ZoomModifiers.
void ZoomControlsWidget::runStack(bool upper)
{
    switch (zoomStackAction(upper, modifiers_ ? modifiers_() : ZoomModifiers{})) {
    case ZoomStackAction::verticalZoomIn: call(handlers_.onVerticalZoomIn); break;
    case ZoomStackAction::verticalZoomOut: call(handlers_.onVerticalZoomOut); break;
    case ZoomStackAction::waveformZoomIn: call(handlers_.onWaveformZoomIn); break;
    case ZoomStackAction::waveformZoomOut: call(handlers_.onWaveformZoomOut); break;
    case ZoomStackAction::waveformZoomReset: call(handlers_.onWaveformZoomReset); break;
    case ZoomStackAction::trackHeightReset: call(handlers_.onTrackHeightReset); break;
    }
}

void ZoomControlsWidget::setState(const ZoomControlsState& state)
{
    // The state is kept so that a click or a settings change can rebuild the faces without the
    // owner passing it again.
    state_ = state;
    state_.playRenderedEffects = readDeckSetting(settings_, DeckSetting::playRenderedEffects);
    const auto faces = zoomControlFaces(state_);
    for (std::size_t i = 0; i < faces.size(); ++i)
        applyKeyFace(*keys_[i], faces[i]);
    const DeckKeyFace fx = faces[5];
    TransportButton* fxKey = keys_[5];
    // The face is copied because the painter outlives the array, and the key pointer stays valid
    // because the key itself holds the painter. The offered colour is ignored: labelColor, which
    // the fx face must carry, is resolved against the key's appearance at each paint.
    fxKey->setLabelPainter([fx, fxKey](QPainter& p, const QRectF& key, const QColor&) {
        QFont font = deckFont(12, QFont::Bold);
        font.setItalic(fx.italic);
        p.setFont(font);
        p.setPen(toQColor(*fx.labelColor, appearanceOf(*fxKey)));
        p.drawText(key, Qt::AlignCenter, QStringLiteral("fx"));
    });
}

TimelineToggleControlsWidget::TimelineToggleControlsWidget(AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , settings_(settings)
{
    auto* row = deckRow(this);
    // This order must match the faces from timelineToggleFaces, since refresh pairs keys and faces
    // by index.
    const DeckSetting settingsOrder[3] = {
        DeckSetting::showAutomationLanes, DeckSetting::showClipGainInfo, DeckSetting::snapToClipBoundary};
    for (std::size_t i = 0; i < 3; ++i) {
        keys_[i] = new TransportButton(this);
        row->addWidget(keys_[i], 0, Qt::AlignVCenter);
        const DeckSetting setting = settingsOrder[i];
        connect(keys_[i], &QAbstractButton::clicked, this, [this, setting] {
            const bool now = flipDeckSetting(settings_, setting);
            refresh();
            if (onChanged_)
                onChanged_(setting, now);
        });
    }
    // Unlike the zoom row this doesn't filter by key, so a change to an unrelated setting also
    // refreshes the three faces.
    connect(&settings_, &AppSettings::changed, this, [this](const QString&) { refresh(); });
    refresh();
}

// Starts out false, so the keys show their non-operable faces until the owner calls this with
// true.
void TimelineToggleControlsWidget::setCanOperate(bool canOperate)
{
    canOperate_ = canOperate;
    refresh();
}

// Clicks, setCanOperate and settings changes all end here. The three values are read afresh each
// time, so no copy in the widget can go stale.
void TimelineToggleControlsWidget::refresh()
{
    const auto faces = timelineToggleFaces(canOperate_, readDeckSetting(settings_, DeckSetting::showAutomationLanes),
        readDeckSetting(settings_, DeckSetting::showClipGainInfo),
        readDeckSetting(settings_, DeckSetting::snapToClipBoundary));
    for (std::size_t i = 0; i < faces.size(); ++i)
        applyKeyFace(*keys_[i], faces[i]);
}

} // namespace turnvale
