#pragma once

#include <optional>

namespace turnvale {

// Smooths a transport clock read at display rate: predicts from the last
// given position and the rate, and eases toward the clock's readings, never
// past a reading (the heard position of the same frame), closing at least half
// of what the prediction trails it in each frame, and never back the way it
// moves (a jump beyond the tolerance aside). At rate 0 (the
// transport is off, the clock only runs out the audio still heard) it
// predicts nothing: it shows the reading, but never back past what it showed
// in the direction it last moved. Seconds throughout; host times on the
// monotonic clock. Main thread.
struct PlayheadMotionClock {
    std::optional<double> anchorSeconds; // none: the next advance re-anchors
    double anchorHostSeconds = 0;
    double meanDeviationSeconds = 0;
    double direction = 0; // the sign of the last rate it moved at; 0 after a re-anchor at rest

    // The position to show for clock reading `source` at host time `now`.
    double advance(double source, double now, double rate);

    bool operator==(const PlayheadMotionClock&) const = default;
};

} // namespace turnvale
