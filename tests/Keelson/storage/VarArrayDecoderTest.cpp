/*
 * Feeds raw property bytes to the array and weak-reference decoders and compares the AAFValue that
 * comes back. Built-in arrays go through decodeAs with a typedef group, while the element rules
 * call VarArrayDecoder::decode directly with an element id and an ElementEntry, so they need no
 * named array typedef. Input that is merely odd is expected to lose its incomplete tail or come
 * back as raw bytes; input that is refused is checked through errorText, which yields the message
 * to compare.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/TypedefRegistry.h"
#include "Keelson/storage/VarArrayDecoder.h"
#include "tests/Keelson/storage/TestDecodeContext.h"
#include "tests/support/PropertyStreamBuilder.h"

#include "tests/Keelson/storage/BuiltinTypedefs.h"
#include "tests/Keelson/storage/PropertyErrorText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace keelson;
using testsupport::PropertyStreamBuilder;

namespace {

using Bytes = std::vector<std::uint8_t>;

using keelson::test::registry;
using keelson::test::decodeAs;
using keelson::test::errorText;

// The first argument is taken by value, so concat(id, id) appends the untouched original to a copy
// and never inserts a vector into itself.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(VarArrayDecoder, BuiltinArrays) {
    // Both the input bytes and the expected AUID are built from this one text, so a mismatch
    // points to the decoding.
    const char* idText = "0d010102-0101-0100-060e-2b3404010101";
    const Bytes id = PropertyStreamBuilder::auidBytes(idText);
    const AUID auid = AUID::parse(idText);
    struct Case {
        const char* what;
        const char* typedefGroup;
        Bytes bytes;
        AAFValue expected;
    };
    // Strings are 16-bit little-endian units closed by a zero unit: 41 00 00 00 gives "A", and
    // four zero bytes give two empty strings. Fixed-size elements take whole multiples only, so 9
    // bytes hold two uint32 values and 20 bytes hold one UUID. Enum arrays read one byte per
    // element; a value without a name, such as 7, keeps its number and has no name.
    const std::vector<Case> cases = {
        {"two strings", "04010500", {0x41, 0, 0, 0, 0x42, 0, 0, 0}, AAFValue::StringArray{{"A", "B"}}},
        {"unterminated tail dropped", "04010500", {0x41, 0, 0, 0, 0x42, 0}, AAFValue::StringArray{{"A"}}},
        {"two empty strings", "04010500", {0, 0, 0, 0}, AAFValue::StringArray{{"", ""}}},
        {"no strings", "04010500", {}, AAFValue::StringArray{}},
        {"two AUIDs", "04010600", concat(id, id), AAFValue::AuidArray{{auid, auid}}},
        {"int64 remainder ignored", "04010400", concat(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 2, 3, 4}),
         AAFValue::Int64Array{{-1}}},
        {"int32 kept as unsigned", "04010300", {0xFF, 0xFF, 0xFF, 0xFF}, AAFValue::UInt32Array{{0xFFFFFFFFu}}},
        {"uint32 list", "04010900", {1, 0, 0, 0, 2, 0, 0, 0, 9}, AAFValue::UInt32Array{{1, 2}}},
        {"position array is bytes", "04010700", Bytes(16, 5), AAFValue::ByteArray{Bytes(16, 5)}},
        {"data value is bytes", "04100100", {9, 8}, AAFValue::ByteArray{{9, 8}}},
        {"channel status modes", "04010a00", {0x01, 0x07},
         AAFValue::Array{"aafChannelStatusModeArray",
                         {AAFValue::EnumValue{"ChannelStatusModeType", "ChannelStatusMode_Minimum", 1},
                          AAFValue::EnumValue{"ChannelStatusModeType", std::nullopt, 7}}}},
        {"user data modes", "04010b00", {0x0F},
         AAFValue::Array{"aafUserDataModeArray", {AAFValue::EnumValue{"UserDataModeType", "UserDataMode_Reserved9", 15}}}},
        {"UUID array by element size", "04011500", concat(id, {1, 2, 3, 4}),
         AAFValue::Array{"aafUUIDArray", {AAFValue::Auid{auid}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeAs(c.typedefGroup, c.bytes), c.expected) << c.what;
    }
    // This array refuses a remainder instead of dropping it: 33 bytes are two AUIDs and one byte
    // more. The message gives -1 as the expected length.
    EXPECT_EQ(errorText([&] { decodeAs("04010600", Bytes(33, 0)); }), "aafAUIDArray: expected -1 bytes, got 33");
}

TEST(VarArrayDecoder, ElementRulesByTypedef) {
    // A reference to the function itself, so ids(text) parses an element id.
    const auto& ids = AUID::parse;
    struct Case {
        const char* what;
        const char* element;
        // Holds an optional element size and a function that decodes one element; {} leaves both
        // at their defaults.
        VarArrayDecoder::ElementEntry entry;
        Bytes bytes;
        AAFValue expected;
    };
    // Widening depends on the element id: FF FF as int16 becomes 65535, with the odd third byte
    // dropped, while FF as int8 becomes 0xFFFFFFFF. In the last row the function would return
    // true, so a raw result shows that without a size it has no effect.
    const std::vector<Case> cases = {
        {"int16 zero-extended", "01010600-0000-0000-060e-2b3401040101", {}, {0xFF, 0xFF, 1}, AAFValue::UInt32Array{{0xFFFF}}},
        {"int8 sign-extended", "01010500-0000-0000-060e-2b3401040101", {}, {0xFF, 0x01}, AAFValue::UInt32Array{{0xFFFFFFFFu, 1}}},
        {"uint64 shares the int64 case", "01010400-0000-0000-060e-2b3401040101", {}, Bytes(8, 0), AAFValue::Int64Array{{0}}},
        {"unknown element stays raw", "0a0b0c0d-0000-0000-060e-2b3401040101", {}, {1, 2}, AAFValue::raw({1, 2})},
        {"element without size stays raw", "0a0b0c0d-0000-0000-060e-2b3401040101",
         {std::nullopt, [](std::span<const std::uint8_t>) { return AAFValue(AAFValue::Bool{true}); }}, {1, 2},
         AAFValue::raw({1, 2})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VarArrayDecoder::decode(c.bytes, "T", ids(c.element), c.entry), c.expected) << c.what;
    }
    // A failing element ends the array with its failure.
    const VarArrayDecoder::ElementEntry rejecting{2, [](std::span<const std::uint8_t> b) -> AAFValue {
        // Reports the length it was handed, so the message reveals that the function receives a
        // 2-byte slice and not the whole 4-byte array.
        throw AAFPropertyError::badLength(2, static_cast<std::int64_t>(b.size()), "Elem");
    }};
    // The element's own message comes out unchanged, without the array name "T" and without
    // falling back to raw bytes.
    EXPECT_EQ(errorText([&] { VarArrayDecoder::decode(Bytes(4, 0), "T", ids("0a0b0c0d-0000-0000-060e-2b3401040101"), rejecting); }),
              "Elem: expected 2 bytes, got 2");
}

TEST(VarArrayDecoder, WeakReferences) {
    const Bytes auidKey = PropertyStreamBuilder::auidBytes("0d010102-0101-0100-060e-2b3404010101");
    // Only the last byte is set, so a key cut short or compared in part would not match.
    Bytes mobKey(32, 0);
    mobKey[31] = 7;

    // The key's length selects its type: 16 bytes make an AUID, 32 a mob ID. Decoding leaves the
    // resolved path empty.
    EXPECT_EQ(decodeWeakRef(PropertyStreamBuilder::weakRef(3, 0x0005, auidKey)),
              AAFValue(AAFValue::WeakRef{WeakRefKey{3, 0x0005, WeakRefKey::Key::auid(AUID(auidKey)), std::nullopt}}));
    // The byte after the key is ignored.
    const AAFValue mob = decodeWeakRef(concat(PropertyStreamBuilder::weakRef(1, 0x4401, mobKey), {0xAA}));
    // Must stop the test on failure, because the next lines dereference the result of get.
    ASSERT_TRUE(mob.is<AAFValue::WeakRef>());
    EXPECT_EQ(mob.get<AAFValue::WeakRef>()->key.key, WeakRefKey::Key::mobID(MobID(mobKey)));
    EXPECT_FALSE(mob.get<AAFValue::WeakRef>()->key.resolvedPath.has_value());

    // Key size 8 is not a known key: the value stays raw.
    const Bytes oddKey = PropertyStreamBuilder::weakRef(0, 0, Bytes(8, 1));
    EXPECT_EQ(decodeWeakRef(oddKey), AAFValue::raw(oddKey));

    // A reference starts with 5 bytes that come before the key, so 4 bytes fail before a key size
    // matters.
    EXPECT_EQ(errorText([] { decodeWeakRef(Bytes(4, 0)); }), "WeakRef: expected 5 bytes, got 4");
    // Those 5 bytes plus a 16-byte key make 21; dropping one leaves 20, and the message then
    // counts the whole reference, not just the key.
    Bytes shortKey = PropertyStreamBuilder::weakRef(0, 0, auidKey);
    shortKey.pop_back();
    EXPECT_EQ(errorText([&] { decodeWeakRef(shortKey); }), "WeakRef: expected 21 bytes, got 20");
}
