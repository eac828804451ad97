#pragma once

#include <cstdint>
#include <optional>

namespace keelson {

// Sound embedded without a header of its own, under a PCM or a plain sound
// descriptor, is bare samples: little-endian, interleaved, each in the whole
// bytes its bits need. Nothing but the descriptor's class and sample size
// says how they read, so the reading side stages them, and the writer embeds
// them, by this rule alone. (A WAVE or AIFC descriptor's sound carries its
// own header and is read by it.)
enum class BareSampleDescriptor { pcm, sound };
enum class SampleCoding { integer, floatingPoint };

// How the reading side takes bare samples of `bits` under `descriptor`: a PCM
// descriptor's 32-bit samples as floating point, and every other width it
// stages (16, 24 and 32 bits) as signed integers; none for the rest (an 8-bit
// WAVE sample is unsigned, a 20-bit one padded). A PCM record of 32-bit
// samples that are not all floating-point sound (isFloatingPointSound) is
// read as the signed integers other readers take it for.
[[nodiscard]] constexpr std::optional<SampleCoding> bareSampleCoding(BareSampleDescriptor descriptor, std::int64_t bits)
{
    if (bits != 16 && bits != 24 && bits != 32)
        return std::nullopt;
    if (descriptor == BareSampleDescriptor::pcm && bits == 32)
        return SampleCoding::floatingPoint;
    return SampleCoding::integer;
}

// Whether samples coded as `coding`, `bits` of them held in `bytesPerSample`
// bytes each, read back as themselves when embedded bare under `descriptor`.
[[nodiscard]] constexpr bool bareSamplesReadBack(
    BareSampleDescriptor descriptor, SampleCoding coding, std::int64_t bits, std::int64_t bytesPerSample)
{
    return bytesPerSample * 8 == bits && bareSampleCoding(descriptor, bits) == coding;
}

// Far beyond any level sound reaches: +60 dBFS. Floating-point sound may go
// over full scale (a mix's overs, tens of dB at most); 32-bit integer samples
// read as floating point are not-a-number for every small negative value and
// beyond 2^60 for most others, so a record of integers is far past this.
inline constexpr float kLoudestFloatingPointSound = 1000.0f;

// Whether a sample read as floating point can be sound: finite, and within
// kLoudestFloatingPointSound of silence.
[[nodiscard]] constexpr bool isFloatingPointSound(float sample)
{
    return sample >= -kLoudestFloatingPointSound && sample <= kLoudestFloatingPointSound; // NaN: false
}

} // namespace keelson
