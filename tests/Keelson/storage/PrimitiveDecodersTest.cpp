/*
 * Runs the fixed-size and string decoders on small hand-written byte sequences, through one table
 * of function pointers. A row holds either an expected value or the exact error text, and the loop
 * picks the check from which one is present.
 */
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/PrimitiveDecoders.h"
#include "tests/Keelson/storage/TestDecodeContext.h"

#include "tests/Keelson/storage/PropertyErrorText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace keelson;

namespace {

using Bytes = std::vector<std::uint8_t>;

using keelson::test::errorText;

} // namespace

TEST(PrimitiveDecoders, DecodeExactSizesAndRejectOthers) {
    using Decoder = AAFValue (*)(std::span<const std::uint8_t>);
    struct Case {
        const char* name;
        Decoder decoder;
        Bytes bytes;
        std::optional<AAFValue> expected; // absent: the call must throw `error`
        std::string error;
    };
    // Multi-byte values are little-endian: {0xFE, 0xFF} reads as 0xFFFE, which is -2 as a signed
    // 16-bit number. Any non-zero byte is a true Bool, and a Rational keeps a zero denominator as
    // it is. ISO7 text ends at the first NUL, while one byte above 0x7F empties the whole string.
    const std::vector<Case> cases = {
        {"UInt8", decodeUInt8, {0xFE}, AAFValue::UInt8{0xFE}, ""},
        {"Bool non-zero", decodeBool, {0x02}, AAFValue::Bool{true}, ""},
        {"Bool zero", decodeBool, {0x00}, AAFValue::Bool{false}, ""},
        {"Int16 negative", decodeInt16, {0xFE, 0xFF}, AAFValue::Int16{-2}, ""},
        {"UInt16", decodeUInt16, {0x41, 0x00}, AAFValue::UInt16{65}, ""},
        {"VersionType", decodeVersionType, {0x01, 0x02}, AAFValue::VersionType{1, 2}, ""},
        {"Rational", decodeRational, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, AAFValue::Rational{-1, 0}, ""},
        {"UInt8Array8", decodeUInt8Array8, Bytes(8, 7), AAFValue::ByteArray{Bytes(8, 7)}, ""},
        {"ISO7 stops at NUL", decodeISO7String, {0x41, 0x42, 0x00, 0x43}, AAFValue::Utf16String{"AB"}, ""},
        {"ISO7 rejects non-ASCII", decodeISO7String, {0x41, 0xC3, 0xA9}, AAFValue::Utf16String{""}, ""},
        {"UTF-16 empty", decodeUTF16String, {}, AAFValue::Utf16String{""}, ""},
        {"UInt8 too long", decodeUInt8, {1, 2}, std::nullopt, "UInt8: expected 1 bytes, got 2"},
        {"Bool empty", decodeBool, {}, std::nullopt, "Bool: expected 1 bytes, got 0"},
        {"Rational short", decodeRational, Bytes(7, 0), std::nullopt, "Rational: expected 8 bytes, got 7"},
        {"UInt8Array12 short", decodeUInt8Array12, Bytes(11, 0), std::nullopt, "UInt8Array12: expected 12 bytes, got 11"},
        {"VersionType long", decodeVersionType, Bytes(3, 0), std::nullopt, "VersionType: expected 2 bytes, got 3"},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(c.decoder(c.bytes), *c.expected) << c.name;
        } else {
            // errorText returns an empty string when nothing is thrown, and these rows all hold a
            // text, so a decoder that accepts a wrong length fails here as well.
            EXPECT_EQ(errorText([&] { c.decoder(c.bytes); }), c.error) << c.name;
        }
    }
}
