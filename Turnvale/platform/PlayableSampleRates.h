#pragma once

#include <cstdint>

namespace turnvale {

// The sample rates sound can be played at, for a description's rate, a
// staged file's rate and the output's resampler alike. Below 8 kHz, the
// lowest rate sound is recorded at, nothing plays usefully: the resampler's
// ratio runs out against the output's rate, and each block the output pulls
// holds seconds of sound, so Play would be heard seconds late.
inline constexpr std::int64_t kLowestPlayableSampleRateHz = 8'000;
inline constexpr std::int64_t kHighestPlayableSampleRateHz = 768'000;

[[nodiscard]] constexpr bool isPlayableSampleRate(std::int64_t hz)
{
    return hz >= kLowestPlayableSampleRateHz && hz <= kHighestPlayableSampleRateHz;
}

} // namespace turnvale
