#pragma once

#include <cstdint>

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

} // namespace keelson
