/*
 * Checks how values that carry their own type are decoded, and what error they give when too
 * short. indirect() assembles the stored bytes, and decodeAsType() runs them through a typedef
 * taken from the test registry. errorText() takes the same path for input that is expected to
 * fail, so the tests can compare the message.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/IndirectValue.h"
#include "Keelson/storage/TypedefRegistry.h"
#include "tests/Keelson/storage/TestDecodeContext.h"
#include "tests/support/PropertyStreamBuilder.h"

#include "tests/Keelson/storage/BuiltinTypedefs.h"
#include "tests/Keelson/storage/PropertyErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace keelson;
using testsupport::PropertyStreamBuilder;

namespace {

using Bytes = std::vector<std::uint8_t>;

using keelson::test::registry;

const char* kUInt32 = "01010300-0000-0000-060e-2b3401040101";
const char* kIndirect = "04100300-0000-0000-060e-2b3401040101";
const char* kOpaque = "04100400-0000-0000-060e-2b3401040101";

// Byte order, the actual type, then the payload.
Bytes indirect(const char* type, const Bytes& payload, std::uint8_t byteOrder = 0x4C) {
    Bytes out{byteOrder};
    const Bytes id = PropertyStreamBuilder::auidBytes(type);
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The lookup result is dereferenced unchecked, so pass only identifiers that the registry holds.
AAFValue decodeAsType(const char* typedefAUID, const Bytes& bytes) {
    return registry().find(AUID::parse(typedefAUID))->decode(bytes);
}

std::string errorText(const char* typedefAUID, const Bytes& bytes) {
    return keelson::test::errorText([&] { (void)decodeAsType(typedefAUID, bytes); });
}

} // namespace

TEST(IndirectValue, DecodesByTheCarriedType) {
    // Must stay an identifier the registry does not know, or the rows expecting a raw payload
    // would fail.
    const char* unknownType = "0a0b0c0d-0000-0000-060e-2b3401040101";
    struct Case {
        const char* what;
        const char* typedefAUID;
        Bytes bytes;
        AAFValue expected;
    };
    // With the other byte order the whole 21-byte value comes back raw, header included; with an
    // unknown type only the payload after the header does.
    const std::vector<Case> cases = {
        {"known type", kIndirect, indirect(kUInt32, {1, 0, 0, 0}),
         AAFValue::Indirect{AUID::parse(kUInt32), AAFValue(AAFValue::UInt32{1})}},
        {"unknown type keeps its payload raw", kIndirect, indirect(unknownType, {1, 2}),
         AAFValue::Indirect{AUID::parse(unknownType), AAFValue::raw({1, 2})}},
        {"empty payload of an unknown type", kIndirect, indirect(unknownType, {}),
         AAFValue::Indirect{AUID::parse(unknownType), AAFValue::raw({})}},
        {"other byte order stays raw", kIndirect, indirect(kUInt32, {1, 0, 0, 0}, 0x42),
         AAFValue::raw(indirect(kUInt32, {1, 0, 0, 0}, 0x42))},
        // aafIndirect was bound before it existed, so it cannot nest itself.
        {"indirect inside indirect", kIndirect, indirect(kIndirect, indirect(kUInt32, {2, 0, 0, 0})),
         AAFValue::Indirect{AUID::parse(kIndirect), AAFValue::raw(indirect(kUInt32, {2, 0, 0, 0}))}},
        {"indirect inside opaque", kOpaque, indirect(kIndirect, indirect(kUInt32, {2, 0, 0, 0})),
         AAFValue::Indirect{AUID::parse(kIndirect), AAFValue(AAFValue::Indirect{AUID::parse(kUInt32), AAFValue(AAFValue::UInt32{2})})}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeAsType(c.typedefAUID, c.bytes), c.expected) << c.what;
    }
}

TEST(IndirectValue, ShortValuesFail) {
    // 16 bytes is one short of the header, so the error names the outer typedef and not a carried
    // type.
    EXPECT_EQ(errorText(kIndirect, Bytes(16, 0x4C)), "aafIndirect: expected 17 bytes, got 16");
    EXPECT_EQ(errorText(kOpaque, {}), "aafOpaque: expected 17 bytes, got 0");
    // 17 bytes: the carried type's decoder sees an empty payload and rejects it.
    EXPECT_EQ(errorText(kIndirect, indirect(kUInt32, {})), "UInt32: expected 4 bytes, got 0");
}
