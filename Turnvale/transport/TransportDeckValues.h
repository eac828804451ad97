#pragma once

#include "Turnvale/timeline-view/TimeFormatters.h"
#include "Turnvale/transport/LiveReadoutDriver.h"
#include "Turnvale/transport/ZoomSteps.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace turnvale {

// What the main window tells the deck on every change of its state. An
// absent master-meter drain hides the meter; an absent commit leaves its
// counter read-only. Main thread.
struct TransportDeckValues {
    bool isPlaying = false;
    bool canPlay = false;
    bool canSeek = false;
    bool canZoom = false;
    bool canGrowTracks = false;
    bool canShrinkTracks = false;
    WaveformZoom waveformZoom;
    bool zoomStackTargetsWaveform = false;
    bool hasRenderedEffects = false;
    bool loopEnabled = false;
    // Left and right peaks since the last call.
    std::optional<std::function<std::pair<float, float>()>> masterMeterDrain;
    TransportCounterTexts counterTexts;
    MainCounterDescriptor mainCounterDescriptor;
    double shuttleRate = 1;
    SubCounterMode subCounterMode = SubCounterMode::hoursMinutesSeconds;
    std::optional<std::function<void(const std::string&)>> onMainCounterCommit;
    std::optional<std::function<void(const std::string&)>> onSelectionStartCommit;
    std::optional<std::function<void(const std::string&)>> onSelectionEndCommit;
    std::optional<std::function<void(const std::string&)>> onSelectionLengthCommit;
};

} // namespace turnvale
