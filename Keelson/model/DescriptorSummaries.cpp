/*
 * Pulls sample format fields and the Broadcast WAVE time reference out of the leading bytes of an
 * audio file. A caller first copies the bytes out of a descriptor property, then hands them to the
 * WAVE or AIFF parser. Each parser checks the form's magic, lets findChunk locate the one chunk it
 * needs and reads at fixed offsets past that chunk's 8-byte header. The bext functions search the
 * raw bytes instead of walking chunks.
 */
#include "Keelson/model/DescriptorSummaries.h"

#include <algorithm>
#include <cstring>

#include "Keelson/model/AAFObject.h"
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/ByteReaders.h"

namespace keelson {

namespace {

// Subtracts only once offset is known to be in range, so the difference cannot wrap and memcmp
// stays inside the buffer.
bool hasFourCC(std::span<const std::uint8_t> bytes, std::size_t offset, const char* code) {
    return offset <= bytes.size() && bytes.size() - offset >= 4 && std::memcmp(bytes.data() + offset, code, 4) == 0;
}

// Unchecked, like readUInt32BE: the caller must have made sure the bytes are there.
std::uint16_t readUInt16BE(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// 12 bytes of form header, 8 of chunk header and a 16-byte fmt body. A COMM body needs 18, so the
// parsers still check the end of the chunk they found.
constexpr std::size_t minimumSummaryBytes = 36;

// Walks RIFF-style chunks from offset 12 (id, 32-bit size, data, pad byte after
// odd sizes) and returns the offset of the first chunk with that id. Offsets
// are 64-bit so a hostile size cannot wrap.
template <class ReadSize>
std::optional<std::size_t> findChunk(std::span<const std::uint8_t> bytes, const char* id, ReadSize readSize) {
    const std::uint64_t count = bytes.size();
    std::uint64_t pos = 12;
    while (pos + 8 <= count) {
        const auto at = static_cast<std::size_t>(pos);
        if (hasFourCC(bytes, at, id)) {
            return at;
        }
        const std::uint64_t size = readSize(bytes, at + 4);
        // The next header lies past the data and its pad: a chunk at 12 with size 5 gives 12 + 8 +
        // 5 + 1 = 26. Each step is at least 8, so the loop ends even on zero sizes.
        const std::uint64_t next = pos + 8 + size + (size % 2);
        if (next + 8 > count) {
            return std::nullopt;
        }
        pos = next;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<std::uint8_t>> descriptorSummaryBytes(AAFObject& descriptor, std::uint16_t pid) {
    const std::optional<AAFValue> value = descriptor.propertyValue(pid);
    if (!value) {
        return std::nullopt;
    }
    if (const auto* array = value->get<AAFValue::ByteArray>()) {
        return array->bytes;
    }
    return std::nullopt;
}

std::optional<WAVEFormatSummary> parseWAVEFormatSummary(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < minimumSummaryBytes || !hasFourCC(bytes, 0, "RIFF") || !hasFourCC(bytes, 8, "WAVE")) {
        return std::nullopt;
    }
    const auto chunk = findChunk(bytes, "fmt ", [](std::span<const std::uint8_t> b, std::size_t at) {
        return readUInt32LE(b, at);
    });
    if (!chunk) {
        return std::nullopt;
    }
    // findChunk vouches for the 8 header bytes only, so the body's end is checked before reading.
    const std::size_t d = *chunk + 8;
    if (d + 16 > bytes.size()) {
        return std::nullopt;
    }
    WAVEFormatSummary summary;
    summary.formatTag = readUInt16LE(bytes, d);
    summary.channelCount = readUInt16LE(bytes, d + 2);
    summary.sampleRate = readUInt32LEBytes(bytes, static_cast<std::int64_t>(d + 4));
    summary.bitsPerSample = readUInt16LE(bytes, d + 14);
    // A WAVE_FORMAT_EXTENSIBLE file's samples are of their valid bits (24 in
    // a 32-bit container), as the linked file's reader gives them.
    if (summary.formatTag == 0xFFFE && readUInt32LE(bytes, *chunk + 4) >= 24 && d + 20 <= bytes.size()) {
        const std::uint16_t valid = readUInt16LE(bytes, d + 18);
        // Zero, or a count not below the container's, leaves the container size in place.
        if (valid != 0 && valid < summary.bitsPerSample) {
            summary.bitsPerSample = valid;
        }
    }
    return summary;
}

std::optional<AIFCCommonSummary> parseAIFCCommonSummary(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < minimumSummaryBytes || !hasFourCC(bytes, 0, "FORM")) {
        return std::nullopt;
    }
    const bool isAIFC = hasFourCC(bytes, 8, "AIFC");
    if (!isAIFC && !hasFourCC(bytes, 8, "AIFF")) {
        return std::nullopt;
    }
    const auto chunk = findChunk(bytes, "COMM", [](std::span<const std::uint8_t> b, std::size_t at) {
        return readUInt32BE(b, at);
    });
    if (!chunk) {
        return std::nullopt;
    }
    const std::size_t d = *chunk + 8;
    if (d + 18 > bytes.size()) {
        return std::nullopt;
    }
    AIFCCommonSummary summary;
    summary.channelCount = readUInt16BE(bytes, d);
    summary.sampleSize = readUInt16BE(bytes, d + 6);
    summary.sampleRate = extended80ToInt(bytes, d + 8);
    const std::uint32_t chunkSize = readUInt32BE(bytes, *chunk + 4);
    // 18 fixed bytes plus the 4-byte type make 22. Both the declared size and the bytes at hand
    // must reach that far, as a summary can end inside the chunk.
    if (isAIFC && chunkSize >= 22 && d + 22 <= bytes.size()) {
        std::array<std::uint8_t, 4> type{};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(d + 18), 4, type.begin());
        summary.compressionType = type;
    }
    return summary;
}

// The value is mantissa * 2^(exponent - 16446), so the shift distance is the gap between the
// exponent and 16446. For 48000 the exponent is 16398 and the mantissa starts with 0xBB80:
// shifting right by 48 leaves 0xBB80, which is 48000.
std::int64_t extended80ToInt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 10) {
        return 0;
    }
    const bool negative = (bytes[offset] & 0x80) != 0;
    const unsigned exponent = (unsigned{bytes[offset]} & 0x7Fu) << 8 | unsigned{bytes[offset + 1]};
    std::uint64_t mantissa = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        mantissa = (mantissa << 8) | bytes[offset + 2 + i];
    }
    constexpr unsigned bias = 16383;
    constexpr unsigned unshifted = 16446; // bias + 63: the mantissa is already the integer
    std::uint64_t magnitude = 0;
    // Below the bias the value is under 1. Above unshifted + 63 the shift would be 64 or more,
    // which is undefined; infinities and NaNs, with exponent 32767, end here too.
    if (exponent < bias || exponent > unshifted + 63) {
        magnitude = 0;
    } else if (exponent < unshifted) {
        magnitude = mantissa >> (unshifted - exponent);
    } else {
        // 2^63 and above: the low 64 bits only, as the integer reading wraps.
        magnitude = mantissa << (exponent - unshifted);
    }
    // Unsigned negation: the most negative magnitude has no signed negation.
    const std::uint64_t result = negative ? std::uint64_t{0} - magnitude : magnitude;
    return static_cast<std::int64_t>(result);
}

