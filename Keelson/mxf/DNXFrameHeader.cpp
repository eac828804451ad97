/*
 * Turns the first bytes of a compressed frame into a DNXFrameHeader, or throws a DNXFrameError
 * naming the first check that failed. Length, prefix, bit depth and sampling are checked in that
 * order before the picture fields are read. The frame size is then looked up through DNXFrames,
 * which in turn calls this parser when it scans a run of frames.
 */
#include "Keelson/mxf/DNXFrameHeader.h"

#include "Keelson/mxf/DNXFrameError.h"
#include "Keelson/mxf/DNXFrames.h"

namespace keelson {
namespace {

std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

std::uint64_t headerPrefix(std::span<const std::uint8_t> bytes) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 5; ++i) prefix = (prefix << 8) | bytes[i];
    return prefix << 8; // byte 5 holds field flags and is not part of the prefix
}

} // namespace

DNXFrameHeader DNXFrameHeader::parse(std::span<const std::uint8_t> bytes) {
    // This one check covers the fixed indices used below, the highest being byte 44, and the reads
    // in headerPrefix and bigEndian, which have no bounds checks.
    if (bytes.size() < static_cast<std::size_t>(minimumSize)) {
        throw DNXFrameError::headerTooShort(static_cast<std::int64_t>(bytes.size()));
    }
    const std::uint64_t prefix = headerPrefix(bytes);
    if (!DNXFrames::isKnownPrefix(prefix)) throw DNXFrameError::unknownPrefix(prefix);

    // The code is the top three bits of the byte: 0x58 >> 5 gives 2, so 10 bits.
    const int depthCode = bytes[33] >> 5;
    DNXFrameHeader header;
    switch (depthCode) {
    case 1: header.bitDepth = 8; break;
    case 2: header.bitDepth = 10; break;
    case 3: header.bitDepth = 12; break;
    default: throw DNXFrameError::unknownBitDepth(depthCode);
    }
    if ((bytes[44] & 0x40) != 0) throw DNXFrameError::unsupported444();

    header.height = static_cast<std::int16_t>(bigEndian(bytes, 24, 2));
    header.width = static_cast<std::int16_t>(bigEndian(bytes, 26, 2));
    header.compressionID = static_cast<std::int32_t>(bigEndian(bytes, 40, 4));
    header.isInterlaced = (bytes[5] & 0x02) != 0;
    header.frameSize = DNXFrames::frameSize(header.compressionID, header.width, header.height);
    return header;
}

} // namespace keelson
