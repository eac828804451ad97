#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace keelson {

// Sound embedded without a header of its own, under a PCM or a plain sound
// descriptor, is bare samples: little-endian, interleaved, each in the bytes
// the record's BlockAlign gives it, else the whole bytes its bits need.
// Nothing but the descriptor's class, sample size and layout says how they
// read, so the reading side stages them, and the writer embeds them, by this
// rule alone. (A WAVE or AIFC descriptor's sound carries its own header and
// is read by it.)
enum class BareSampleDescriptor { pcm, sound };
enum class SampleCoding { integer, floatingPoint };

// How the reading side takes bare samples of `bits` under `descriptor`, each
// in `bytesPerSample` bytes: a PCM descriptor's 32-bit samples in 4 bytes as
// floating point, and every other packed width it stages (16, 24 and 32 bits)
// as signed integers; padded samples in 3 or 4 bytes (24 bits in 4, 20 in 3)
// as the signed integers of their container, the valid bits left-justified
// as WAVE_FORMAT_EXTENSIBLE lays them; none for the rest (an 8-bit WAVE
// sample is unsigned, and 20 bits need a layout to read). How a record's
// 32-bit samples are in fact coded the record does not say: the reading side
// judges it from the samples, by which reading of them is sound, under
// either descriptor; this is its reading where they are all silence.
[[nodiscard]] constexpr std::optional<SampleCoding> bareSampleCoding(
    BareSampleDescriptor descriptor, std::int64_t bits, std::int64_t bytesPerSample)
{
    if (bytesPerSample < 1 || bytesPerSample > 8)
        return std::nullopt;
    if (bytesPerSample * 8 == bits) {
        if (bits != 16 && bits != 24 && bits != 32)
            return std::nullopt;
        if (descriptor == BareSampleDescriptor::pcm && bits == 32)
            return SampleCoding::floatingPoint;
        return SampleCoding::integer;
    }
    if ((bytesPerSample == 3 || bytesPerSample == 4) && bits > 8 && bits < bytesPerSample * 8)
        return SampleCoding::integer;
    return std::nullopt;
}

// The bytes each bare sample of `bits` takes among `channels`: a BlockAlign
// the record gives, shared evenly; without one, the whole bytes its bits
// need. None where neither says (20 bits and no BlockAlign, a BlockAlign
// that does not divide among the channels or gives a sample more than 8).
[[nodiscard]] constexpr std::optional<std::int64_t> bareSampleBytes(
    std::int64_t bits, std::int64_t channels, std::optional<std::int64_t> blockAlign)
{
    if (blockAlign) {
        if (channels < 1 || channels > 64 || *blockAlign < channels || *blockAlign > 8 * channels
            || *blockAlign % channels != 0)
            return std::nullopt;
        return *blockAlign / channels;
    }
    if (bits < 8 || bits % 8 != 0)
        return std::nullopt;
    return bits / 8;
}

// What the writer newly embeds as bare samples, from media of its own
// header: only what this program and the other readers of embedded sound
// (which take a PCM descriptor's bare samples as signed integers of its
// QuantizationBits at every width, and read none under a plain sound
// descriptor) all read as the same samples: 16 and 24-bit integers, packed,
// under a PCM descriptor. Other media keeps its header under a WAVE
// descriptor.
[[nodiscard]] constexpr bool embedsAsBareSamples(SampleCoding coding, std::int64_t bits, std::int64_t bytesPerSample)
{
    return coding == SampleCoding::integer && (bits == 16 || bits == 24) && bytesPerSample * 8 == bits
        && bareSampleCoding(BareSampleDescriptor::pcm, bits, bytesPerSample) == coding;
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

// Whether the little-endian floating-point sample of `bytes` (4 or 8) at
// `sample` is not a number or an infinity: its exponent is all ones.
[[nodiscard]] constexpr bool isNonFiniteFloatLE(const std::uint8_t* sample, std::size_t bytes)
{
    if (bytes == 4)
        return (sample[3] & 0x7F) == 0x7F && (sample[2] & 0x80) != 0;
    return (sample[7] & 0x7F) == 0x7F && (sample[6] & 0xF0) == 0xF0;
}

} // namespace keelson
