#include "Keelson/storage/MobID.h"

#include <algorithm>
#include <initializer_list>

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/HexDigits.h"

namespace keelson {

MobID::MobID(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 32) {
        throw AAFPropertyError::badLength(32, static_cast<std::int64_t>(bytes.size()), "MobID");
    }
    std::copy(bytes.begin(), bytes.end(), bytesLE_.begin());
}

std::string MobID::description() const {
    const auto& b = bytesLE_;
    std::string text = "urn:smpte:umid:";
    text.reserve(86);
    auto group = [&](std::initializer_list<std::size_t> indices) {
        if (text.size() > 15) text += '.';
        for (std::size_t i : indices) appendHexByte(text, b[i]);
    };
    group({0, 1, 2, 3});
    group({4, 5, 6, 7});
    group({8, 9, 10, 11});
    group({12, 13, 14, 15});

    // A material number that is itself a SMPTE label (06 0e 2b 34 7f 7f) is
    // shown label-first.
    const bool labelForm = b[11] == 0x00 && b[24] == 0x06 && b[25] == 0x0e && b[26] == 0x2b &&
                           b[27] == 0x34 && b[28] == 0x7f && b[29] == 0x7f;
    if (labelForm) {
        group({24, 25, 26, 27});
        group({28, 29, 30, 31});
        group({19, 18, 17, 16});
        group({21, 20, 23, 22});
    } else {
        group({19, 18, 17, 16});
        group({21, 20, 23, 22});
        group({24, 25, 26, 27});
        group({28, 29, 30, 31});
    }
    return text;
}

std::optional<std::string> canonicalMobIDHex(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    auto startsWithNoCase = [](std::string_view s, std::string_view prefix) {
        if (s.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = s[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    for (std::string_view prefix : {"urn:smpte:umid:", "urn:x-aaf:mobid:", "urn:smpte:"}) {
        if (startsWithNoCase(rest, prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }

    std::string hex;
    hex.reserve(64);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '0' && i + 1 < rest.size() && (rest[i + 1] == 'x' || rest[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            hex.push_back(c);
        } else if (c >= 'A' && c <= 'F') {
            hex.push_back(static_cast<char>(c - 'A' + 'a'));
        }
        if (hex.size() > 64) return std::nullopt;
    }
    if (hex.size() != 64) return std::nullopt;
    return hex;
}

} // namespace keelson
