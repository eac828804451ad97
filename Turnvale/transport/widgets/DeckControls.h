#pragma once

#include "Turnvale/transport/TransportControls.h"
#include "Turnvale/transport/widgets/TransportButton.h"
#include "Turnvale/transport/widgets/ZoomControlsModel.h"

#include <QWidget>

#include <array>
#include <functional>

namespace turnvale { class AppSettings; }

namespace turnvale {

struct TransportControlsHandlers {
    std::function<void()> onReturnToZero, onRewind, onFastForward, onGoToEnd, onStop, onPlay;
};

// The six transport keys.
class TransportControlsWidget final : public QWidget {
public:
    explicit TransportControlsWidget(QWidget* parent = nullptr);

    void setState(const TransportControlsState& state);
    void setHandlers(TransportControlsHandlers handlers) { handlers_ = std::move(handlers); }
    TransportButton* button(TransportAction action) const { return buttons_[static_cast<std::size_t>(action)]; }

private:
    std::array<TransportButton*, 6> buttons_{};
    TransportControlsHandlers handlers_;
};

struct ZoomControlsHandlers {
    std::function<void()> onZoomOut, onZoomIn, onFit, onVerticalZoomOut, onVerticalZoomIn, onWaveformZoomOut,
        onWaveformZoomIn, onWaveformZoomReset, onTrackHeightReset;
    // Called after the fx key stored its new value.
    std::function<void(bool)> onPlayRenderedEffectsChanged;
};

// Zoom out/in, fit, the two-part zoom stack and the rendered-effects key.
class ZoomControlsWidget final : public QWidget {
public:
    ZoomControlsWidget(AppSettings& settings, QWidget* parent = nullptr);

    // The state's own playRenderedEffects is ignored: the stored setting is read.
    void setState(const ZoomControlsState& state);
    void setHandlers(ZoomControlsHandlers handlers) { handlers_ = std::move(handlers); }
    // Modifiers of the current click; tests and the window may override.
    void setModifierSource(std::function<ZoomModifiers()> source) { modifiers_ = std::move(source); }

    // 0 zoom out, 1 zoom in, 2 fit, 3 upper half, 4 lower half, 5 fx.
    TransportButton* key(int index) const { return keys_[static_cast<std::size_t>(index)]; }

private:
    void runStack(bool upper);

    AppSettings& settings_;
    std::array<TransportButton*, 6> keys_{};
    ZoomControlsState state_;
    ZoomControlsHandlers handlers_;
    std::function<ZoomModifiers()> modifiers_;
};

// Automation lanes, clip gain info and snapping, stored in the settings.
class TimelineToggleControlsWidget final : public QWidget {
public:
    TimelineToggleControlsWidget(AppSettings& settings, QWidget* parent = nullptr);

    void setCanOperate(bool canOperate);
    // Re-read the settings (another part of the program may have written them).
    void refresh();
    void setOnChanged(std::function<void(DeckSetting, bool)> onChanged) { onChanged_ = std::move(onChanged); }
    TransportButton* key(int index) const { return keys_[static_cast<std::size_t>(index)]; }

private:
    AppSettings& settings_;
    std::array<TransportButton*, 3> keys_{};
    bool canOperate_ = false;
    std::function<void(DeckSetting, bool)> onChanged_;
};

void applyKeyFace(TransportButton& button, const DeckKeyFace& face);

} // namespace turnvale
