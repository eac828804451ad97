/*
 * Checks how a one-byte enumeration property is decoded into a type name, an optional label and
 * the raw byte. The first test runs a table of typedef groups and bytes through decodeAs. The
 * second covers a wrong byte count, which raises an error, and an enumeration over a base type
 * that is not interpreted, which yields the raw bytes.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/EnumTypedef.h"
#include "Keelson/storage/TypedefRegistry.h"
#include "tests/Keelson/storage/TestDecodeContext.h"

#include "tests/Keelson/storage/BuiltinTypedefs.h"
#include "tests/Keelson/storage/PropertyErrorText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace keelson;

namespace {

using Bytes = std::vector<std::uint8_t>;

using keelson::test::registry;
using keelson::test::decodeAs;
using keelson::test::errorText;

} // namespace

TEST(EnumTypedef, LabelsKnownValuesAndKeepsOthers) {
    struct Case {
        const char* typedefGroup;
        std::uint8_t byte;
        const char* typeName;
        // Empty when the typedef lists no name for the byte. The number must still come back, so
        // 0x05 as an EdgeType decodes to no label plus 5.
        std::optional<std::string> label;
    };
    const std::vector<Case> cases = {
        {"02010107", 0x01, "FadeType", "FadeLinearAmp"},
        {"0201010c", 0x05, "EdgeType", std::nullopt},        // EdgeType skips 4-7
        {"0201010c", 0x08, "EdgeType", "EtHeaderSize"},
        {"02010105", 0xFF, "ColorSitingType", "UnknownSiting"},
        {"0201010e", 0x52, "RGBAComponentKind", "CompRed"},
        {"0201010e", 0xDA, "RGBAComponentKind", "CompColorZ"},
        {"02010101", 0x05, "ProductReleaseType", "VersionPrivateBuild"},
        {"0201012d", 0x03, "MPEG4VisualCodedContentType", "MPEG4VisualCodedContent_Mixed"},
    };
    for (const auto& c : cases) {
        // The byte is printed through int because a uint8_t streams as a character: 0x52 would
        // show as R instead of 82.
        EXPECT_EQ(decodeAs(c.typedefGroup, {c.byte}), AAFValue(AAFValue::EnumValue{c.typeName, c.label, c.byte}))
            << c.typeName << " " << int(c.byte);
    }
}

TEST(EnumTypedef, WrongLengthAndForeignBaseType) {
    for (std::size_t size : {std::size_t{0}, std::size_t{2}}) {
        EXPECT_EQ(errorText([&] { (void)decodeAs("02010107", Bytes(size, 1)); }),
                  "Enum(FadeType): expected 1 bytes, got " + std::to_string(size));
    }
    // An enumeration over another integer type is not interpreted.
    EnumTypedef wide{"Wide", AUID(), AUID::parse("01010200-0000-0000-060e-2b3401040101"), {{1, "One"}}};
    EXPECT_EQ(EnumTypedef::decode(wide, Bytes{1, 0, 0}), AAFValue::raw({1, 0, 0}));
}
