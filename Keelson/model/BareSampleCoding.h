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

// The bytes a padded sample of `bits` takes where its record may not say so:
// 24 bits in 4, 20 and 16 in 3; none for other widths.
[[nodiscard]] constexpr std::optional<std::int64_t> paddedSampleBytes(std::int64_t bits)
{
    if (bits == 24)
        return 4;
    if (bits == 20 || bits == 16)
        return 3;
    return std::nullopt;
}

// How much of an embedded stream of bare samples is sound, and how it lies.
struct BareSampleLayout {
    std::int64_t bytesPerSample = 0;
    // Of a stream longer than the record's frames take in this layout, the
    // bytes past them, not read (writers pad streams with zeros).
    std::uint64_t unreadBytes = 0;

    bool operator==(const BareSampleLayout&) const = default;
};

// The one rule of how a record of `length` frames of `channels` samples of
// `bits`, its BlockAlign `blockAlign`, lies in its stream of `streamBytes`:
// of the record's own layout (bareSampleBytes), the packed one and the padded
// one, the one whose whole frames in the stream are nearest `length`, the
// record's own, then packed, on a tie; the record's own where the stream
// holds fewer frames than `length` in every layout (it was cut short), and
// where no layout fits it exactly but the bytes past the record's own are
// all zeros (`zerosFrom`: where the stream's trailing zeros begin, if the
// caller looked): a writer's padding, which for a short record may be
// nearer another layout's frames than its own. A
// longer stream plays that layout's `length` frames and leaves the rest
// unread; a shorter one plays what it holds. Without the stream's size, the
// record's own. None where the record
// gives a BlockAlign of no layout (one the channels do not share), or no
// layout is known (20 bits, no BlockAlign and no stream size).
[[nodiscard]] constexpr std::optional<BareSampleLayout> bareSampleLayout(std::int64_t bits, std::int64_t channels,
    std::optional<std::int64_t> blockAlign, std::int64_t length, std::optional<std::uint64_t> streamBytes,
    std::optional<std::uint64_t> zerosFrom = std::nullopt)
{
    const std::optional<std::int64_t> described = bareSampleBytes(bits, channels, blockAlign);
    if (!streamBytes || channels < 1 || length < 0 || (blockAlign && !described))
        return described ? std::optional(BareSampleLayout{*described, 0}) : std::nullopt;
    const std::optional<std::int64_t> candidates[] = {described,
        bits >= 8 && bits % 8 == 0 ? std::optional<std::int64_t>(bits / 8) : std::nullopt, paddedSampleBytes(bits)};
    std::optional<std::int64_t> chosen;
    std::uint64_t chosenDistance = 0;
    bool shortInEvery = true;
    const auto wanted = static_cast<std::uint64_t>(length);
    for (const std::optional<std::int64_t>& bytes : candidates) {
        if (!bytes)
            continue;
        const std::uint64_t frames =
            *streamBytes / (static_cast<std::uint64_t>(*bytes) * static_cast<std::uint64_t>(channels));
        shortInEvery = shortInEvery && frames < wanted;
        const std::uint64_t distance = frames > wanted ? frames - wanted : wanted - frames;
        if (!chosen || distance < chosenDistance) {
            chosen = bytes;
            chosenDistance = distance;
        }
    }
    if (!chosen)
        return std::nullopt;
    // A stream that ends early in every layout says nothing of which: the
    // record's own.
    if (shortInEvery && described)
        chosen = described;
    if (described && chosen != described && chosenDistance != 0 && zerosFrom) {
        std::uint64_t ownBytes = 0;
        if (!__builtin_mul_overflow(static_cast<std::uint64_t>(length),
                static_cast<std::uint64_t>(*described) * static_cast<std::uint64_t>(channels), &ownBytes)
            && ownBytes <= *streamBytes && *zerosFrom <= ownBytes)
            chosen = described;
    }
    std::uint64_t laidOut = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(length),
            static_cast<std::uint64_t>(*chosen) * static_cast<std::uint64_t>(channels), &laidOut))
        return BareSampleLayout{*chosen, 0};
    return BareSampleLayout{*chosen, *streamBytes > laidOut ? *streamBytes - laidOut : 0};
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