std::optional<std::int64_t> bextTimeReference(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t tag[] = {'b', 'e', 'x', 't'};
    const auto found = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
    if (found == bytes.end()) {
        return std::nullopt;
    }
    const auto j = static_cast<std::size_t>(found - bytes.begin());
    // 8 bytes of chunk header, then Description 256, Originator 32,
    // OriginatorReference 32, OriginationDate 10, OriginationTime 8.
    if (j + 354 > bytes.size()) {
        return std::nullopt;
    }
    // The header and the five fields add up to 346, and the 8-byte value ends at 354, the bound
    // tested above.
    return static_cast<std::int64_t>(readUInt64LE(bytes, j + 346));
}

// Also true for a bext that is cut short, where bextTimeReference gives none.
bool containsBextChunk(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t tag[] = {'b', 'e', 'x', 't'};
    return std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag)) != bytes.end();
}

const std::set<std::uint16_t>& floatWAVEFormatTags() {
    static const std::set<std::uint16_t> tags{3};
    return tags;
}

const std::vector<std::array<std::uint8_t, 4>>& floatAIFCCompressionTypes() {
    static const std::vector<std::array<std::uint8_t, 4>> types{
        {'f', 'l', '3', '2'}, {'F', 'L', '3', '2'}, {'f', 'l', '6', '4'}, {'F', 'L', '6', '4'}};
    return types;
}

} // namespace keelson
