/*
 * Finds the frame count a WAVE or AIFF file declares, walking its chunks through an open
 * descriptor. declaredSoundFrames reads the 12-byte head and picks a walker, which goes from chunk
 * header to chunk header until one settles the answer. Reads name their own offsets, and a short
 * read, a zero figure or an exhausted chunk limit gives an empty result.
 */
#include "Turnvale/staging/SoundHeaderLength.h"

#include "Turnvale/staging/ExternalMediaFile.h"

#include <array>
#include <cstring>
#include <exception>
#include <span>

namespace turnvale {

namespace {

// Chunks looked at before giving up: headers hold a handful.
constexpr int kChunkLimit = 64;

// The array type holds an ID to four characters and a terminator, which is not compared.
bool isID(const std::uint8_t* bytes, const char (&id)[5]) { return std::memcmp(bytes, id, 4) == 0; }

// The last byte goes in first: 0x10 0x27 gives 0x2710, or 10000. A count above 8 would shift bytes
// out.
std::uint64_t readLE(const std::uint8_t* p, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

std::uint64_t readBE(const std::uint8_t* p, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | p[i];
    return value;
}

// Reads exactly `out.size()` bytes at `offset`, or answers false.
bool readAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset)
{
    return readFullyAt(fd, out, offset) == out.size();
}

// The walk ends at the data chunk, so ds64 and fmt count only when they come before it.
std::optional<std::uint64_t> waveFrames(int fd, bool rf64)
{
    std::optional<std::uint64_t> ds64DataSize;
    std::optional<std::uint16_t> blockAlign;
    std::uint64_t offset = 12;
    for (int i = 0; i < kChunkLimit; ++i) {
        std::array<std::uint8_t, 8> header{};
        if (!readAt(fd, header, offset))
            return std::nullopt;
        const std::uint64_t size = readLE(header.data() + 4, 4);
        const std::uint64_t body = offset + 8;
        if (isID(header.data(), "ds64") && rf64 && size >= 24) {
            std::array<std::uint8_t, 24> sizes{};
            if (!readAt(fd, sizes, body))
                return std::nullopt;
            ds64DataSize = readLE(sizes.data() + 8, 8);
        } else if (isID(header.data(), "fmt ") && size >= 16) {
            std::array<std::uint8_t, 16> format{};
            if (!readAt(fd, format, body))
                return std::nullopt;
            blockAlign = static_cast<std::uint16_t>(readLE(format.data() + 12, 2));
        } else if (isID(header.data(), "data")) {
            std::uint64_t dataSize = size;
            // All ones in the 32-bit field means the real size is in ds64; without that chunk the
            // length is unknown.
            if (rf64 && size == 0xFFFFFFFFu && ds64DataSize)
                dataSize = *ds64DataSize;
            else if (size == 0xFFFFFFFFu)
                return std::nullopt;
            if (!blockAlign || *blockAlign == 0 || dataSize == 0)
                return std::nullopt;
            // Integer division drops a partial last frame: 1003 bytes at 4 per frame give 250.
            return dataSize / *blockAlign;
        }
        // An odd-sized body is followed by a pad byte its size leaves out: a body of 5 at offset
        // 20 puts the next header at 26.
        offset = body + size + (size & 1u);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> aiffFrames(int fd)
{
    std::uint64_t offset = 12;
    for (int i = 0; i < kChunkLimit; ++i) {
        std::array<std::uint8_t, 8> header{};
        if (!readAt(fd, header, offset))
            return std::nullopt;
        const std::uint64_t size = readBE(header.data() + 4, 4);
        if (isID(header.data(), "COMM")) {
            std::array<std::uint8_t, 6> counts{};
            // The 2-byte channel count is skipped; the 4 bytes after it already count frames per
            // channel, so nothing is divided.
            if (size < 6 || !readAt(fd, counts, offset + 8))
                return std::nullopt;
            const std::uint64_t frames = readBE(counts.data() + 2, 4);
            if (frames == 0)
                return std::nullopt;
            return frames;
        }
        offset += 8 + size + (size & 1u);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> declaredSoundFrames(int fd)
{
    try {
        std::array<std::uint8_t, 12> head{};
        if (!readAt(fd, head, 0))
            return std::nullopt;
        const std::uint8_t* form = head.data() + 8;
        // RF64 and BW64 turn on the ds64 handling; under RIFF such a chunk is stepped over.
        if ((isID(head.data(), "RIFF") || isID(head.data(), "RF64") || isID(head.data(), "BW64")) && isID(form, "WAVE"))
            return waveFrames(fd, !isID(head.data(), "RIFF"));
        if (isID(head.data(), "FORM") && (isID(form, "AIFF") || isID(form, "AIFC")))
            return aiffFrames(fd);
    } catch (const std::exception&) {
        // A read that fails declares nothing; the file's own reader says why.
    }
    return std::nullopt;
}

} // namespace turnvale
