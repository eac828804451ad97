/*
 * Turns the stored bytes of one property value into an AAFValue. The fixed-size kinds and UTF-16
 * text are thin wrappers over decodeInline, so a call through a decoder pointer and an in-line
 * decode by kind share the same length checks and byte handling. inlineDecodeOf links the two
 * routes by mapping a wrapper's address to its kind. Byte arrays, ISO7 text and data stream names
 * are decoded here directly and have no kind.
 */
#include "Keelson/storage/PrimitiveDecoders.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/MobID.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace keelson {

namespace {

// decodeInline hands over a temporary payload, so it can be moved into the value. Passing `none`
// would read the bytes as UTF-16 text, so each wrapper names a real kind.
AAFValue decodePrimitiveValue(InlineDecode kind, std::span<const std::uint8_t> bytes) {
    return decodeInline(kind, bytes, [](auto&& payload) { return AAFValue(std::move(payload)); });
}

} // namespace

// Lives outside the header so that the inlined length check stays a compare and a call.
void throwBadLength(std::size_t expected, std::size_t got, const char* kind) {
    throw AAFPropertyError::badLength(static_cast<std::int64_t>(expected), static_cast<std::int64_t>(got), kind);
}

AAFValue decodeUInt8(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::uint8, bytes); }
AAFValue decodeBool(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::boolean, bytes); }
AAFValue decodeInt16(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::int16, bytes); }
AAFValue decodeUInt16(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::uint16, bytes); }
AAFValue decodeUInt32(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::uint32, bytes); }
AAFValue decodeUInt64(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::uint64, bytes); }
// The byte 0xFE becomes the int16 value -2.
AAFValue decodeInt8(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::int8, bytes); }
AAFValue decodeInt32(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::int32, bytes); }
AAFValue decodeInt64(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::int64, bytes); }
AAFValue decodeVersionType(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::versionType, bytes); }
// Numerator first: 19 00 00 00 01 00 00 00 gives 25 over 1.
AAFValue decodeRational(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::rational, bytes); }
AAFValue decodeAUID(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::auid, bytes); }
AAFValue decodeMobIDType(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::mobID, bytes); }
AAFValue decodeUTF16String(std::span<const std::uint8_t> bytes) { return decodePrimitiveValue(InlineDecode::utf16String, bytes); }

InlineDecode inlineDecodeOf(AAFValue (*decoder)(std::span<const std::uint8_t>)) {
    using Decoder = AAFValue (*)(std::span<const std::uint8_t>);
    // Each row must pair a wrapper with the very kind that wrapper passes on, or the in-line route
    // would decode differently from the pointer.
    static constexpr std::pair<Decoder, InlineDecode> kinds[] = {
        {decodeUInt8, InlineDecode::uint8},       {decodeBool, InlineDecode::boolean},
        {decodeInt8, InlineDecode::int8},         {decodeInt16, InlineDecode::int16},
        {decodeUInt16, InlineDecode::uint16},     {decodeInt32, InlineDecode::int32},
        {decodeUInt32, InlineDecode::uint32},     {decodeInt64, InlineDecode::int64},
        {decodeUInt64, InlineDecode::uint64},     {decodeVersionType, InlineDecode::versionType},
        {decodeRational, InlineDecode::rational}, {decodeAUID, InlineDecode::auid},
        {decodeMobIDType, InlineDecode::mobID},   {decodeUTF16String, InlineDecode::utf16String},
    };
    for (const auto& [known, kind] : kinds) {
        if (decoder == known) return kind;
    }
    // decodeUInt8Array12, decodeISO7String and the other decoders without a row end here, as does
    // a null pointer. The caller then has to call the decoder itself.
    return InlineDecode::none;
}

AAFValue decodeUInt8Array12(std::span<const std::uint8_t> bytes) {
    requirePrimitiveLength(bytes, 12, "UInt8Array12");
    return AAFValue::ByteArray{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

AAFValue decodeUInt8Array8(std::span<const std::uint8_t> bytes) {
    requirePrimitiveLength(bytes, 8, "UInt8Array8");
    return AAFValue::ByteArray{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

AAFValue decodeISO7String(std::span<const std::uint8_t> bytes) {
    // Without a zero byte the whole input is the text.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::string text;
    text.reserve(static_cast<std::size_t>(end - bytes.begin()));
    for (auto it = bytes.begin(); it != end; ++it) {
        // One high byte discards the characters gathered so far, but bytes after the zero are not
        // looked at: 41 00 FF gives "A", 41 FF 00 gives the empty text.
        if (*it > 0x7F) {
            return AAFValue::Utf16String{};
        }
        text.push_back(static_cast<char>(*it));
    }
    return AAFValue::Utf16String{std::move(text)};
}

AAFValue decodeDataStreamValue(std::span<const std::uint8_t> bytes) {
    // Must come first, since subspan(1) of an empty span is undefined. A single byte passes and
    // leaves no name bytes.
    if (bytes.empty()) {
        return AAFValue::Raw{};
    }
    return AAFValue::DataStream{decodeUTF16LE(bytes.subspan(1))};
}

} // namespace keelson
