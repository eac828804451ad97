#include "Turnvale/timeline-model/SamplePosition.h"

#include <cmath>
#include <limits>

namespace turnvale {

std::int64_t samplePosition(double seconds, double rate)
{
    const double x = std::round(seconds * rate);
    if (!std::isfinite(x))
        return 0;
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (x >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (x <= -limit)
        return -std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(x);
}

} // namespace turnvale
