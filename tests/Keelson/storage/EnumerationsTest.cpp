/*
 * Pins down how enumeration properties turn into values, both the one-byte kind and the extensible
 * kind whose elements are AUIDs. Each table row goes through decodeAs, which picks the typedef by
 * its group, and is compared with a complete expected value. An element without a label is kept,
 * whereas a wrong length is an error.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/EnumTypedef.h"
#include "Keelson/storage/ExtEnumDecoder.h"
#include "Keelson/storage/TypedefRegistry.h"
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

} // namespace

TEST(Enumerations, LabelsKnownValuesAndKeepsOthers) {
    struct Case {
        const char* typedefGroup;
        std::uint8_t byte;
        const char* typeName;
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
    // Comparing the whole value ties the label to the type: 0x05 has to give VersionPrivateBuild
    // under ProductReleaseType but no label under EdgeType.
    for (const auto& c : cases) {
        EXPECT_EQ(decodeAs(c.typedefGroup, {c.byte}), AAFValue(AAFValue::EnumValue{c.typeName, c.label, c.byte}))
            << c.typeName << " " << int(c.byte);
    }
}

TEST(Enumerations, WrongLengthAndForeignBaseType) {
    for (std::size_t size : {std::size_t{0}, std::size_t{2}}) {
        // Parentheses build size bytes of value 1, so the two runs pass an empty buffer and {1,
        // 1}. The count in the message is the length received.
        EXPECT_EQ(errorText([&] { (void)decodeAs("02010107", Bytes(size, 1)); }),
                  "Enum(FadeType): expected 1 bytes, got " + std::to_string(size));
    }
    // An enumeration over another integer type is not interpreted.
    EnumTypedef wide{"Wide", AUID(), AUID::parse("01010200-0000-0000-060e-2b3401040101"), {{1, "One"}}};
    // The one-byte length rule does not apply here: three bytes come back unchanged, and the label
    // One is not used although the first byte is 1.
    EXPECT_EQ(EnumTypedef::decode(wide, Bytes{1, 0, 0}), AAFValue::raw({1, 0, 0}));
}

TEST(Enumerations, ExtensibleEnumerations) {
    const char* topLevel = "0d010102-0101-0700-060e-2b3404010101";
    const char* unknown = "01020304-0506-0708-090a-0b0c0d0e0f10";
    struct Case {
        const char* typedefGroup;
        const char* element;
        const char* typeName;
        std::optional<std::string> label;
    };
    const std::vector<Case> cases = {
        {"02020104", topLevel, "UsageType", "Usage_TopLevel"},
        {"02020104", unknown, "UsageType", std::nullopt},
        // Listed under UsageType, so no label as an OperationCategoryType.
        {"02020101", topLevel, "OperationCategoryType", std::nullopt},
        {"02020102", "04010101-010b-0000-060e-2b340401010d", "TransferCharacteristicType", "TransferCharacteristic_HLG_OETF"},
        {"02020106", "04010101-0206-0000-060e-2b340401010d", "CodingEquationsType", "CodingEquations_ITU2020_NCL"},
    };
    for (const auto& c : cases) {
        // The same text makes the input through auidBytes and the expected AUID through parse, so
        // a row holds only if the decoder reads the stored bytes back to the same identifier.
        EXPECT_EQ(decodeAs(c.typedefGroup, PropertyStreamBuilder::auidBytes(c.element)),
                  AAFValue(AAFValue::ExtEnum{c.typeName, c.label, AUID::parse(c.element)}))
            << c.typeName << " " << c.element;
    }
}
