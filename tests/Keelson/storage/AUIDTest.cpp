#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

namespace {

using namespace keelson;
using Bytes = std::vector<std::uint8_t>;

const Bytes kStored{0x02, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x01, 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01};
const std::string kText = "0d010102-0101-0100-060e-2b3404010101";

TEST(AUID, StoredBytesAndTextForm) {
    const AUID a(kStored);
    const auto bytes = a.bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), kStored);
    EXPECT_EQ(a.lo, 0x010001010d010102ull);
    EXPECT_EQ(a.description(), kText);
    EXPECT_EQ(AUID::parse(a.description()), a);
}

TEST(AUID, InitReadsASliceFromItsOwnStartAndChecksLength) {
    Bytes larger(40, 0xAA);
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
    other[15] = 0x02;
    const std::unordered_set<AUID> set{AUID(kStored), AUID(kStored), AUID(other)};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(AUID(kStored), AUID(other));
    EXPECT_EQ(AUID().description(), "00000000-0000-0000-0000-000000000000");
}

Bytes mobBytes() {
    Bytes b(32);
    for (std::size_t i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(0x10 + i);
    return b;
}

TEST(MobID, TextForms) {
    struct Row {
        const char* what;
        Bytes bytes;
        std::string text;
    };
    Bytes label = mobBytes();
    label[11] = 0x00;
    const Bytes labelTail{0x06, 0x0e, 0x2b, 0x34, 0x7f, 0x7f};
    std::copy(labelTail.begin(), labelTail.end(), label.begin() + 24);
    Bytes notLabelByte11 = label;
    notLabelByte11[11] = 0x13;
    Bytes notLabelByte29 = label;
    notLabelByte29[29] = 0x7e;

    const std::vector<Row> rows{
        {"ordinary form", mobBytes(),
         "urn:smpte:umid:10111213.14151617.18191a1b.1c1d1e1f.23222120.25242726.28292a2b.2c2d2e2f"},
        {"label form", label,
         "urn:smpte:umid:10111213.14151617.18191a00.1c1d1e1f.060e2b34.7f7f2e2f.23222120.25242726"},
        {"byte 11 not zero", notLabelByte11,
         "urn:smpte:umid:10111213.14151617.18191a13.1c1d1e1f.23222120.25242726.060e2b34.7f7f2e2f"},
        {"byte 29 not 7f", notLabelByte29,
         "urn:smpte:umid:10111213.14151617.18191a00.1c1d1e1f.23222120.25242726.060e2b34.7f7e2e2f"},
        {"all zero", Bytes(32, 0),
         "urn:smpte:umid:00000000.00000000.00000000.00000000.00000000.00000000.00000000.00000000"},
    };
    for (const auto& row : rows) {
        const std::string text = MobID(row.bytes).description();
        EXPECT_EQ(text, row.text) << row.what;
        EXPECT_EQ(text.size(), 86u) << row.what;
    }
}

TEST(MobID, ConstructionChecksLengthAndCopies) {
    Bytes larger(48, 0);
    const Bytes bytes = mobBytes();
    std::copy(bytes.begin(), bytes.end(), larger.begin() + 5);
    EXPECT_EQ(MobID(std::span<const std::uint8_t>(larger).subspan(5, 32)), MobID(bytes));
    for (std::size_t length : {0u, 31u, 33u}) {
        try {
            MobID(std::span<const std::uint8_t>(larger).first(length));
            ADD_FAILURE() << "accepted length " << length;
        } catch (const AAFPropertyError& e) {
            EXPECT_EQ(e.description(), "MobID: expected 32 bytes, got " + std::to_string(length));
        }
    }
}

TEST(MobID, CanonicalHex) {
    const std::string digits64 = "10111213141516171819" "1a1b1c1d1e1f23222120" "25242726" "28292a2b2c2d2e2f";
    struct Row {
        const char* what;
        std::optional<std::string> text;
        std::optional<std::string> hex;
    };
    const std::vector<Row> rows{
        {"text form of a MobID", MobID(mobBytes()).description(), digits64},
        {"prefix in capitals", "URN:SMPTE:UMID:" + digits64, digits64},
        {"x-aaf prefix", "urn:x-aaf:mobid:" + digits64, digits64},
        {"0x in front", "0x" + digits64, digits64},
        {"upper-case digits", "10111213141516171819" "1A1B1C1D1E1F23222120" "25242726" "28292A2B2C2D2E2F", digits64},
        {"0x inside dropped with the x", "1011121314151617181" "0x9" "1a1b1c1d1e1f23222120" "25242726" "28292a2b2c2d2e2f",
         "1011121314151617181" "9" "1a1b1c1d1e1f23222120" "25242726" "28292a2b2c2d2e2f"},
        {"63 digits", digits64.substr(1), std::nullopt},
        {"65 digits", digits64 + "0", std::nullopt},
        {"only one prefix stripped", "urn:smpte:urn:smpte:umid:" + digits64, std::nullopt},
        {"empty text", std::string(), std::nullopt},
        {"no text", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        std::optional<std::string_view> in;
        if (row.text) in = *row.text;
        EXPECT_EQ(canonicalMobIDHex(in), row.hex) << row.what;
    }
}

} // namespace
