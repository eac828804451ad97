/*
 * Tells a media file's container from its leading bytes. sniffContainer fills a fixed buffer,
 * closes the file and passes on just the bytes it got; classifyContainerHeader tests the
 * signatures in turn and hands a partition pack to classifyMXFOperationalPattern. The classifiers
 * check sizes before reading, so a short or empty header gives an answer, not an error.
 */
#include "Turnvale/staging/SniffedContainer.h"

#include "Turnvale/staging/AudioPlaybackError.h"
#include "Turnvale/staging/FileHandle.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace turnvale {

namespace {

constexpr std::size_t sniffLength = 256;

bool hasBytesAt(std::span<const std::uint8_t> header, std::size_t offset, std::string_view expected)
{
    // The offset is tested first because the subtraction is unsigned and would wrap for an offset
    // past the end.
    if (offset > header.size() || header.size() - offset < expected.size())
        return false;
    return std::memcmp(header.data() + offset, expected.data(), expected.size()) == 0;
}

bool hasBytesAt(std::span<const std::uint8_t> header, std::size_t offset, std::span<const std::uint8_t> expected)
{
    if (offset > header.size() || header.size() - offset < expected.size())
        return false;
    return std::equal(expected.begin(), expected.end(), header.begin() + static_cast<std::ptrdiff_t>(offset));
}

constexpr std::array<std::uint8_t, 14> partitionPackKeyPrefix = {
    0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
constexpr std::array<std::uint8_t, 7> operationalPatternPrefix = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01};
constexpr std::array<std::uint8_t, 4> operationalPatternMiddle = {0x0D, 0x01, 0x02, 0x01};

} // namespace

std::vector<std::string> hexDumpPrefix(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::vector<std::string> out;
    out.reserve(bytes.size());
    for (const std::uint8_t byte : bytes)
        out.push_back({digits[byte >> 4], digits[byte & 0x0F]});
    return out;
}

SniffedContainer classifyMXFOperationalPattern(std::span<const std::uint8_t> header)
{
    if (header.size() < 17)
        return SniffedContainer::mxfOther();
    // With a one-byte length the label follows 16 key bytes, that byte and 64 bytes of pack
    // fields: 16 + 1 + 64 = 81.
    std::size_t labelOffset = 81;
    const std::uint8_t lengthByte = header[16];
    // From 0x80 up, the low 7 bits count the length bytes that follow: 0x83 means 3 more, moving
    // the label to 84.
    if (lengthByte >= 0x80) {
        const std::size_t n = lengthByte & 0x7F;
        if (n < 1 || n > 8)
            return SniffedContainer::mxfOther();
        labelOffset += n;
    }
    if (header.size() < labelOffset + 16)
        return SniffedContainer::mxfOther();
    // Byte 7 of the label lies between the two compared runs (0 to 6 and 8 to 11), so its value
    // does not affect the match.
    if (!hasBytesAt(header, labelOffset, operationalPatternPrefix)
        || !hasBytesAt(header, labelOffset + 8, operationalPatternMiddle))
        return SniffedContainer::mxfOther();
    return header[labelOffset + 12] == 0x10 ? SniffedContainer::mxfOpAtom() : SniffedContainer::mxfOther();
}

SniffedContainer classifyContainerHeader(std::span<const std::uint8_t> header)
{
    if (header.size() >= 12 && hasBytesAt(header, 0, "RIFF") && hasBytesAt(header, 8, "WAVE"))
        return SniffedContainer::wav();
    if (header.size() >= 12 && hasBytesAt(header, 0, "FORM")
        && (hasBytesAt(header, 8, "AIFF") || hasBytesAt(header, 8, "AIFC")))
        return SniffedContainer::aiff();
    if (header.size() >= 16 && hasBytesAt(header, 0, partitionPackKeyPrefix))
        return classifyMXFOperationalPattern(header);
    std::string hex;
    for (const std::string& byte : hexDumpPrefix(header.first(std::min<std::size_t>(header.size(), 16))))
        hex += byte;
    return SniffedContainer::unknown(std::move(hex));
}

SniffedContainer sniffContainer(const std::string& path)
{
    UniqueFd handle;
    try {
        handle = openFileHandleForReading(path);
    } catch (const std::system_error& error) {
        throw AudioPlaybackError::externalWAVUnreadable(path, "cannot open for sniffing: " + error.code().message());
    }
    std::array<std::uint8_t, sniffLength> header {};
    std::size_t filled = 0;
    // pread may deliver less than asked, so reading resumes at `filled` until the buffer is full
    // or the file ends.
    while (filled < header.size()) {
        const ssize_t n = ::pread(handle.get(), header.data() + filled, header.size() - filled,
                                  static_cast<off_t>(filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The error text is taken before the close, which may change errno.
            const std::string text = std::system_category().message(errno);
            closeFileHandle(handle);
            throw AudioPlaybackError::externalWAVUnreadable(path, "cannot read header for sniffing: " + text);
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    closeFileHandle(handle);
    // Passing the whole array would let its zero padding count as file content.
    return classifyContainerHeader(std::span<const std::uint8_t>(header.data(), filled));
}

} // namespace turnvale
