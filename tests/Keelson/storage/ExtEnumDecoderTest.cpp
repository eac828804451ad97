/*
 * Checks that an extensible enumeration element, stored as the bytes of an AUID, decodes to its
 * type name, its identifier and a label if that type lists one. Each row pairs a typedef group
 * with an element, and decodeAs brings the two together.
 */
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/ExtEnumDecoder.h"
#include "tests/Keelson/storage/TestDecodeContext.h"
#include "tests/support/PropertyStreamBuilder.h"

#include "tests/Keelson/storage/BuiltinTypedefs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace keelson;
using testsupport::PropertyStreamBuilder;

namespace {

using keelson::test::decodeAs;

} // namespace

TEST(ExtEnumDecoder, ExtensibleEnumerations) {
    const char* topLevel = "0d010102-0101-0700-060e-2b3404010101";
    const char* unknown = "01020304-0506-0708-090a-0b0c0d0e0f10";
    struct Case {
        const char* typedefGroup;
        const char* element;
        const char* typeName;
        std::optional<std::string> label;
    };
    // The topLevel element is decoded under two types and gets a label in just one, so labels must
    // be looked up per type and not by AUID alone.
    const std::vector<Case> cases = {
        {"02020104", topLevel, "UsageType", "Usage_TopLevel"},
        {"02020104", unknown, "UsageType", std::nullopt},
        // Listed under UsageType, so no label as an OperationCategoryType.
        {"02020101", topLevel, "OperationCategoryType", std::nullopt},
        {"02020102", "04010101-010b-0000-060e-2b340401010d", "TransferCharacteristicType", "TransferCharacteristic_HLG_OETF"},
        {"02020106", "04010101-0206-0000-060e-2b340401010d", "CodingEquationsType", "CodingEquations_ITU2020_NCL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeAs(c.typedefGroup, PropertyStreamBuilder::auidBytes(c.element)),
                  AAFValue(AAFValue::ExtEnum{c.typeName, c.label, AUID::parse(c.element)}))
            << c.typeName << " " << c.element;
    }
}
