#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace keelson {

// The sound formats that can be played, for the reading side (a description's
// values, a staged file's, the output's resampler) and the writer (which values
// it can keep) alike. Below 8 kHz, the lowest rate sound is recorded at, nothing
// plays usefully: the resampler's ratio runs out against the output's rate, and
// each block the output pulls holds seconds of sound, so Play would be heard
// seconds late.
inline constexpr std::int64_t kLowestPlayableSampleRateHz = 8'000;
inline constexpr std::int64_t kHighestPlayableSampleRateHz = 768'000;
inline constexpr std::int64_t kMostPlayableChannels = 64;
inline constexpr std::int64_t kMostPlayableSampleSizeBits = 64;

[[nodiscard]] constexpr bool isPlayableSampleRate(std::int64_t hz)
{
    return hz >= kLowestPlayableSampleRateHz && hz <= kHighestPlayableSampleRateHz;
}

// The whole number of hertz nearest a rate of `numerator`/`denominator` hertz,
// a tie going to the even one, so the two halves either side of a whole rate
// (88199/2, 88201/2) both play at it; none for a zero denominator or a result
// beyond 64 bits.
[[nodiscard]] constexpr std::optional<std::int64_t> nearestWholeHertz(std::int64_t numerator, std::int64_t denominator)
{
    if (denominator == 0)
        return std::nullopt;
    __int128 n = numerator;
    __int128 d = denominator;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const bool negative = n < 0;
    const __int128 magnitude = negative ? -n : n;
    __int128 whole = magnitude / d;
    const __int128 twiceRemainder = magnitude % d * 2;
    if (twiceRemainder > d || (twiceRemainder == d && whole % 2 != 0))
        ++whole;
    const __int128 hz = negative ? -whole : whole;
    if (hz < std::numeric_limits<std::int64_t>::min() || hz > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(hz);
}

// The one rule for the rate a sound recorded at `numerator`/`denominator`
// hertz plays at, for reader and writer alike: the nearest whole hertz where
// that plays, none otherwise. A rate a fraction of a hertz off a whole one is
// that whole rate written by a quotient (88201/2), not a rate any device runs
// at; the half hertz it may move is under 63 parts in a million at the lowest
// rate that plays, well inside what converters' clocks differ by.
[[nodiscard]] constexpr std::optional<std::int64_t> playingSampleRateHz(
    std::int64_t numerator, std::int64_t denominator)
{
    const std::optional<std::int64_t> hz = nearestWholeHertz(numerator, denominator);
    if (!hz || !isPlayableSampleRate(*hz))
        return std::nullopt;
    return hz;
}

// Whether `numerator`/`denominator` is itself the rate it plays at, in any
// form (48000/1, -48000/-1, 96000/2); false for one that plays at the nearest
// whole hertz (88201/2) and for one that does not play.
[[nodiscard]] constexpr bool playsAtWrittenRate(std::int64_t numerator, std::int64_t denominator)
{
    const std::optional<std::int64_t> hz = playingSampleRateHz(numerator, denominator);
    return hz && static_cast<__int128>(*hz) * denominator == numerator;
}

} // namespace keelson
