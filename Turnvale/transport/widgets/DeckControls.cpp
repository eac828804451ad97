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

QHBoxLayout* deckRow(QWidget* owner)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    return row;
}

ZoomModifiers currentModifiers()
{
    const Qt::KeyboardModifiers m = QApplication::queryKeyboardModifiers();
    return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ControlModifier)};
}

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
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i] = new TransportButton(this);
        row->addWidget(m_buttons[i], 0, Qt::AlignVCenter);
        connect(m_buttons[i], &QAbstractButton::clicked, this, [this, i] {
            switch (static_cast<TransportAction>(i)) {
            case TransportAction::returnToZero: call(m_handlers.onReturnToZero); break;
            case TransportAction::rewind: call(m_handlers.onRewind); break;
            case TransportAction::fastForward: call(m_handlers.onFastForward); break;
            case TransportAction::goToEnd: call(m_handlers.onGoToEnd); break;
            case TransportAction::stop: call(m_handlers.onStop); break;
            case TransportAction::play: call(m_handlers.onPlay); break;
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
        TransportButton& button = *m_buttons[i];
        button.setStyle(face.style);
        button.setSymbol(face.symbol);
        button.setEnabled(face.enabled);
        button.setToolTip(QString::fromStdString(face.help));
        button.setAccessibleName(QString::fromStdString(face.accessibilityLabel));
        button.setAccessibleDescription(QString::fromStdString(face.accessibilityValue));
        if (face.showsLoopMark) {
            const std::string glyph = face.symbol;
            button.setLabelPainter([glyph](QPainter& p, const QRectF& key, const QColor& color) {
                const QPointF c = key.center();
                drawDeckSymbol(p, QRectF(c.x() - 13, c.y() - 13, 26, 26), "arrow.2.circlepath", color);
                drawDeckSymbol(p, QRectF(c.x() - 8, c.y() - 8, 16, 16), glyph, color);
            });
        } else {
            button.setLabelPainter({});
        }
    }
}

ZoomControlsWidget::ZoomControlsWidget(AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_modifiers(currentModifiers)
{
    auto* row = deckRow(this);
    for (auto& key : m_keys)
        key = new TransportButton(this);
    row->addWidget(m_keys[0], 0, Qt::AlignVCenter);
    row->addWidget(m_keys[1], 0, Qt::AlignVCenter);
    row->addWidget(m_keys[2], 0, Qt::AlignVCenter);
    auto* stack = new QWidget(this);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_keys[3]->setParent(stack);
    m_keys[4]->setParent(stack);
    column->addWidget(m_keys[3]);
    column->addWidget(m_keys[4]);
    row->addWidget(stack, 0, Qt::AlignVCenter);
    row->addWidget(m_keys[5], 0, Qt::AlignVCenter);

    // The halves' keys hold Shift and Ctrl, so they change the track height.
    const auto bind = [](TransportButton* button, ShortcutKey key) {
        const auto sequence = [](const std::string& chord) {
            return QKeySequence::fromString(QString::fromStdString(chord), QKeySequence::PortableText);
        };
        const std::vector<std::string>& chords = shortcutKeys(key);
        button->setShortcut(sequence(chords.front()));
        // The same key as other keyboards report it presses the button as its own shortcut does.
        for (std::size_t i = 1; i < chords.size(); ++i) {
            auto* twin = new QShortcut(sequence(chords[i]), button);
            connect(twin, &QShortcut::activated, button, &QAbstractButton::animateClick);
        }
    };
    bind(m_keys[0], ShortcutKey::deckZoomOut);
    bind(m_keys[1], ShortcutKey::deckZoomIn);
    bind(m_keys[3], ShortcutKey::tallerTracks);
    bind(m_keys[4], ShortcutKey::shorterTracks);
    connect(m_keys[0], &QAbstractButton::clicked, this, [this] { call(m_handlers.onZoomOut); });
    connect(m_keys[1], &QAbstractButton::clicked, this, [this] { call(m_handlers.onZoomIn); });
    connect(m_keys[2], &QAbstractButton::clicked, this, [this] { call(m_handlers.onFit); });
    connect(m_keys[3], &QAbstractButton::clicked, this, [this] { runStack(true); });
    connect(m_keys[4], &QAbstractButton::clicked, this, [this] { runStack(false); });
    connect(m_keys[5], &QAbstractButton::clicked, this, [this] {
        const bool now = flipDeckSetting(m_settings, DeckSetting::playRenderedEffects);
        setState(m_state);
        if (m_handlers.onPlayRenderedEffectsChanged)
            m_handlers.onPlayRenderedEffectsChanged(now);
    });
    // A value stored by the menus or the window shows at once.
    connect(&m_settings, &AppSettings::changed, this, [this](const QString& key) {
        if (key == QLatin1String(deckSettingKey(DeckSetting::playRenderedEffects)))
            setState(m_state);
    });
    setState({});
}

void ZoomControlsWidget::runStack(bool upper)
{
    switch (zoomStackAction(upper, m_modifiers ? m_modifiers() : ZoomModifiers{})) {
    case ZoomStackAction::verticalZoomIn: call(m_handlers.onVerticalZoomIn); break;
    case ZoomStackAction::verticalZoomOut: call(m_handlers.onVerticalZoomOut); break;
    case ZoomStackAction::waveformZoomIn: call(m_handlers.onWaveformZoomIn); break;
    case ZoomStackAction::waveformZoomOut: call(m_handlers.onWaveformZoomOut); break;
    case ZoomStackAction::waveformZoomReset: call(m_handlers.onWaveformZoomReset); break;
    case ZoomStackAction::trackHeightReset: call(m_handlers.onTrackHeightReset); break;
    }
}

void ZoomControlsWidget::setState(const ZoomControlsState& state)
{
    m_state = state;
    m_state.playRenderedEffects = readDeckSetting(m_settings, DeckSetting::playRenderedEffects);
    const auto faces = zoomControlFaces(m_state);
    for (std::size_t i = 0; i < faces.size(); ++i)
        applyKeyFace(*m_keys[i], faces[i]);
    const DeckKeyFace fx = faces[5];
    TransportButton* fxKey = m_keys[5];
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
    , m_settings(settings)
{
    auto* row = deckRow(this);
    const DeckSetting settingsOrder[3] = {
        DeckSetting::showAutomationLanes, DeckSetting::showClipGainInfo, DeckSetting::snapToClipBoundary};
    for (std::size_t i = 0; i < 3; ++i) {
        m_keys[i] = new TransportButton(this);
        row->addWidget(m_keys[i], 0, Qt::AlignVCenter);
        const DeckSetting setting = settingsOrder[i];
        connect(m_keys[i], &QAbstractButton::clicked, this, [this, setting] {
            const bool now = flipDeckSetting(m_settings, setting);
            refresh();
            if (m_onChanged)
                m_onChanged(setting, now);
        });
    }
    connect(&m_settings, &AppSettings::changed, this, [this](const QString&) { refresh(); });
    refresh();
}

void TimelineToggleControlsWidget::setCanOperate(bool canOperate)
{
    m_canOperate = canOperate;
    refresh();
}

void TimelineToggleControlsWidget::refresh()
{
    const auto faces = timelineToggleFaces(m_canOperate, readDeckSetting(m_settings, DeckSetting::showAutomationLanes),
        readDeckSetting(m_settings, DeckSetting::showClipGainInfo),
        readDeckSetting(m_settings, DeckSetting::snapToClipBoundary));
    for (std::size_t i = 0; i < faces.size(); ++i)
        applyKeyFace(*m_keys[i], faces[i]);
}

} // namespace turnvale
