#include "Turnvale/timeline-view/PlayheadMotionClock.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

double PlayheadMotionClock::advance(double source, double now, double rate)
{
    const double moving = rate > 0 ? 1 : rate < 0 ? -1 : 0;
    if (!anchorSeconds || !std::isfinite(rate) || anchorHostSeconds > now) {
        anchorSeconds = source;
        anchorHostSeconds = now;
        meanDeviationSeconds = 0;
        direction = moving;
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
    direction = moving;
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
        // Never past the reading, which is this frame's heard position: when
        // it stands still (the output stalled) the playhead holds with it,
        // and where the transport stops it parks no further on than the
        // playhead was drawn. Never back the way it moves. And where the
        // prediction trails the reading (it caught up after a stall), at
        // least half that gap is closed in each frame, so the playhead meets
        // the reading within a few frames instead of trailing it.
        const double trailing = moving * (source - predicted);
        const double closest = source - moving * std::max(trailing, 0.0) * 0.5;
        if (rate > 0)
            result = std::max(std::clamp(result, closest, source), *anchorSeconds);
        else
            result = std::min(std::clamp(result, source, closest), *anchorSeconds);
        if (result < 0)
            result = 0;
    }
    anchorSeconds = result;
    anchorHostSeconds = now;
    return result;
}

} // namespace turnvale
