/*
 * Brings integer pairs to lowest terms with the sign on the numerator, working on unsigned
 * magnitudes so that -2^63 can be handled. Both TimelineRational builders end in reduceRational;
 * the parsed one first turns a zero denominator into no value, where reduceRational alone would
 * give 0/1.
 */
#include "Turnvale/timeline-model/TimelineRational.h"

#include <fmt/format.h>

#include <limits>

namespace turnvale {

std::pair<std::int64_t, std::int64_t> reduceRational(std::int64_t numerator, std::int64_t denominator)
{
    if (denominator == 0)
        return {0, 1};
    std::uint64_t n = magnitudeOf(numerator);
    std::uint64_t d = magnitudeOf(denominator);
    // For 6/-4 the magnitudes 6 and 4 share 2 and become 3 and 2; the signs differ, so the result
    // is -3/2.
    std::uint64_t g = greatestCommonDivisor(n, d);
    if (g <= 1)
        g = 1;
    n /= g;
    d /= g;
    constexpr std::uint64_t twoTo63 = std::uint64_t{1} << 63;
    if (d >= twoTo63) {
        // Only -2^63 over an odd numerator: halve both so the denominator fits.
        n >>= 1;
        d >>= 1;
    }
    // -2^63 over -1 has the magnitude 2^63, one more than a signed 64-bit value holds, so it is
    // clamped to 2^63 - 1.
    constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const bool sameSign = (numerator < 0) == (denominator < 0);
    std::int64_t resultNumerator = 0;
    if (sameSign)
        resultNumerator = static_cast<std::int64_t>(n > maximum ? maximum : n);
    else
        resultNumerator = static_cast<std::int64_t>(~n + 1); // two's complement; 2^63 gives -2^63
    return {resultNumerator, static_cast<std::int64_t>(d)};
}

TimelineRational TimelineRational::reduced(std::int64_t numerator, std::int64_t denominator)
{
    const auto [n, d] = reduceRational(numerator, denominator);
    return TimelineRational{n, d};
}

std::optional<TimelineRational> TimelineRational::fromParsedRational(std::int32_t numerator, std::int32_t denominator)
{
    if (denominator == 0)
        return std::nullopt;
    // Widened to 64 bits the magnitudes cannot overflow; this equals the
    // hand-written 32-bit reduction.
    return reduced(numerator, denominator);
}

std::string TimelineRational::description() const
{
    return fmt::format("{}/{}", numerator, denominator);
}

} // namespace turnvale
