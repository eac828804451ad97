/*
 * Turns raw little-endian bytes into numbers and UTF-8 text. Text decoding first drops trailing
 * zero pairs, then tries a copy for pure ASCII, and only otherwise checks the surrogates and
 * encodes unit by unit through appendUTF8.
 */
#include "Keelson/storage/ByteReaders.h"

namespace keelson {

namespace {


bool isHighSurrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then two groups of 6.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::uint32_t readUInt32LEBytes(std::span<const std::uint8_t> bytes, std::int64_t offset) {
    // Tested before the cast, which would turn a negative offset into a huge one.
    if (offset < 0) return 0;
    return readUInt32LE(bytes, static_cast<std::size_t>(offset));
}

std::string decodeUTF16LE(std::span<const std::uint8_t> bytes) {
    std::size_t length = bytes.size();
    while (length >= 2 && bytes[length - 1] == 0 && bytes[length - 2] == 0) length -= 2;
    const std::size_t units = length / 2; // a final odd byte is never decoded
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };

    // Most texts are ASCII up to their end or first NUL: one byte per unit.
    std::size_t ascii = 0;
    while (ascii < units && unit(ascii) != 0 && unit(ascii) < 0x80) ++ascii;
    if (ascii == units || unit(ascii) == 0) {
        std::string out(ascii, '\0');
        for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(bytes[2 * i]);
        return out;
    }

    // Strict UTF-16 first: every surrogate must be part of a pair.
    bool valid = true;
    // The check covers all units, also those after a NUL, so one lone surrogate anywhere makes the
    // loop below replace every surrogate it reaches. An accepted pair advances i twice, so its low
    // half is not taken for a lone one.
    for (std::size_t i = 0; i < units && valid; ++i) {
        const std::uint16_t u = unit(i);
        if (isHighSurrogate(u)) {
            if (i + 1 < units && isLowSurrogate(unit(i + 1))) ++i;
            else valid = false;
        } else if (isLowSurrogate(u)) {
            valid = false;
        }
    }

    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t u = unit(i);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (valid) { // a pair, by the check above
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Reading unit i + 1
                // stays in range because a valid high surrogate has its partner.
                const std::uint32_t cp = 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                                         (static_cast<std::uint32_t>(unit(i + 1)) - 0xDC00);
                appendUTF8(out, cp);
                ++i;
            } else {
                appendUTF8(out, 0xFFFD);
            }
            continue;
        }
        appendUTF8(out, u);
    }
    return out;
}

} // namespace keelson
