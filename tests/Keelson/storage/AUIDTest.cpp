/*
 * Checks the three shapes of an AUID, namely 16 stored bytes, a pair of integers and hyphenated
 * text, and the conversions between them. Construction from bytes fails with badLength unless it
 * gets exactly 16, while parsing first cleans the text and then fails with invalidHex if the rest
 * is not a full identifier. Most cases share one stored value and its text, so a byte-order
 * mistake shows up in several tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/AUID.h"

namespace {

using namespace keelson;
using Bytes = std::vector<std::uint8_t>;

const Bytes kStored{0x02, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x01, 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01};
const std::string kText = "0d010102-0101-0100-060e-2b3404010101";

TEST(AUID, StoredBytesAndTextForm) {
    const AUID a(kStored);
    const auto bytes = a.bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), kStored);
    // The first eight stored bytes, 02 01 01 0d 01 01 00 01, read as one little-endian integer.
    EXPECT_EQ(a.lo, 0x010001010d010102ull);
    // The first three groups are byte-swapped, so 02 01 01 0d prints as 0d010102, while the last
    // eight bytes print in stored order.
    EXPECT_EQ(a.description(), kText);
    EXPECT_EQ(AUID::parse(a.description()), a);
}

TEST(AUID, InitReadsASliceFromItsOwnStartAndChecksLength) {
    Bytes larger(40, 0xAA);
    // The 0xAA filler around the slice would appear in the text if the reader started anywhere but
    // at byte 7.
    std::copy(kStored.begin(), kStored.end(), larger.begin() + 7);
    EXPECT_EQ(AUID(std::span<const std::uint8_t>(larger).subspan(7, 16)).description(), kText);

    for (std::size_t length : {0u, 15u, 17u}) {
        try {
            AUID(std::span<const std::uint8_t>(larger).first(length));
            FAIL() << "no error for length " << length;
        } catch (const AAFPropertyError& e) {
            ASSERT_EQ(e.kind(), AAFPropertyError::Kind::badLength);
            EXPECT_EQ(e.description(), "AUID: expected 16 bytes, got " + std::to_string(length));
        }
    }
}

TEST(AUID, ParseAcceptedForms) {
    const AUID expected(kStored);
    // Hyphens and braces are dropped wherever they stand, even inside a group, and hex digits may
    // be in either case.
    const std::vector<std::string> texts{
        kText,
        "urn:uuid:0d010102-0101-0100-060e-2b3404010101",
        "uuid:0d010102-0101-0100-060e-2b3404010101",
        "urn:0d010102-0101-0100-060e-2b3404010101",
        "{0d010102-0101-0100-060e-2b3404010101}",
        "0D010102-0101-0100-060E-2B3404010101",
        "0d-010102-0101-0100-060e-2b3404010101",
        "0d0101020101010006{0e2b34}04010101",
    };
    for (const auto& text : texts) {
        try {
            EXPECT_EQ(AUID::parse(text), expected) << text;
        } catch (const AAFPropertyError& e) {
            ADD_FAILURE() << text << ": " << e.description();
        }
    }
}

TEST(AUID, ParseRejectsWithTheCleanedText) {
    struct Row {
        std::string text;
        std::string cleaned;
    };
    // The error quotes the text after cleaning. Prefixes are matched in lower case, so "URN:UUID:"
    // stays in; the next rows leave 31 digits, 33 digits and a non-hex letter.
    const std::vector<Row> rows{
        {"URN:UUID:0d010102-0101-0100-060e-2b3404010101", "URN:UUID:0d0101020101010006" "0e2b3404010101"},
        {"0d010102-0101-0100-060e-2b340401010", "0d0101020101010006" "0e2b340401010"},
        {"{0d010102-0101-0100-060e-2b34040101010}", "0d0101020101010006" "0e2b34040101010"},
        {"urn:uuid:0d010102-0101-0100-060e-2b340401010g", "0d0101020101010006" "0e2b340401010g"},
        {"", ""},
    };
    for (const auto& row : rows) {
        try {
            AUID::parse(row.text);
            ADD_FAILURE() << "accepted " << row.text;
        } catch (const AAFPropertyError& e) {
            EXPECT_EQ(e.kind(), AAFPropertyError::Kind::invalidHex) << row.text;
            EXPECT_EQ(e.description(), "invalid AUID hex: " + row.cleaned) << row.text;
        }
    }
}

TEST(AUID, EqualityAndHashFollowTheStoredBytes) {
    Bytes other = kStored;
    // Byte 15 lies outside the half held in lo, so equality must look at both halves.
    other[15] = 0x02;
    const std::unordered_set<AUID> set{AUID(kStored), AUID(kStored), AUID(other)};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(AUID(kStored), AUID(other));
    EXPECT_EQ(AUID().description(), "00000000-0000-0000-0000-000000000000");
}

} // namespace
