/*
 * Converts identifiers between the two stored words, the 16 stored bytes and the text form. Text
 * shows the first three groups most significant byte first while storage has them reversed, so
 * description() and parse() apply the same swap and parse(description()) returns an equal value.
 */
#include "Keelson/storage/AUID.h"

#include <optional>

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/HexDigits.h"

namespace keelson {

void AUID::throwBadLength(std::size_t got) {
    throw AAFPropertyError::badLength(16, static_cast<std::int64_t>(got), "AUID");
}

std::array<std::uint8_t, 16> AUID::bytes() const {
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(lo >> (8 * i));
        out[8 + i] = static_cast<std::uint8_t>(hi >> (8 * i));
    }
    return out;
}

std::string AUID::description() const {
    const auto b = bytes();
    std::string text;
    text.reserve(36);
    auto put = [&](std::size_t i) { appendHexByte(text, b[i]); };
    // The test comes before the decrement, so the unsigned index visits 3, 2, 1, 0 and stops
    // without wrapping.
    for (std::size_t i = 4; i-- > 0;) put(i);
    text += '-';
    put(5);
    put(4);
    text += '-';
    put(7);
    put(6);
    text += '-';
    put(8);
    put(9);
    text += '-';
    for (std::size_t i = 10; i < 16; ++i) put(i);
    return text;
}

AUID AUID::parse(std::string_view text) {
    if (text.starts_with("urn:")) text.remove_prefix(4);
    if (text.starts_with("uuid:")) text.remove_prefix(5);
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        if (c != '{' && c != '}' && c != '-') cleaned.push_back(c);
    }
    // Exactly 32 characters keep the index 2 * i + 1 below within the string.
    if (cleaned.size() != 32) throw AAFPropertyError::invalidHex(cleaned);

    std::array<std::uint8_t, 16> t{};
    for (std::size_t i = 0; i < 16; ++i) {
        const auto high = hexDigitValue(cleaned[2 * i]);
        const auto low = hexDigitValue(cleaned[2 * i + 1]);
        if (!high || !low) throw AAFPropertyError::invalidHex(cleaned);
        t[i] = static_cast<std::uint8_t>((*high << 4) | *low);
    }
    // Text order to stored order: the group 0d010102 is read as 0D 01 01 02 and stored as 02 01 01
    // 0D.
    const std::array<std::uint8_t, 16> stored{t[3], t[2], t[1], t[0], t[5], t[4], t[7], t[6],
                                              t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15]};
    return AUID(std::span<const std::uint8_t>(stored));
}

} // namespace keelson
