#pragma once

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/timeline-model/RationalTime.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace turnvale {

// The timing of one scheduled playback start; times are uptime seconds.
struct PlaybackStartTiming {
    RationalTime timelineStartPosition;
    std::optional<std::uint64_t> scheduledAudioStartHostTime;
    // Before this moment the playhead stays at timelineStartPosition, after it
    // it advances by the uptime elapsed since.
    double scheduledAudioStartTimeSeconds = 0;
    double startLeadSeconds = 0;
    std::uint64_t generation = 0;
    std::optional<double> playRequestTimeSeconds;
    std::optional<double> audioLayerReturnTimeSeconds;

    bool operator==(const PlaybackStartTiming&) const = default;
};

// The transport position kept by the main window while the engine is not
// reporting one. A value replaced whole on every transport change; main thread.
struct TransportClock {
    enum class State : std::uint8_t { stopped, paused, playing };

    std::function<double()> nowSeconds = steadySeconds;
    std::optional<double> playbackStartTimeSeconds; // nowSeconds() when playing began
    RationalTime playbackStartPosition;
    RationalTime storedPosition;
    std::optional<PlaybackStartTiming> playbackStartTiming;
    State state = State::stopped;

    // Playing with a start time: the start position plus the elapsed seconds
    // (never negative) at nanosecond precision; otherwise the stored position.
    [[nodiscard]] RationalTime position() const;
};

} // namespace turnvale
