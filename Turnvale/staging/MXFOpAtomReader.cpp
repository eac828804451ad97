/*
 * Finds the sound essence of an MXF file and the format it is stored in, then reads raw sample
 * bytes by frame number. There are two ways to the same AudioInfo: open walks the file's
 * key-length-value packets itself and throws a worded refusal, while inspectDescriptor relies on
 * the Keelson metadata reader and answers none when anything fails to add up. Both convert a
 * duration in edit units to audio frames through audioFrameCount. readSamples needs an AudioInfo
 * for the same file and opens that file anew, so no descriptor is held between calls.
 */
#include "Turnvale/staging/MXFOpAtomReader.h"

#include "Keelson/model/PlayableSoundFormat.h"
#include "Keelson/mxf/MXFMetadata.h"
#include "Turnvale/staging/AudioPlaybackError.h"
#include "Turnvale/staging/ExternalMediaFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/stat.h>

namespace turnvale {

namespace {

// This prefix covers indexes 0 to 6 and the next comparison starts at 8, so the byte at index 7 is
// left unchecked.
constexpr std::uint8_t kEssenceElementPrefix[] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01};
constexpr std::uint8_t kGenericContainerElement[] = {0x0D, 0x01, 0x03, 0x01};
constexpr std::uint8_t kSoundItemType = 0x16;
constexpr std::uint8_t kLocalSetPrefix[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01};
constexpr std::uint8_t kPartitionPrefix[] = {0x06, 0x0E, 0x2B, 0x34};
constexpr std::uint8_t kPartitionPackBytes8To12[] = {0x0D, 0x01, 0x02, 0x01, 0x01};
// Local sets above this size are skipped unread (no descriptor is that big).
constexpr std::uint64_t kMaxLocalSetBytes = 999'999;

// N comes from the array's own size. There is no bounds check, so `at` plus N must stay within the
// 16 key bytes.
template <std::size_t N>
bool matchesAt(const std::array<std::uint8_t, 16>& key, std::size_t at, const std::uint8_t (&bytes)[N])
{
    return std::memcmp(key.data() + at, bytes, N) == 0;
}

// Indexes 13 to 15 are not compared, so sound elements that differ just there all match.
bool isSoundElementKey(const std::array<std::uint8_t, 16>& key)
{
    return matchesAt(key, 0, kEssenceElementPrefix) && matchesAt(key, 8, kGenericContainerElement)
        && key[12] == kSoundItemType;
}

// Indexes 5 to 7 and everything from 13 on are ignored, so the match does not depend on the kind
// of partition.
bool isPartitionPackKey(const std::array<std::uint8_t, 16>& key)
{
    return matchesAt(key, 0, kPartitionPrefix) && key[4] == 0x02 && matchesAt(key, 8, kPartitionPackBytes8To12);
}

// Bytes are widened to unsigned before the shift; as a plain int, a first byte of 0x80 or more
// would not fit when shifted by 24.
std::uint32_t beU32(const std::uint8_t* p)
{
    return (std::uint32_t {p[0]} << 24) | (std::uint32_t {p[1]} << 16) | (std::uint32_t {p[2]} << 8) | p[3];
}

std::uint16_t beU16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint64_t beU64(const std::uint8_t* p)
{
    return (std::uint64_t {beU32(p)} << 32) | beU32(p + 4);
}

AudioPlaybackError refusal(std::string text) { return AudioPlaybackError::unsupportedPCMFormat(std::move(text)); }

// Opens for one call; every failure (including "not a regular file") becomes
// externalWAVUnreadable with `prefix` and the reason.
UniqueFd openOrRefuse(const std::filesystem::path& path, std::string_view prefix)
{
    try {
        return openExternalMediaForReading(path);
    } catch (const std::exception& error) {
        throw AudioPlaybackError::externalWAVUnreadable(path.string(), std::string(prefix) + localizedDescription(error));
    }
}

// True when the product fits. The factors are passed by value, so `out` may be the same variable
// as one of them.
bool multiplyChecked(std::int64_t a, std::int64_t b, std::int64_t& out)
{
    return !__builtin_mul_overflow(a, b, &out);
}

} // namespace

