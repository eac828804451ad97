#include "Turnvale/timeline-view/PlayheadMotionClock.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

// The reading is the heard position of the last display frame: at most this old.
constexpr double kDisplayFrameSeconds = 1.0 / 60;

} // namespace

double PlayheadMotionClock::advance(double source, double now, double rate)
{
    if (!anchorSeconds || !std::isfinite(rate) || anchorHostSeconds > now) {
        anchorSeconds = source;
        anchorHostSeconds = now;
        meanDeviationSeconds = 0;
        direction = rate > 0 ? 1 : rate < 0 ? -1 : 0;
        return source;
    }
    if (rate == 0) {
        double result = source;
        if (direction > 0)
            result = std::max(result, *anchorSeconds);
        else if (direction < 0)
            result = std::min(result, *anchorSeconds);
        anchorSeconds = result;
        anchorHostSeconds = now;
        meanDeviationSeconds = 0;
        return result;
    }
    direction = rate > 0 ? 1 : -1;
    const double dt = now - anchorHostSeconds;
    double predicted = *anchorSeconds + rate * dt;
    if (predicted < 0)
        predicted = 0;
    const double tolerance = std::fabs(rate) < 1 ? 0.15 : 0.15 * std::fabs(rate);
    double result;
    if (std::fabs(predicted - source) > tolerance) {
        meanDeviationSeconds = 0;
        result = source;
    } else {
        meanDeviationSeconds += std::min(dt, 1.0) * ((predicted - source) - meanDeviationSeconds);
        result = predicted - std::min(dt * 0.5, 1.0) * meanDeviationSeconds;
        // No further than a frame's motion past the reading, and never back
        // the way it moves: when the reading stands still (the output
        // stalled) the playhead holds with it instead of running on until the
        // tolerance is passed and then jumping back.
        const double lead = std::fabs(rate) * kDisplayFrameSeconds;
        if (rate > 0)
            result = std::max(std::min(result, source + lead), *anchorSeconds);
        else
            result = std::min(std::max(result, source - lead), *anchorSeconds);
        if (result < 0)
            result = 0;
    }
    anchorSeconds = result;
    anchorHostSeconds = now;
    return result;
}

} // namespace turnvale
