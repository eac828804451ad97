/*
 * Converts between bytes and hexadecimal text, writing lower case but reading either case.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace keelson {

// Lower-case hexadecimal shared by the identifier text forms.
inline void appendHexByte(std::string& out, std::uint8_t byte) {
    static constexpr char digits[] = "0123456789abcdef";
    // High nibble first: 0x3f appends 3, then f.
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

// Yields 0 to 15, or nullopt for other characters, so 0 stays a valid digit.
inline std::optional<std::uint8_t> hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

} // namespace keelson
