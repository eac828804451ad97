/*
 * Checks how identification data becomes a raw property stream, from single fields up to the
 * whole. Timestamp and integer encoding are pinned to literal bytes first; the stream test then
 * reuses the timestamp encoder to build its expected values, so it relies on those literals being
 * right. The last test covers rejection of identifiers of the wrong length.
 */
#include "KeelsonWrite/IdentificationProperties.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/SourceStructureFailure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using keelsonwrite::CFBWriteError;
using keelsonwrite::IdentificationTimestamp;
using keelsonwrite::RawProperty;
using keelsonwrite::RawPropertyStream;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(IdentificationProperties, TimestampEncodesAsEightBytes)
{
    const IdentificationTimestamp ts{2026, 3, 4, 5, 6, 7, 0};
    // The year takes two bytes, low byte first: 2026 is 0x07EA, giving EA 07. The six remaining
    // fields take one byte each, which makes eight.
    EXPECT_EQ(ts.encoded(), (Bytes{0xEA, 0x07, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(keelsonwrite::littleEndianBytes(0x0102030405060708ull), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(IdentificationProperties, SevenPropertiesInOrder)
{
    Bytes productID(16), generation(16);
    for (std::size_t i = 0; i < 16; ++i) {
        productID[i] = static_cast<std::uint8_t>(i);
        // Runs from 0xF0 to 0xFF, sharing no value with productID, so swapping the two identifiers
        // would fail the comparison.
        generation[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    const keelsonwrite::AAFWriteIdentification ident{"Co", "Prod", "1.2", productID};
    const IdentificationTimestamp ts{2026, 12, 12, 17, 44, 0, 0};
    const RawPropertyStream stream = keelsonwrite::makeIdentificationProperties(ident, ts, "Keelson (Linux 6.1)", generation);
    EXPECT_EQ(stream.byteOrder, 0x4C);
    EXPECT_EQ(stream.version, 0x20);
    // Vector equality is positional, so the order of these entries is checked as well as their
    // contents.
    const std::vector<RawProperty> expected = {
        {0x3C01, 0x82, keelsonwrite::encodeUTF16String("Co")},
        {0x3C02, 0x82, keelsonwrite::encodeUTF16String("Prod")},
        {0x3C04, 0x82, keelsonwrite::encodeUTF16String("1.2")},
        {0x3C05, 0x82, productID},
        {0x3C06, 0x82, ts.encoded()},
        {0x3C08, 0x82, keelsonwrite::encodeUTF16String("Keelson (Linux 6.1)")},
        {0x3C09, 0x82, generation},
    };
    EXPECT_EQ(stream.properties, expected);
    EXPECT_EQ(RawPropertyStream::parse(stream.serialize()), stream);
}

TEST(IdentificationProperties, WrongAUIDLengthsFailProductIDFirst)
{
    const IdentificationTimestamp ts{};
    struct Case {
        std::size_t productID, generation;
        std::string text;
    };
    // Both lengths are wrong in the first case, and the expected text shows ProductID is reported
    // first. The second has a valid ProductID, so the generation check is reached.
    for (const Case& c : std::vector<Case>{{15, 3, "ProductID must be 16 bytes, got 15"},
                                           {16, 0, "GenerationAUID must be 16 bytes, got 0"}}) {
        const keelsonwrite::AAFWriteIdentification ident{"", "", "", Bytes(c.productID)};
        try {
            keelsonwrite::makeIdentificationProperties(ident, ts, "", Bytes(c.generation));
            // Reached only when nothing was thrown; it records a failure without ending the loop.
            ADD_FAILURE() << c.text;
        } catch (const CFBWriteError& e) {
            EXPECT_EQ(e.kind(), CFBWriteError::Kind::invalidArgument);
            EXPECT_EQ(e.text(), c.text);
        }
    }
}

} // namespace
