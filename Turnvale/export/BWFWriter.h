#pragma once

#include "Turnvale/export/BWFSampleFormat.h"
#include "Turnvale/platform/FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace turnvale {

// The values of a file's broadcast-extension chunk.
struct BWFBroadcastExtension {
    std::string description;
    std::string originator;
    std::string originatorReference;
    std::string originationDate;
    std::string originationTime;
    std::int64_t timeReferenceSamples = 0;
    std::string codingHistory;

    bool operator==(const BWFBroadcastExtension&) const = default;
};

class BWFWriterError final : public std::exception {
public:
    enum class Case { cannotCreateFile, destinationExists, writeFailed, exceedsRIFFLimit, ownershipUnavailable, alreadyFinalized };

    BWFWriterError(Case kind, std::string text, std::int64_t bytes = 0);
    Case kind() const { return case_; }
    const std::string& payload() const { return payload_; }
    std::int64_t bytes() const { return bytes_; }
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string payload_;
    std::int64_t bytes_ = 0;
    std::string description_;
};

// Writes one Broadcast WAVE file from interleaved float samples. Creates the
// file itself (exclusive, never through a link) and reports the identity of
// what its descriptor really refers to after every write, so the caller can
// prove later that the item it publishes is the one written. Single owner;
// one thread at a time.
class BWFWriter final {
public:
    using IdentityProbe = std::function<std::optional<FileIdentity>(int)>;
    using Ownership = std::function<void(const FileIdentity&)>;

    // Header on disk, or throws BWFWriterError. A header write failure leaves
    // the incomplete file for the caller.
    static std::unique_ptr<BWFWriter> open(const std::filesystem::path& url, BWFSampleFormat format, int channelCount,
                                           std::int64_t sampleRateHz, const BWFBroadcastExtension& extension,
                                           bool dither, IdentityProbe descriptorIdentity = FileIdentity::probeDescriptor,
                                           Ownership ownership = {});
    ~BWFWriter();
    BWFWriter(const BWFWriter&) = delete;
    BWFWriter& operator=(const BWFWriter&) = delete;

    // `count` samples (a multiple of the channel count). Throws BWFWriterError;
    // a write refused by the 4 GB guard writes nothing.
    void write(const float* samples, std::size_t count);
    // Samples already encoded in the file's own format (little-endian, whole
    // frames), written as they are: the export's copy of audio that needs no
    // conversion. Same guard and errors as write().
    void writeEncoded(const std::uint8_t* bytes, std::size_t size);
    // Pads, patches both sizes, closes; returns the file length. Never retried:
    // any later call throws alreadyFinalized.
    std::uint64_t finalize();

    std::uint64_t headerBytes() const { return headerBytes_; }
    std::uint64_t dataSizeOffset() const { return dataSizeOffset_; }
    std::int64_t dataBytesWritten() const { return dataBytesWritten_; }

private:
    BWFWriter() = default;
    void writeHeader(const BWFBroadcastExtension& extension);
    // Writes all of `bytes`; reports ownership afterwards whatever happened.
    // Answers errno, 0 on success.
    int writeBytes(const std::uint8_t* bytes, std::size_t size);
    void patchUInt32(std::uint64_t offset, std::uint32_t value);
    void reportOwnership();
    double nextDither();

    std::filesystem::path url_;
    int descriptor_ = -1;
    IdentityProbe descriptorIdentity_;
    Ownership ownership_;
    BWFSampleFormat format_ = BWFSampleFormat::int24;
    int channelCount_ = 1;
    std::int64_t sampleRateHz_ = 1;
    std::uint64_t riffSizeOffset_ = 0;
    std::uint64_t dataSizeOffset_ = 0;
    std::int64_t dataBytesWritten_ = 0;
    bool finalized_ = false;
    std::uint64_t headerBytes_ = 0;
    std::vector<std::uint8_t> scratch_;
    bool appliesDither_ = false;
    std::uint64_t ditherState_ = 0x2545F4914F6CDD1DULL;
};

// Building blocks of the header, exposed for tests.
void appendUInt32LE(std::vector<std::uint8_t>& bytes, std::uint32_t value);
void appendUInt16LE(std::vector<std::uint8_t>& bytes, std::uint16_t value);
std::vector<std::uint8_t> riffChunk(std::string_view id, const std::vector<std::uint8_t>& body);
// The text's ASCII scalars only (others dropped), cut to and zero-padded to width.
std::vector<std::uint8_t> fixedWidthASCIIField(std::string_view text, std::size_t width);
std::string asciiBytes(std::string_view text);
// "YYYY-MM-DD" and "HH:MM:SS" of the instant in local time.
std::pair<std::string, std::string> bwfOriginationDateTime(std::time_t instant);

} // namespace turnvale
