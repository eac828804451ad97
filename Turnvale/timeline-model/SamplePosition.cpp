/*
 * Converts seconds to whole frames and adds or subtracts counts, clamping at the 64-bit limits
 * where the plain operations would overflow.
 */
#include "Turnvale/timeline-model/SamplePosition.h"

#include <cmath>
#include <limits>

namespace turnvale {

namespace {

constexpr std::int64_t kFramesMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFramesMin = std::numeric_limits<std::int64_t>::min();

} // namespace

std::int64_t roundedFrames(double value)
{
    const double x = std::round(value);
    if (!std::isfinite(x))
        return 0;
    constexpr double limit = 9223372036854775808.0; // 2^63
    // Tested before the cast, which is undefined for a double of 2^63 or more.
    if (x >= limit)
        return kFramesMax;
    if (x <= -limit)
        return -kFramesMax;
    return static_cast<std::int64_t>(x);
}

std::int64_t samplePosition(double seconds, double rate) { return roundedFrames(seconds * rate); }

std::int64_t addSaturating(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    // Addition overflows only when both operands share a sign, so b alone tells which bound was
    // crossed.
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? kFramesMax : kFramesMin;
    return out;
}

std::int64_t subtractSaturating(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    // A negative b pushes the result up, so overflow then means the upper bound: 0 - (-2^63) gives
    // 2^63 - 1.
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? kFramesMax : kFramesMin;
    return out;
}

} // namespace turnvale
