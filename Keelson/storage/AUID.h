#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keelson {

// The 16-byte AAF identifier, kept as stored: lo = bytes 0-7 and hi = bytes
// 8-15, each read little-endian. Only the text form reorders bytes. Immutable
// value; any thread.
struct AUID {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;

    constexpr AUID() = default;
    constexpr AUID(std::uint64_t lo_, std::uint64_t hi_) : lo(lo_), hi(hi_) {}
    // Exactly 16 stored bytes; otherwise throws AAFPropertyError badLength
    // (expected 16, kind "AUID").
    explicit AUID(std::span<const std::uint8_t> bytes) {
        if (bytes.size() != 16) throwBadLength(bytes.size());
        lo = readWord(bytes.data());
        hi = readWord(bytes.data() + 8);
    }

    std::array<std::uint8_t, 16> bytes() const;
    // "0d010102-0101-0100-060e-2b3404010101": Data1, Data2, Data3 as numbers,
    // then bytes 8-15 in order.
    std::string description() const;
    // Accepts optional "urn:" then "uuid:" prefixes (exact case), with every
    // "{", "}" and "-" removed; 32 hexadecimal digits must remain. Throws
    // AAFPropertyError invalidHex with the cleaned text otherwise.
    static AUID parse(std::string_view text);

    bool operator==(const AUID&) const = default;

private:
    [[noreturn]] static void throwBadLength(std::size_t got);
    static std::uint64_t readWord(const std::uint8_t* at) {
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i) word = (word << 8) | at[i];
        return word;
    }
};

} // namespace keelson

template <>
struct std::hash<keelson::AUID> {
    std::size_t operator()(const keelson::AUID& a) const noexcept {
        return std::hash<std::uint64_t>{}(a.lo ^ (a.hi * 0x9E3779B97F4A7C15ull + 0x7F4A7C15ull));
    }
};
