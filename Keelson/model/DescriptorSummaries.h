#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace keelson {

class AAFObject;

// The "fmt " chunk of a RIFF/WAVE summary (all fields as stored, little-endian).
struct WAVEFormatSummary {
    std::uint16_t channelCount = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t formatTag = 0;

    bool operator==(const WAVEFormatSummary&) const = default;
};

// The "COMM" chunk of a FORM/AIFF or FORM/AIFC summary (big-endian as stored).
struct AIFCCommonSummary {
    std::uint16_t channelCount = 0;
    // Whole samples per second, truncated from the 80-bit extended float.
    std::int64_t sampleRate = 0;
    std::uint16_t sampleSize = 0;
    // Only for "AIFC" forms whose COMM chunk is long enough to carry it.
    std::optional<std::array<std::uint8_t, 4>> compressionType;

    bool operator==(const AIFCCommonSummary&) const = default;
};

// Readers of a WAVE or AIFC descriptor's Summary (a copy of the start of the
// essence file). Pure functions over the bytes: every read is bounds-checked
// first, nothing is recorded. Any thread.

// The descriptor's property `pid` when it holds a byte array; none otherwise.
// 0x3801 is the WAVEDescriptor Summary, 0x3101 the AIFCDescriptor Summary.
std::optional<std::vector<std::uint8_t>> descriptorSummaryBytes(AAFObject& descriptor, std::uint16_t pid);

// The first "fmt " chunk; none for a short summary, wrong magic or a chunk
// walk that runs off the end.
std::optional<WAVEFormatSummary> parseWAVEFormatSummary(std::span<const std::uint8_t> bytes);

// The first "COMM" chunk of a FORM/AIFF or FORM/AIFC summary, or none.
std::optional<AIFCCommonSummary> parseAIFCCommonSummary(std::span<const std::uint8_t> bytes);

// The big-endian 80-bit extended value at `offset` truncated toward zero;
// 0 when the 10 bytes are not all there, below 1, or too large / not finite.
std::int64_t extended80ToInt(std::span<const std::uint8_t> bytes, std::size_t offset);

// The Broadcast WAVE TimeReference (samples) of the first "bext" found
// anywhere in the bytes; none when there is none or it is cut short.
std::optional<std::int64_t> bextTimeReference(std::span<const std::uint8_t> bytes);
bool containsBextChunk(std::span<const std::uint8_t> bytes);

// WAVE format tags meaning floating-point samples ({3}, IEEE float).
const std::set<std::uint16_t>& floatWAVEFormatTags();
// AIFC compression types meaning floating-point samples, compared byte for byte.
const std::vector<std::array<std::uint8_t, 4>>& floatAIFCCompressionTypes();

} // namespace keelson