// Reads a 16-byte key and its BER length, but not the value. For a packet at offset 0 with length
// bytes 83 00 10 00, the 0x83 announces three length bytes, the length is 4096 and the value
// starts at 17 + 3 = 20.
MXFOpAtomReader::KLVHeader MXFOpAtomReader::readKLVHeader(int fd, std::uint64_t offset)
{
    KLVHeader header;
    header.keyOffset = offset;
    if (readFullyAt(fd, header.key, offset) != header.key.size())
        throw refusal(fmt::format("MXFOpAtomReader: short KLV key at offset {}", offset));
    std::uint8_t first = 0;
    if (readFullyAt(fd, std::span(&first, 1), offset + 16) != 1)
        throw refusal(fmt::format("MXFOpAtomReader: missing BER length form at offset {}", offset + 16));
    if (first < 0x80) {
        header.valueLength = first;
        header.valueOffset = offset + 17;
        return header;
    }
    const unsigned n = first & 0x7Fu;
    // n = 0 is BER's indefinite form, which gives no length to skip by, and more than 8 bytes
    // would not fit the 64-bit result.
    if (n < 1 || n > 8)
        throw refusal(fmt::format("MXFOpAtomReader: BER length form 0x{:02X} (n={}) at offset {} is out of range",
            first, n, offset + 16));
    std::uint8_t lengthBytes[8] = {};
    if (readFullyAt(fd, std::span(lengthBytes, n), offset + 17) != n)
        throw refusal(fmt::format("MXFOpAtomReader: short BER length at offset {}", offset + 17));
    std::uint64_t length = 0;
    for (unsigned i = 0; i < n; ++i) length = (length << 8) | lengthBytes[i];
    header.valueLength = length;
    header.valueOffset = offset + 17 + n;
    return header;
}

// Walks items made of a two-byte tag, a two-byte length and a value. `items` is shared by all the
// sets of a file, so a later set overwrites what an earlier one gave.
void MXFOpAtomReader::readDescriptorItems(std::span<const std::uint8_t> setValue, DescriptorItems& items)
{
    std::size_t pos = 0;
    while (setValue.size() - pos >= 4) {
        const std::uint16_t tag = beU16(setValue.data() + pos);
        const std::uint16_t length = beU16(setValue.data() + pos + 2);
        // An item that claims more than the set still holds ends the walk, and the items before it
        // stay. This also keeps `pos` within the set, so the unsigned subtractions cannot wrap.
        if (setValue.size() - pos - 4 < length) break;
        const std::uint8_t* value = setValue.data() + pos + 4;
        switch (tag) {
        case 0x3D03: // AudioSamplingRate
        case 0x3001: // SampleRate (the edit rate)
            if (length == 8) {
                const std::uint32_t num = beU32(value);
                const std::uint32_t den = beU32(value + 4);
                // A zero denominator leaves any earlier rate in place.
                if (den != 0) (tag == 0x3D03 ? items.audioSamplingRate : items.editRate) = Rate {num, den};
            }
            break;
        case 0x3D07:
            if (length == 4) items.channelCount = static_cast<std::uint16_t>(beU32(value) & 0xFFFFu);
            break;
        case 0x3D01:
            if (length == 4) items.quantizationBits = static_cast<std::uint16_t>(beU32(value) & 0xFFFFu);
            break;
        case 0x3002:
            if (length == 8) items.containerDuration = beU64(value);
            break;
        default:
            break;
        }
        // Unknown tags are stepped over the same way. Even an empty item advances by 4, so the
        // loop ends.
        pos += 4 + std::size_t {length};
    }
}

