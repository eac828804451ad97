#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace turnvale {

// The failure of an AudioFile call; what() is the library's or the system's
// text for it (the "localized description" of the error).
class AudioFileError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A WAV / AIFF / AIFC / CAF file opened for reading through libsndfile, which
// recognises the container by content whatever the extension. Samples come
// out as interleaved 32-bit floats. Not thread-safe: the read position is
// shared state, so one user at a time (callers serialise).
class AudioFile final {
public:
    // Throws AudioFileError when the file cannot be opened or is not audio.
    [[nodiscard]] static std::unique_ptr<AudioFile> openForReading(const std::filesystem::path& path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    [[nodiscard]] double sampleRate() const { return sampleRate_; }
    [[nodiscard]] std::uint32_t channelCount() const { return channelCount_; }
    // Frames per channel.
    [[nodiscard]] std::uint64_t length() const { return length_; }
    // libsndfile's major format (SF_FORMAT_TYPEMASK) and encoding (SUBMASK).
    [[nodiscard]] int majorFormat() const { return majorFormat_; }
    [[nodiscard]] int encoding() const { return encoding_; }
    // Bits per sample of the stored encoding: 8 for 8-bit PCM (signed or
    // unsigned), 16, 24 and 32 for PCM, 32 for float, 64 for double; absent
    // for compressed encodings. A WAVE_FORMAT_EXTENSIBLE file's valid bits
    // where fewer than its container's (24 in 32): a sample's size is its
    // valid bits, as the AAF and the writer give it.
    [[nodiscard]] std::optional<std::uint16_t> bitsPerSample() const;
    [[nodiscard]] bool isFloatEncoding() const;

    // Moves the read position. Throws AudioFileError.
    void seek(std::uint64_t frame);
    // Reads up to `frames` interleaved frames into `destination` (which holds
    // at least frames x channelCount floats); answers the frames read, fewer
    // only at the end of the file. Throws AudioFileError on a read error.
    std::uint64_t readFrames(std::span<float> destination, std::uint64_t frames);

private:
    struct Handle;
    AudioFile(std::filesystem::path url, std::unique_ptr<Handle> handle);
    std::uint64_t readRawFrames(std::span<float> destination, std::uint64_t frames);

    std::filesystem::path url_;
    std::unique_ptr<Handle> handle_;
    double sampleRate_ = 0;
    std::uint32_t channelCount_ = 0;
    std::uint64_t length_ = 0;
    int majorFormat_ = 0;
    int encoding_ = 0;
    std::optional<std::uint16_t> validBits_; // a WAVE_FORMAT_EXTENSIBLE file's, fewer than its container's
};

} // namespace turnvale
