/*
 * Checks the bounds-checked little-endian readers and the UTF-16LE decoder built for stored
 * strings. The readers report no error: a read that does not fit entirely gives zero, so callers
 * cannot tell it from a stored zero. The decoder likewise returns text for damaged input, putting
 * U+FFFD in place of what it cannot decode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Keelson/storage/ByteReaders.h"

namespace {

using namespace keelson;
using Bytes = std::vector<std::uint8_t>;

TEST(ByteReaders, ReadLittleEndianAtOffsetsWithinSlices) {
    const Bytes b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    const std::span<const std::uint8_t> all(b);
    EXPECT_EQ(readUInt8(all, 8), 0x09);
    EXPECT_EQ(readUInt16LE(all, 1), 0x0302);
    EXPECT_EQ(readUInt32LE(all, 0), 0x04030201u);
    // Offset 1 plus 8 bytes ends exactly at the ninth byte, the last position where this read
    // fits.
    EXPECT_EQ(readUInt64LE(all, 1), 0x0908070605040302ull);
    // A slice counts offsets from its own first byte.
    EXPECT_EQ(readUInt32LE(all.subspan(4), 0), 0x08070605u);
}

TEST(ByteReaders, ReadsPastTheEndGiveZeroWithoutTouchingMemory) {
    // All bits are set so that a partial read would show up as a nonzero result.
    const Bytes b{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(readUInt8(b, 4), 0);
    EXPECT_EQ(readUInt16LE(b, 3), 0);
    EXPECT_EQ(readUInt32LE(b, 1), 0u);
    EXPECT_EQ(readUInt64LE(b, 0), 0u);
    // SIZE_MAX - 1 + 4 wraps to 2, which would pass a plain "end <= 4" check.
    EXPECT_EQ(readUInt32LE(b, SIZE_MAX - 1), 0u); // offset + 4 would wrap
}

TEST(ByteReaders, ReadUInt32LEBytesHonoursItsRange) {
    const Bytes b{0x01, 0x02, 0x03, 0x04};
    const std::uint32_t v = readUInt32LEBytes(b, 0);
    EXPECT_EQ(v & 0xFF, 0x01u);
    EXPECT_EQ(v >> 24, 0x04u);
    EXPECT_EQ(readUInt32LEBytes(b, 1), 0u);  // outside the allowed range
    EXPECT_EQ(readUInt32LEBytes(b, -1), 0u); // negative offsets are outside too
}

TEST(ByteReaders, DecodeUTF16LE) {
    struct Row {
        const char* what;
        Bytes bytes;
        std::string text;
    };
    // One unpaired surrogate changes how the whole input decodes. D83D DE00 alone gives U+1F600,
    // but with a lone D800 after it the three units give three U+FFFD.
    const std::vector<Row> rows{
        {"trailing NUL pairs dropped", {0x41, 0, 0x42, 0, 0, 0, 0, 0}, "AB"},
        {"text ends at the first NUL", {0x41, 0, 0, 0, 0x42, 0}, "A"},
        {"unpaired high surrogate becomes U+FFFD", {0x00, 0xD8, 0x41, 0x00}, "\xEF\xBF\xBD" "A"},
        {"lone low surrogate becomes U+FFFD", {0x00, 0xDC, 0x42, 0x00}, "\xEF\xBF\xBD" "B"},
        {"valid pair decodes to one character", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        {"invalid text elsewhere turns pairs into U+FFFD too",
         {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"non-ASCII BMP character", {0xE9, 0x00, 0x20, 0x20}, "\xC3\xA9\xE2\x80\xA0"},
        {"ASCII then non-ASCII", {0x41, 0x00, 0xE9, 0x00}, "A\xC3\xA9"},
        {"U+007F is one byte, U+0080 two", {0x7F, 0x00, 0x80, 0x00}, "\x7F\xC2\x80"},
        {"non-ASCII after the first NUL is never decoded", {0x41, 0x00, 0x00, 0x00, 0xE9, 0x00}, "A"},
        {"a lone surrogate after the first NUL still turns pairs before it into U+FFFD",
         {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00, 0x00, 0xD8}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"final odd byte is not decoded", {0x41, 0x00, 0x42}, "A"},
        {"only zeros", {0, 0, 0, 0}, ""},
        {"empty", {}, ""},
        {"single byte", {0x41}, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(decodeUTF16LE(row.bytes), row.text) << row.what;
}

} // namespace