// Computes length × audio rate ÷ edit rate in whole numbers. 250 edit units at 25/1 with 48000/1
// audio give 250 × 48000 ÷ 25 = 480000 frames. Without an edit rate the length is taken as audio
// frames already.
std::optional<std::uint64_t> MXFOpAtomReader::audioFrameCount(std::int64_t length, Rate audio,
    std::optional<Rate> editRate)
{
    if (!editRate) {
        if (length <= 0) return std::nullopt;
        return static_cast<std::uint64_t>(length);
    }
    if (editRate->numerator <= 0 || editRate->denominator <= 0 || audio.numerator <= 0 || audio.denominator <= 0)
        return std::nullopt;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    if (!multiplyChecked(length, audio.numerator, numerator)
        || !multiplyChecked(numerator, editRate->denominator, numerator)
        || !multiplyChecked(audio.denominator, editRate->numerator, denominator))
        return std::nullopt;
    // Only exact results count. At 30000/1001 with 48000 Hz audio, one unit would be 1601.6 frames
    // and gives none, while five units give 8008. The denominator cannot be zero, as its factors
    // were checked to be positive.
    if (numerator % denominator != 0) return std::nullopt;
    const std::int64_t frames = numerator / denominator;
    if (frames <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(frames);
}

// Walks the packets from the start of the file, noting the sound element's position and collecting
// descriptor items, and validates the format afterwards, since descriptors may come before or
// after the essence.
MXFOpAtomReader::AudioInfo MXFOpAtomReader::open(const std::filesystem::path& path)
{
    const std::string pathText = path.string();
    UniqueFd fd = openOrRefuse(path, "MXFOpAtomReader open failed: ");
    struct stat st {};
    // With no known size the walk is skipped, and the call ends in the refusal for a missing
    // element.
    const bool sizeKnown = ::fstat(fd.get(), &st) == 0 && st.st_size >= 0;
    const std::uint64_t fileSize = sizeKnown ? static_cast<std::uint64_t>(st.st_size) : 0;

    bool found = false;
    std::uint64_t elementOffset = 0;
    std::uint64_t elementLength = 0;
    DescriptorItems items;

    std::uint64_t offset = 0;
    while (sizeKnown && offset < fileSize) {
        KLVHeader header;
        try {
            header = readKLVHeader(fd.get(), offset);
        } catch (...) {
            // Once the essence is found, an unreadable header just ends the walk, so stray bytes
            // at the end do not spoil the file. Before that, the error goes to the caller.
            if (found) break;
            throw;
        }
        if (isSoundElementKey(header.key)) {
            // One element is taken to hold the whole clip; a second one means the sound is split
            // into pieces, which a single offset and length cannot describe.
            if (found)
                throw refusal("MXFOpAtomReader: more than one sound element (frame-wrapped MXF) in " + pathText
                    + "; only clip-wrapped Op-Atom audio is supported");
            found = true;
            elementOffset = header.valueOffset;
            elementLength = header.valueLength;
        } else if (matchesAt(header.key, 0, kLocalSetPrefix) && header.valueLength >= 1
            && header.valueLength <= kMaxLocalSetBytes) {
            // The size test above bounds this allocation. A set cut off by the end of the file is
            // ignored without an error.
            std::vector<std::uint8_t> value(static_cast<std::size_t>(header.valueLength));
            if (readFullyAt(fd.get(), value, header.valueOffset) == value.size()) readDescriptorItems(value, items);
        }
        std::uint64_t next = 0;
        // Values are skipped by their length, so the essence itself is not read. A length that
        // overflows or reaches the end of the file stops the walk.
        if (__builtin_add_overflow(header.valueOffset, header.valueLength, &next) || next >= fileSize) break;
        // A partition pack after the essence allows an early stop, but not while descriptor items
        // are still lacking, as later partitions may supply them.
        if (found && isPartitionPackKey(header.key) && items.allFourKnown()) break;
        offset = next;
    }

    if (!found) throw refusal("MXFOpAtomReader: Generic Container Essence Element not found in " + pathText);
    // The whole hertz it plays at, by the rule every record's rate follows.
    const std::int64_t rate = items.audioSamplingRate
        ? keelson::nearestWholeHertz(items.audioSamplingRate->numerator, items.audioSamplingRate->denominator)
              .value_or(0)
        : 0;
    // Zero stands both for an absent rate and for one that has no whole-hertz value.
    if (rate == 0) throw refusal("MXFOpAtomReader: missing/invalid AudioSamplingRate (PID 0x3D03) in " + pathText);
    if (!items.channelCount || *items.channelCount == 0)
        throw refusal("MXFOpAtomReader: missing/invalid ChannelCount (PID 0x3D07) in " + pathText);
    const std::uint16_t bits = items.quantizationBits.value_or(0);
    if (bits != 16 && bits != 24 && bits != 32)
        throw refusal("MXFOpAtomReader: unsupported QuantizationBits (PID 0x3D01) in " + pathText
            + "; supported: 16/24/32");
    // This path takes mono only, whereas inspectDescriptor accepts up to 64 channels. The absent
    // and zero counts were refused above, so the value can be read here.
    if (*items.channelCount != 1)
        throw refusal(fmt::format(
            "MXFOpAtomReader: multichannel-interleaved Op-Atom (channels={}) is not supported yet", *items.channelCount));

    AudioInfo info;
    info.sampleRateHz = static_cast<std::uint32_t>(rate); // a u32 over at least 1, rounded
    info.channelCount = 1;
    info.bitsPerSample = bits;
    // With one channel a frame is one sample. A partial sample at the end is dropped: 7 bytes at
    // 24 bits make 2 frames.
    info.frameCount = elementLength / (bits / 8u);
    // ContainerDuration counts edit units (often video frames); it becomes
    // audio frames through the edit rate. An inexact conversion falls back to
    // the element's own length.
    if (items.containerDuration && *items.containerDuration != 0
        && *items.containerDuration <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        if (const auto frames = audioFrameCount(static_cast<std::int64_t>(*items.containerDuration),
                *items.audioSamplingRate, items.editRate))
            info.frameCount = *frames;
    }
    // Offset and length are as the packet header states them, not trimmed to the file size;
    // readSamples limits its own reads.
    info.essenceByteOffset = elementOffset;
    info.essenceByteLength = elementLength;
    return info;
}

// Stricter than open in one respect: the frame count must account for the essence length to the
// byte.
std::optional<MXFOpAtomReader::AudioInfo> MXFOpAtomReader::inspectDescriptor(const std::filesystem::path& path)
{
    keelson::MXFMetadata metadata;
    try {
        // The summary reader opens by path; handing it our own descriptor's
        // /proc name means it maps the regular file we checked, never a FIFO
        // or device swapped in under the same name.
        const UniqueFd fd = openExternalMediaForReading(path);
        // The descriptor must stay open until read returns, because the /proc name is valid only
        // that long.
        metadata = keelson::MXFMetadata::read(std::filesystem::path("/proc/self/fd") / std::to_string(fd.get()));
    } catch (...) {
        return std::nullopt;
    }
    if (!metadata.essenceByteOffset || *metadata.essenceByteOffset <= 0 || !metadata.essenceByteLength
        || *metadata.essenceByteLength <= 0)
        return std::nullopt;
    // The key is text with two digits per byte, so characters 24 and 25 are the byte at index 12,
    // the one isSoundElementKey tests.
    if (!metadata.essenceElementKey || metadata.essenceElementKey->size() != 32
        || metadata.essenceElementKey->substr(24, 2) != "16")
        return std::nullopt;

    const auto descriptors = metadata.sourceDescriptors();
    // Takes the first descriptor that has both a sampling rate and a bit depth; others are passed
    // over.
    const auto descriptor = std::find_if(descriptors.begin(), descriptors.end(),
        [](const keelson::MXFParsedDescriptor& d) { return d.audioSamplingRate && d.quantizationBits; });
    if (descriptor == descriptors.end()) return std::nullopt;

    const Rate audio {descriptor->audioSamplingRate->num, descriptor->audioSamplingRate->den};
    // A numerator below the denominator would be a rate under 1 Hz.
    if (audio.numerator <= 0 || audio.denominator <= 0 || audio.numerator < audio.denominator) return std::nullopt;
    const std::int64_t bits = *descriptor->quantizationBits;
    if (bits != 16 && bits != 24 && bits != 32) return std::nullopt;
    // An absent channel count is read as mono, and the byte comparison further down then has to
    // bear that out.
    const std::int64_t channels = descriptor->channels.value_or(1);
    if (channels < 1 || channels > 64) return std::nullopt;
    if (!descriptor->length || *descriptor->length < 1) return std::nullopt;

    std::optional<Rate> editRate;
    if (descriptor->sampleRate) editRate = Rate {descriptor->sampleRate->num, descriptor->sampleRate->den};
    const auto frames = audioFrameCount(*descriptor->length, audio, editRate);
    if (!frames) return std::nullopt;

    std::uint64_t expectedBytes = 0;
    // 480000 frames of two channels at 24 bits must fill exactly 480000 × 2 × 3 = 2880000 bytes. A
    // mismatch means the duration, format or element length disagree, so none is returned.
    if (__builtin_mul_overflow(*frames, static_cast<std::uint64_t>(channels * (bits / 8)), &expectedBytes)
        || expectedBytes != static_cast<std::uint64_t>(*metadata.essenceByteLength))
        return std::nullopt;

    AudioInfo info;
    info.sampleRateHz =
        static_cast<std::uint32_t>(keelson::nearestWholeHertz(audio.numerator, audio.denominator).value_or(0));
    info.channelCount = static_cast<std::uint16_t>(channels);
    info.bitsPerSample = static_cast<std::uint16_t>(bits);
    info.frameCount = *frames;
    info.essenceByteOffset = static_cast<std::uint64_t>(*metadata.essenceByteOffset);
    info.essenceByteLength = expectedBytes;
    return info;
}

// Returns the stored bytes unconverted, possibly fewer than asked for. The range is clipped first
// to the frame count and then to what the file holds.
std::vector<std::uint8_t> MXFOpAtomReader::readSamples(const std::filesystem::path& path, const AudioInfo& info,
    std::uint64_t firstFrame, std::uint64_t frameCount)
{
    const std::uint64_t bytesPerSample = info.bitsPerSample / 8u;
    if (bytesPerSample == 0) throw AudioPlaybackError::invalidRequestedDuration();
    // Starting at or past the end is an empty result, not an error. It also keeps the subtraction
    // below from wrapping.
    if (firstFrame >= info.frameCount) return {};
    // A channel count of zero is treated as one, so a frame has at least one sample.
    const std::uint64_t bytesPerFrame = bytesPerSample * std::max<std::uint64_t>(info.channelCount, 1);
    const std::uint64_t frames = std::min(info.frameCount - firstFrame, frameCount);
    std::uint64_t byteCount = 0;
    std::uint64_t position = 0;
    // For frame 100 of mono 24-bit sound whose essence starts at 4096, the position is 100 × 3 +
    // 4096 = 4396.
    if (__builtin_mul_overflow(bytesPerFrame, frames, &byteCount)
        || __builtin_mul_overflow(firstFrame, bytesPerFrame, &position)
        || __builtin_add_overflow(position, info.essenceByteOffset, &position))
        throw refusal("MXFOpAtomReader: frame range does not fit 64-bit byte offsets in " + path.string());
    if (byteCount == 0) return {};

    const UniqueFd fd = openOrRefuse(path, "MXFOpAtomReader sample-read open failed: ");
    // Never allocate more than the file can deliver from `position`.
    struct stat st {};
    // If the size cannot be read, the full request stands and readFullyAt finds the end by itself.
    std::uint64_t available = byteCount;
    if (::fstat(fd.get(), &st) == 0 && st.st_size >= 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        available = position >= size ? 0 : std::min(byteCount, size - position);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(available));
    const std::size_t got = available == 0 ? 0 : readFullyAt(fd.get(), bytes, position);
    // Getting nothing at all is an error, since the frame count promised data here.
    if (got == 0)
        throw AudioPlaybackError::externalWAVUnreadable(path.string(),
            fmt::format("MXFOpAtomReader: short read at offset {} for {} bytes", position, byteCount));
    // A partial read is returned shortened and may end inside a frame, so callers must go by the
    // size of the result.
    bytes.resize(got);
    return bytes;
}

} // namespace turnvale
