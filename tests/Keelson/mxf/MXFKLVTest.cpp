/*
 * Checks how readKLV splits a buffer into a key, a BER length and the position of a value. Each
 * test builds on one 16-byte essence key, so an expected value offset is 16 plus the size of the
 * length field. The tests tell three outcomes apart: an item, an MXFError when the key is whole
 * but its length is cut or too large, and an empty optional when the offset leaves no room for a
 * key.
 */
#include "Keelson/mxf/MXFError.h"
#include "Keelson/mxf/MXFKLV.h"

#include "tests/Keelson/mxf/MXFTestBytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace keelson {
namespace {

using mxftest::Bytes;
using mxftest::cat;

Bytes key() { return mxftest::essenceKey(); }

TEST(MXFKLVTest, BERLengths) {
    struct Row {
        const char* name;
        Bytes afterKey;
        std::int64_t valueOffset;
        std::int64_t length;
    };
    // Offsets count from the start of the buffer: 0x83 announces three more length bytes, so the
    // value starts at 16 + 1 + 3 = 20. No row appends the value itself, so readKLV has to accept
    // an item whose value runs past the end of the data.
    const std::vector<Row> rows = {
        {"short form", {0x05}, 17, 5},
        {"0x80 is a zero length", {0x80}, 17, 0},
        {"one length byte", {0x81, 0xff}, 18, 255},
        {"four length bytes", {0x83, 0x01, 0x02, 0x03}, 20, 0x010203},
        {"eight length bytes", {0x88, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, 25, 256},
        {"largest signed length", {0x88, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, 25,
         std::numeric_limits<std::int64_t>::max() - 0xff},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = cat({key(), row.afterKey});
        const auto item = readKLV(bytes, 0);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->valueOffset, row.valueOffset);
        EXPECT_EQ(item->valueLength, row.length);
        EXPECT_TRUE(std::equal(item->key.begin(), item->key.end(), key().begin()));
    }
}

TEST(MXFKLVTest, DamagedLengthsThrow) {
    struct Row {
        const char* name;
        Bytes afterKey;
        MXFError::Case kind;
        std::string text;
    };
    const std::vector<Row> rows = {
        // key with nothing after it
        {"no BER byte", {}, MXFError::Case::truncated, "MXF data truncated while reading BER length"},
        // nine length bytes announced
        {"0x89", {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}, MXFError::Case::malformed,
         "malformed MXF data: BER length longer than 8 bytes"},
        // four length bytes announced, two present
        {"cut long form", {0x84, 0x00, 0x01}, MXFError::Case::truncated,
         "MXF data truncated while reading BER long-form length"},
        // top bit set: does not fit int64
        {"top bit set", {0x88, 0x80, 0, 0, 0, 0, 0, 0, 0}, MXFError::Case::malformed,
         "malformed MXF data: KLV length overflows"},
        // fits int64 but value offset + length does not
        {"offset plus length", {0x88, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, MXFError::Case::malformed,
         "malformed MXF data: KLV length overflows"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = cat({key(), row.afterKey});
        try {
            (void)readKLV(bytes, 0);
            ADD_FAILURE() << "no error";
        } catch (const MXFError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            EXPECT_EQ(error.description(), row.text);
        }
    }
}

TEST(MXFKLVTest, NothingWithoutAWholeKey) {
    // The buffer is 17 bytes: a whole key and a zero length.
    const Bytes bytes = cat({key(), {0x00}});
    EXPECT_FALSE(readKLV(bytes, -1).has_value());
    EXPECT_FALSE(readKLV(bytes, 2).has_value()); // 15 bytes left
    EXPECT_FALSE(readKLV(Bytes(15, 0), 0).has_value());
    EXPECT_FALSE(readKLV(Bytes{}, 0).has_value());
    // Adding 16 to this offset would overflow a signed 64-bit integer, yet the answer must still
    // be a plain empty result.
    EXPECT_FALSE(readKLV(bytes, std::numeric_limits<std::int64_t>::max()).has_value());
    EXPECT_TRUE(readKLV(bytes, 0).has_value());
}

} // namespace
} // namespace keelson
