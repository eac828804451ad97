/*
 * Keeps the 32 stored bytes of a mob id and turns them into text. One digit writer serves both
 * description() and canonicalHex(), taking its byte order from the bytes themselves, so the two
 * forms always show the same digits. canonicalMobIDHex brings id text to that same 64-digit form
 * without building a MobID, so ids from text and from storage can be compared as strings.
 */
#include "Keelson/storage/MobID.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "Keelson/storage/AAFPropertyError.h"

namespace keelson {

MobID::MobID(std::span<const std::uint8_t> bytes) {
    // The copy below has no bound of its own, so a longer span would run past the 32-byte array.
    if (bytes.size() != 32) {
        throw AAFPropertyError::badLength(32, static_cast<std::int64_t>(bytes.size()), "MobID");
    }
    std::copy(bytes.begin(), bytes.end(), bytesLE_.begin());
}

namespace {

constexpr std::string_view umidPrefix = "urn:smpte:umid:";
constexpr char lowerDigits[] = "0123456789abcdef";

// The bytes in the order the text form shows them.
const std::uint8_t* displayOrder(const std::array<std::uint8_t, 32>& b) {
    // A material number that is itself a SMPTE label (06 0e 2b 34 7f 7f) is
    // shown label-first.
    const bool labelForm = b[11] == 0x00 && b[24] == 0x06 && b[25] == 0x0e && b[26] == 0x2b &&
                           b[27] == 0x34 && b[28] == 0x7f && b[29] == 0x7f;
    // Entry i is the index of the stored byte shown at place i. Bytes 16 to 23 hold little-endian
    // fields of 4, 2 and 2 bytes, so each is reversed: stored 78 56 34 12 shows as 12345678.
    static constexpr std::uint8_t plainOrder[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                    19, 18, 17, 16, 21, 20, 23, 22, 24, 25, 26, 27, 28, 29, 30, 31};
    // Same field reversal, but the last eight stored bytes move in front, so the second half of
    // the digits starts with 060e2b34.
    static constexpr std::uint8_t labelOrder[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                    24, 25, 26, 27, 28, 29, 30, 31, 19, 18, 17, 16, 21, 20, 23, 22};
    return labelForm ? labelOrder : plainOrder;
}

} // namespace

std::string MobID::description() const {
    // Built for every mob reference the walker meets: the canonical digits,
    // in groups of eight separated by dots, into one reserved string.
    char hex[64];
    // No terminator is written, so the groups below are appended by length.
    writeCanonicalHex(hex);
    std::string text;
    // Seven dots separate the eight groups; with the 15-character prefix that makes 86.
    text.reserve(umidPrefix.size() + 64 + 7);
    text.append(umidPrefix);
    for (std::size_t i = 0; i < 64; i += 8) {
        if (i != 0) text.push_back('.');
        text.append(hex + i, 8);
    }
    return text;
}

// The caller must provide room for 64 characters.
void MobID::writeCanonicalHex(char* out) const {
    const std::uint8_t* order = displayOrder(bytesLE_);
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint8_t byte = bytesLE_[order[i]];
        *out++ = lowerDigits[byte >> 4];
        *out++ = lowerDigits[byte & 0x0F];
    }
}

std::string MobID::canonicalHex() const {
    std::string hex(64, '\0');
    writeCanonicalHex(hex.data());
    return hex;
}

std::optional<std::string> canonicalMobIDHex(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    // Only the text is lowered, so a prefix passed here must already be in lower case.
    auto startsWithNoCase = [](std::string_view s, std::string_view prefix) {
        if (s.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = s[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    // The short "urn:smpte:" has to come last: tried first, it would leave "umid:" behind, and its
    // d would count as a hexadecimal digit.
    for (std::string_view prefix : {"urn:smpte:umid:", "urn:x-aaf:mobid:", "urn:smpte:"}) {
        if (startsWithNoCase(rest, prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }

    char hex[64];
    std::size_t count = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        // Both characters are passed over, or the 0 would be counted as a digit: "0x2b" yields 2b.
        if (c == '0' && i + 1 < rest.size() && (rest[i + 1] == 'x' || rest[i + 1] == 'X')) {
            ++i;
            continue;
        }
        char digit;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            digit = c;
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<char>(c - 'A' + 'a');
        } else {
            continue;
        }
        // Tested before the store, which keeps the write inside the buffer.
        if (count == 64) return std::nullopt; // more than 64 digits
        hex[count++] = digit;
    }
    // Too few digits, as in an empty text, also give none.
    if (count != 64) return std::nullopt;
    return std::string(hex, count);
}

} // namespace keelson
