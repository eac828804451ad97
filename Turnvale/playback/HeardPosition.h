#pragma once

#include <optional>

namespace turnvale {

// The timeline position being heard at a moment, as the video feed reads it
// from the engine (RingBufferPlaybackEngine::heardPositionNow).
struct HeardPosition {
    double seconds = 0;
    // The direction times the shuttle speed while the heard position moves
    // on, else 0: stopped, or held (a start whose audio is not heard yet, an
    // output that takes nothing more).
    double rate = 0;
    // Where the pass being heard ends (a region's end, a loop's Out point):
    // the time of its last sample. None for play that runs on.
    std::optional<double> lastSeconds;
    bool operator==(const HeardPosition&) const = default;
};

} // namespace turnvale
