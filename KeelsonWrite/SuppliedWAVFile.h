#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace keelsonwrite {

// What the writer learns from a supplied RIFF/WAVE file's header.
struct SuppliedWAVInfo {
    // For WAVE_FORMAT_EXTENSIBLE, the first two bytes of the SubFormat (1 PCM, 3 float).
    std::uint16_t formatTag = 0;
    std::uint16_t channelCount = 0;
    std::uint32_t sampleRate = 0;
    // For WAVE_FORMAT_EXTENSIBLE, the valid bits when they are not 0.
    std::uint16_t bitsPerSample = 0;
    std::uint16_t blockAlign = 0;
    std::uint64_t dataOffset = 0; // file offset of the data chunk's body
    std::uint64_t dataByteCount = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t fileByteCount = 0;

    bool operator==(const SuppliedWAVInfo&) const = default;
};

// The format facts of a WAV header copy (a WAVE descriptor's Summary).
struct WAVFormatSummary {
    std::uint16_t formatTag = 0;
    std::uint16_t channelCount = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t blockAlign = 0;

    bool operator==(const WAVFormatSummary&) const = default;
};

// Why a supplied WAV file was refused; description() is the user-facing text.
class WAVReadError : public std::exception {
public:
    // cutShort: a chunk runs past the end of the file, as when a copy was
    // cut off.
    enum class Kind { unreadable, notRIFF, rf64Unsupported, missingChunk, malformed, cutShort };

    static WAVReadError unreadable(std::string path) { return {Kind::unreadable, std::move(path), {}}; }
    static WAVReadError notRIFF(std::string path) { return {Kind::notRIFF, std::move(path), {}}; }
    static WAVReadError rf64Unsupported(std::string path) { return {Kind::rf64Unsupported, std::move(path), {}}; }
    static WAVReadError missingChunk(std::string path, std::string chunk) { return {Kind::missingChunk, std::move(path), std::move(chunk)}; }
    static WAVReadError malformed(std::string path, std::string detail) { return {Kind::malformed, std::move(path), std::move(detail)}; }
    static WAVReadError cutShort(std::string path, std::string detail)
    {
        return {Kind::cutShort, std::move(path), std::move(detail)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    // The chunk ID for missingChunk, the detail for malformed and cutShort;
    // empty otherwise.
    const std::string& detail() const noexcept { return detail_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    WAVReadError(Kind kind, std::string path, std::string detail);

    Kind kind_;
    std::string path_;
    std::string detail_;
    std::string description_;
};

// Reads the header of a plain RIFF/WAVE file, opened read-only and closed again in
// every outcome. Throws WAVReadError; a read failing after the open is passed on as
// std::system_error. RF64/BW64 are refused.
SuppliedWAVInfo readWAVFile(const std::filesystem::path& path);

// The fmt facts of a WAV header copy; none when it holds no usable fmt chunk.
std::optional<WAVFormatSummary> parseWAVSummary(std::span<const std::uint8_t> bytes);

} // namespace keelsonwrite
