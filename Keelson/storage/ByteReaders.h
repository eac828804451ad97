#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace keelson {

// Little-endian readers over raw bytes. The offset counts from the span's first
// byte (a span may be a slice of a larger buffer). Callers test the bounds
// first; a read that would leave the span returns 0 instead of touching memory
// outside it. Any thread.
// Inline: these sit in the inner loops of every table and property decoder.
namespace detail {
template <typename T>
inline T readLE(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return 0;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i)));
    }
    return value;
}
} // namespace detail

inline std::uint8_t readUInt8(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return detail::readLE<std::uint8_t>(bytes, offset);
}
inline std::uint16_t readUInt16LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return detail::readLE<std::uint16_t>(bytes, offset);
}
inline std::uint32_t readUInt32LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return detail::readLE<std::uint32_t>(bytes, offset);
}
inline std::uint64_t readUInt64LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return detail::readLE<std::uint64_t>(bytes, offset);
}

// The 32-bit reader of the walker and the writer: a signed offset, valid only
// for 0 <= offset and offset + 4 <= bytes.size(); outside that it returns 0.
std::uint32_t readUInt32LEBytes(std::span<const std::uint8_t> bytes, std::int64_t offset);

// Appends one code point as UTF-8 (1 to 4 bytes); no validation.
void appendUTF8(std::string& out, std::uint32_t codePoint);

// UTF-16LE bytes to UTF-8 text. Trailing pairs of zero bytes are dropped and
// the text ends at the first U+0000. Bytes that are not valid UTF-16LE are
// decoded unit by unit with every surrogate unit replaced by U+FFFD. A final
// odd byte is never decoded.
[[nodiscard]] std::string decodeUTF16LE(std::span<const std::uint8_t> bytes);

} // namespace keelson
