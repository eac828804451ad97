/*
 * Reads the format and the sample data's position out of RIFF/WAVE headers, from a file on disk or
 * from bytes already in memory. Both readers walk the chunk list from byte 12 and share the same
 * fmt decoding, so a format reads alike from either. They differ in strictness: the file reader
 * needs a fmt and a data chunk that fit in the file and throws a WAVReadError naming the reason,
 * while the in-memory one stops at the first fmt chunk and answers with an empty optional when it
 * cannot use it.
 */
#include "KeelsonWrite/SuppliedWAVFile.h"

#include "Keelson/storage/ByteReaders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace keelsonwrite {

namespace {

constexpr std::uint16_t extensibleTag = 0xFFFE;
// Caps what is read into memory, whatever size the chunk declares. It must stay at 40 or more, or
// the extensible check in readWAVFile would refuse valid files.
constexpr std::uint64_t maxFmtBytes = 64;

bool isID(std::span<const std::uint8_t> bytes, std::size_t at, const char* id)
{
    // An ID that would run past the end of the bytes counts as no match, so callers may pass short
    // spans.
    for (std::size_t i = 0; i < 4; ++i) {
        if (at + i >= bytes.size() || bytes[at + i] != static_cast<std::uint8_t>(id[i]))
            return false;
    }
    return true;
}

// Closes the descriptor on every way out.
class ReadOnlyFile {
public:
    // Non-blocking, so that a FIFO in place of a file cannot stall the export at open.
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~ReadOnlyFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Exactly `count` bytes at `offset`; fewer (end of file) is a truncation.
std::vector<std::uint8_t> readExact(int fd, std::uint64_t offset, std::size_t count, const std::string& path)
{
    std::vector<std::uint8_t> out(count);
    std::size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop goes on from `done`. It takes its
        // own offset and leaves the file position alone.
        const ssize_t got = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "read " + path);
        }
        if (got == 0)
            throw WAVReadError::malformed(path, fmt::format("truncated at byte {}", offset));
        done += static_cast<std::size_t>(got);
    }
    return out;
}

// The body must hold at least 16 bytes, which both callers check first. Bytes 8 to 11, the average
// byte rate, are passed over.
WAVFormatSummary decodeFmt(std::span<const std::uint8_t> body)
{
    WAVFormatSummary s;
    s.formatTag = keelson::readUInt16LE(body, 0);
    s.channelCount = keelson::readUInt16LE(body, 2);
    s.sampleRate = keelson::readUInt32LE(body, 4);
    s.blockAlign = keelson::readUInt16LE(body, 12);
    s.bitsPerSample = keelson::readUInt16LE(body, 14);
    return s;
}

// WAVE_FORMAT_EXTENSIBLE: valid bits (when set) and the SubFormat's code.
void applyExtensible(WAVFormatSummary& s, std::span<const std::uint8_t> body)
{
    // Reads up to byte 25, so the body must hold 26 bytes. blockAlign is left as it was: 24 valid
    // bits in 32-bit mono samples give bitsPerSample 24 and still 4 bytes a frame.
    const std::uint16_t validBits = keelson::readUInt16LE(body, 18);
    if (validBits != 0)
        s.bitsPerSample = validBits;
    s.formatTag = keelson::readUInt16LE(body, 24);
}

} // namespace

WAVReadError::WAVReadError(Kind kind, std::string path, std::string detail)
    : kind_(kind), path_(std::move(path)), detail_(std::move(detail))
{
    // The text is built from the members, since the parameters have been moved from by now.
    switch (kind_) {
    case Kind::unreadable: description_ = "cannot open " + path_; break;
    case Kind::notRIFF: description_ = path_ + " is not a RIFF/WAVE file"; break;
    case Kind::rf64Unsupported: description_ = path_ + " is RF64; supply a plain RIFF/WAVE file"; break;
    case Kind::missingChunk: description_ = path_ + " has no '" + detail_ + "' chunk"; break;
    case Kind::malformed:
    case Kind::cutShort:
        description_ = path_ + ": " + detail_;
        break;
    }
}

