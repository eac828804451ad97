/*
 * Checks the text form of a MobID, the length check on construction and the reduction of text to
 * 64 canonical hex digits. The forms are tied together: a MobID's own hex must equal what
 * canonicalMobIDHex() makes of its description.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/MobID.h"

namespace {

using namespace keelson;
using Bytes = std::vector<std::uint8_t>;

// Byte i holds 0x10 + i, so printed digits reveal their source: "23" is byte 19.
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
    // The label form needs byte 11 to be zero and the tail at bytes 24 to 29; the two variants
    // each break one of these conditions.
    Bytes label = mobBytes();
    label[11] = 0x00;
    const Bytes labelTail{0x06, 0x0e, 0x2b, 0x34, 0x7f, 0x7f};
    std::copy(labelTail.begin(), labelTail.end(), label.begin() + 24);
    Bytes notLabelByte11 = label;
    notLabelByte11[11] = 0x13;
    Bytes notLabelByte29 = label;
    notLabelByte29[29] = 0x7e;

    // Bytes 16 to 23 (20 to 27 in hex) print as 23222120.25242726, reversed within one group of
    // four and two of two. The label form prints bytes 24 to 31 ahead of them.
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
        // 15 characters of prefix, 64 digits and 7 dots make 86.
        EXPECT_EQ(text.size(), 86u) << row.what;
        EXPECT_EQ(MobID(row.bytes).canonicalHex(), canonicalMobIDHex(text)) << row.what;
    }
}

TEST(MobID, ConstructionChecksLengthAndCopies) {
    // Larger than a MobID so that a span can start at offset 5, and so that first(33) below stays
    // within the buffer.
    Bytes larger(48, 0);
    const Bytes bytes = mobBytes();
    std::copy(bytes.begin(), bytes.end(), larger.begin() + 5);
    EXPECT_EQ(MobID(std::span<const std::uint8_t>(larger).subspan(5, 32)), MobID(bytes));
    for (std::size_t length : {0u, 31u, 33u}) {
        try {
            MobID(std::span<const std::uint8_t>(larger).first(length));
            // Reached only when the constructor did not throw.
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
    // In the row with 0x inside, dropping just the x would leave 65 digits and no result; the 0
    // has to go with it to give 64.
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
        // Left unset for the row without text, so absent and empty input are tested separately.
        if (row.text) in = *row.text;
        EXPECT_EQ(canonicalMobIDHex(in), row.hex) << row.what;
    }
}

} // namespace
