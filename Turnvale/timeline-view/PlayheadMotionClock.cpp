#include "Turnvale/timeline-view/PlayheadMotionClock.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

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
        if (result < 0)
            result = 0;
    }
    anchorSeconds = result;
    anchorHostSeconds = now;
    return result;
}

} // namespace turnvale
