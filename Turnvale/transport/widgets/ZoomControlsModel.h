#pragma once

#include "Turnvale/transport/TransportButtonChrome.h"
#include "Turnvale/transport/ZoomSteps.h"

#include <array>
#include <string>

namespace turnvale { class AppSettings; }

namespace turnvale {

// The deck's four on/off settings, shared with the menus and the timeline.
enum class DeckSetting { playRenderedEffects, showAutomationLanes, showClipGainInfo, snapToClipBoundary };

const char* deckSettingKey(DeckSetting setting);
bool deckSettingDefault(DeckSetting setting);
bool readDeckSetting(const AppSettings& settings, DeckSetting setting);
// Stores the negation of the current value; returns the new value.
bool flipDeckSetting(AppSettings& settings, DeckSetting setting);

struct ZoomControlsState {
    bool canOperate = false;
    bool canGrowTracks = false;
    bool canShrinkTracks = false;
    WaveformZoom waveformZoom;
    bool targetsWaveform = false;
    bool hasRenderedEffects = false;
    bool playRenderedEffects = true;
};

// One small key of the zoom and toggle rows.
struct DeckKeyFace {
    std::string symbol; // glyph name, or the text for the fx key
    bool enabled = false;
    TransportButtonStyle style;
    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::string help;
    bool selected = false; // the "on" accessibility trait
    bool italic = false;   // fx only
    std::optional<DynamicColor> labelColor; // fx only
};

// Zoom out, zoom in, fit, upper half, lower half, fx.
std::array<DeckKeyFace, 6> zoomControlFaces(const ZoomControlsState& state);

// Automation lanes, clip gain info, snap.
std::array<DeckKeyFace, 3> timelineToggleFaces(
    bool canOperate, bool showAutomationLanes, bool showClipGainInfo, bool snapToClipBoundary);

enum class ZoomStackAction { verticalZoomIn, verticalZoomOut, waveformZoomIn, waveformZoomOut, waveformZoomReset, trackHeightReset };

struct ZoomModifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

ZoomStackAction zoomStackAction(bool upperHalf, ZoomModifiers modifiers);

} // namespace turnvale