SuppliedWAVInfo readWAVFile(const std::filesystem::path& url)
{
    const std::string path = url.string();
    ReadOnlyFile file(url);
    struct stat status {};
    // Only a regular file has a size to walk; a folder or device reads as unopenable.
    if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        throw WAVReadError::unreadable(path);
    const off_t end = ::lseek(file.fd(), 0, SEEK_END);
    if (end < 0 || ::lseek(file.fd(), 0, SEEK_SET) != 0)
        throw WAVReadError::unreadable(path);
    const auto fileSize = static_cast<std::uint64_t>(end);

    // A RIFF file that ends inside its own header was cut short.
    if (fileSize < 12) {
        const auto start = readExact(file.fd(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 4)), path);
        if (start.size() == 4 && isID(start, 0, "RIFF"))
            throw WAVReadError::cutShort(path, fmt::format("the file ends at byte {}, inside its RIFF header", fileSize));
    }
    // A file under 12 bytes that does not begin with RIFF fails here as malformed; an empty one
    // does too.
    const auto head = readExact(file.fd(), 0, 12, path);
    // Tested before the RIFF check, which would otherwise report these files as notRIFF.
    if (isID(head, 0, "RF64") || isID(head, 0, "BW64"))
        throw WAVReadError::rf64Unsupported(path);
    if (!isID(head, 0, "RIFF") || !isID(head, 8, "WAVE"))
        throw WAVReadError::notRIFF(path);

    // The two chunks may come in either order, and a later one of the same kind replaces the
    // earlier.
    std::optional<std::vector<std::uint8_t>> fmtBytes;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> dataSpan;
    std::uint64_t offset = 12;
    // Fewer than 8 bytes left over at the end cannot hold a chunk header and are ignored. The
    // condition also keeps `body` within fileSize, so the subtractions below cannot wrap.
    while (offset + 8 <= fileSize) {
        const auto header = readExact(file.fd(), offset, 8, path);
        const std::uint64_t size = keelson::readUInt32LE(header, 4);
        const std::uint64_t body = offset + 8;
        if (isID(header, 0, "fmt ")) {
            if (size < 16)
                throw WAVReadError::malformed(path, fmt::format("bad fmt chunk size {}", size));
            if (size > fileSize - body)
                throw WAVReadError::cutShort(path,
                    fmt::format("fmt chunk ({} bytes at {}) runs past end of file ({} bytes)", size, body, fileSize));
            fmtBytes = readExact(file.fd(), body, static_cast<std::size_t>(std::min(size, maxFmtBytes)), path);
        } else if (isID(header, 0, "data")) {
            if (size > fileSize - body)
                throw WAVReadError::cutShort(path,
                    fmt::format("data chunk ({} bytes at {}) runs past end of file ({} bytes)", size, body, fileSize));
            dataSpan = {body, size};
        }
        // Chunks start on even offsets, and the pad byte is not counted in the size: a 5-byte
        // chunk at 12 has its body at 20 and the next chunk at 26. Another kind of chunk that runs
        // past the end just ends the walk.
        offset = body + size + (size & 1u);
    }
    // A chunk lacking from a file that ends before its RIFF size says was cut
    // away with the rest.
    const std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(keelson::readUInt32LE(head, 4));
    const auto lacking = [&](const char* id) {
        if (riffEnd > fileSize)
            return WAVReadError::cutShort(path, fmt::format("the file holds {} of the {} bytes its RIFF header "
                                                            "declares and no '{}' chunk", fileSize, riffEnd, id));
        return WAVReadError::missingChunk(path, id);
    };
    if (!fmtBytes)
        throw lacking("fmt ");
    if (!dataSpan)
        throw lacking("data");

    WAVFormatSummary format = decodeFmt(*fmtBytes);
    if (format.formatTag == extensibleTag) {
        if (fmtBytes->size() < 40)
            throw WAVReadError::malformed(path, "extensible fmt chunk shorter than 40 bytes");
        applyExtensible(format, *fmtBytes);
    }
    // Must come before the remainder and division below, which a blockAlign of 0 would break.
    if (format.channelCount == 0 || format.sampleRate == 0 || format.blockAlign == 0)
        throw WAVReadError::malformed(path, fmt::format("fmt declares channels={} rate={} blockAlign={}", format.channelCount,
                                                        format.sampleRate, format.blockAlign));
    // With 6-byte frames, 996 bytes make 166 frames, while 1000 leave 4 over and are refused. An
    // empty data chunk passes with 0 frames.
    if (dataSpan->second % format.blockAlign != 0)
        throw WAVReadError::malformed(path, fmt::format("data chunk ({} bytes) is not a whole number of {}-byte frames",
                                                        dataSpan->second, format.blockAlign));

    SuppliedWAVInfo info;
    info.formatTag = format.formatTag;
    info.channelCount = format.channelCount;
    info.sampleRate = format.sampleRate;
    info.bitsPerSample = format.bitsPerSample;
    info.blockAlign = format.blockAlign;
    info.dataOffset = dataSpan->first;
    info.dataByteCount = dataSpan->second;
    info.frameCount = dataSpan->second / format.blockAlign;
    info.fileByteCount = fileSize;
    return info;
}

std::optional<WAVFormatSummary> parseWAVSummary(std::span<const std::uint8_t> bytes)
{
    const std::size_t total = bytes.size();
    // At least 20 bytes are needed: the 12-byte RIFF header and one 8-byte chunk header.
    if (total <= 11 || !isID(bytes, 0, "RIFF") || !isID(bytes, 8, "WAVE") || total <= 19)
        return std::nullopt;
    std::uint64_t offset = 12;
    while (offset + 8 <= total) {
        const std::uint64_t size = keelson::readUInt32LE(bytes, static_cast<std::size_t>(offset + 4));
        const std::uint64_t body = offset + 8;
        if (isID(bytes, static_cast<std::size_t>(offset), "fmt ")) {
            // Only the 16 bytes decodeFmt reads must be present, so a copy that ends inside a
            // longer fmt chunk still gives a summary.
            if (size < 16 || body + 16 > total)
                return std::nullopt;
            const auto fmtBody = bytes.subspan(static_cast<std::size_t>(body));
            WAVFormatSummary summary = decodeFmt(fmtBody);
            // When the extension is too short or cut off, the summary keeps the tag 0xFFFE and the
            // bit depth from the basic fields.
            if (summary.formatTag == extensibleTag && size >= 40 && body + 26 <= total)
                applyExtensible(summary, fmtBody);
            return summary;
        }
        offset = body + size + (size & 1u);
    }
    return std::nullopt;
}

} // namespace keelsonwrite
