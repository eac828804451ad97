/*
 * Exercises the DNxHD header parser, the prefix and frame size rules, the frame scanner and the
 * compression label lookups with bytes built in memory. dnxHeader makes a header that parses, and
 * the tests overwrite single bytes of it to reach one rule at a time. The scan test depends on the
 * size that the size table expects for the same compression ID, because each frame must start
 * where the one before it ends.
 */
#include "Keelson/mxf/DNXFrameError.h"
#include "Keelson/mxf/DNXFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace keelson {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 640-byte DNxHD header: 1920x1080, 8 bits, CID as given.
Bytes dnxHeader(std::int32_t cid, std::uint8_t flags = 0) {
    // 640 is the shortest length the parser takes; HeaderErrors expects 639 to be refused.
    Bytes h(640, 0);
    const Bytes prefix{0x00, 0x00, 0x02, 0x80, 0x01};
    std::copy(prefix.begin(), prefix.end(), h.begin());
    h[5] = flags;
    h[24] = 0x04; h[25] = 0x38; // 1080
    h[26] = 0x07; h[27] = 0x80; // 1920
    // The depth code sits in the top three bits: 1 reads back as 8 bits, 2 as 10 bits, and 0 is an
    // error.
    h[33] = 1 << 5;
    // Shifting is done on an unsigned copy. The ID is stored big-endian, so 1235 (0x04D3) becomes
    // 00 00 04 D3.
    const auto u = static_cast<std::uint32_t>(cid);
    h[40] = static_cast<std::uint8_t>(u >> 24); h[41] = static_cast<std::uint8_t>(u >> 16);
    h[42] = static_cast<std::uint8_t>(u >> 8); h[43] = static_cast<std::uint8_t>(u);
    return h;
}

std::optional<DNXFrameError> parseError(const Bytes& bytes) {
    // Only DNXFrameError is caught, so another exception type escapes and fails the test. A
    // successful parse gives nullopt, which equals no expected error.
    try {
        (void)DNXFrameHeader::parse(bytes);
    } catch (const DNXFrameError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(DNXFramesTest, HeaderFields) {
    // Byte 5 carries the interlace flag and must not spoil the prefix match, although
    // isKnownPrefix is expected to refuse a nonzero last byte such as 0x000002800301.
    const auto header = DNXFrameHeader::parse(dnxHeader(1235, 0x02));
    EXPECT_EQ(header.compressionID, 1235);
    EXPECT_EQ(header.width, 1920);
    EXPECT_EQ(header.height, 1080);
    EXPECT_EQ(header.bitDepth, 8);
    EXPECT_TRUE(header.isInterlaced);
    EXPECT_EQ(header.frameSize, 917504);

    Bytes tenBit = dnxHeader(1235);
    tenBit[33] = 2 << 5;
    EXPECT_EQ(DNXFrameHeader::parse(tenBit).bitDepth, 10);
    EXPECT_FALSE(DNXFrameHeader::parse(dnxHeader(1235)).isInterlaced);
}

TEST(DNXFramesTest, HeaderErrors) {
    struct Row {
        const char* name;
        Bytes bytes;
        DNXFrameError expected;
    };
    Bytes fourFour = dnxHeader(1235);
    fourFour[4] = 0x02; // the 4:4:4 prefix form
    Bytes badDepth = dnxHeader(1235);
    badDepth[33] = 0;
    Bytes sampling444 = dnxHeader(1256);
    sampling444[44] = 0x40;
    const std::vector<Row> rows = {
        {"639 bytes", Bytes(639, 0), DNXFrameError::headerTooShort(639)},
        {"4:4:4 prefix", fourFour, DNXFrameError::unknownPrefix(0x000002800200ULL)},
        {"bit depth code 0", badDepth, DNXFrameError::unknownBitDepth(0)},
        {"4:4:4 sampling", sampling444, DNXFrameError::unsupported444()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseError(row.bytes), row.expected);
    }
}

TEST(DNXFramesTest, KnownPrefixes) {
    struct Row {
        std::uint64_t prefix;
        bool known;
    };
    const std::vector<Row> rows = {
        {0x000002800100ULL, true},  {0x000002800200ULL, false}, {0x000002800300ULL, true},
        {0x000002820300ULL, false}, {0x000021700300ULL, true},  {0x000021740300ULL, false},
        {0x0000027c0300ULL, false}, {0x000002800301ULL, false}, {0x010002800300ULL, false},
    };
    for (const auto& row : rows) EXPECT_EQ(DNXFrames::isKnownPrefix(row.prefix), row.known) << std::hex << row.prefix;
}

TEST(DNXFramesTest, FrameSizes) {
    struct Row {
        std::int64_t cid;
        std::optional<std::int64_t> width, height, size;
    };
    // ID 1235 has one size whatever the picture, while 1274 needs both width and height. For 16 x
    // 16 the sum is 1 x 5888 / 255 = 23, plus 2048 = 2071, which rounds down to 0 and so takes the
    // floor.
    const std::vector<Row> rows = {
        {1235, std::nullopt, std::nullopt, 917504},
        {1235, 720, 486, 917504},
        {1253, 1920, 1080, 188416},
        // 120 x 68 macroblocks x 5888 / 255 = 188416, + 2048, down to a 4096 multiple
        {1274, 1920, 1080, 188416},
        {1270, 3840, 2160, 7286784},
        // tiny pictures get the 8192 floor
        {1274, 16, 16, 8192},
        {1274, std::nullopt, 1080, std::nullopt},
        {9999, 1920, 1080, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DNXFrames::frameSize(row.cid, row.width, row.height), row.size) << row.cid;
    }
}

TEST(DNXFramesTest, Scan) {
    Bytes three;
    for (int i = 0; i < 3; ++i) {
        Bytes frame = dnxHeader(1253);
        // The length must equal the computed size for 1253 at 1920x1080, or the next header would
        // not be where the scan looks.
        frame.resize(188416, 0x5a);
        three.insert(three.end(), frame.begin(), frame.end());
    }
    // The 100 trailing zero bytes are too few for a header and must not add a range or raise an
    // error.
    three.resize(three.size() + 100, 0);
    const auto ranges = DNXFrames::scan(three);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[2].byteRange.lowerBound, 2 * 188416);
    EXPECT_EQ(ranges[2].byteRange.upperBound, 3 * 188416);
    EXPECT_EQ(DNXFrames::scan(three, 2).size(), 2u);

    // A last frame cut short ends at the end of the bytes.
    Bytes cut(three.begin(), three.begin() + 188416 + 1000);
    // The 1000 bytes left of the second frame still hold its full 640-byte header, so it is
    // reported with a shortened range.
    const auto cutRanges = DNXFrames::scan(cut);
    ASSERT_EQ(cutRanges.size(), 2u);
    EXPECT_EQ(cutRanges[1].byteRange.upperBound, 188416 + 1000);

    // An unknown compression ID stops the scan with unknownPrefix 0.
    try {
        (void)DNXFrames::scan(dnxHeader(9999));
        // Without this a scan that throws nothing would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const DNXFrameError& error) {
        EXPECT_EQ(error, DNXFrameError::unknownPrefix(0));
    }
}

TEST(DNXFramesTest, CompressionLabels) {
    EXPECT_EQ(DNXFrames::compressionLabels().size(), 22u);
    EXPECT_EQ(DNXFrames::compressionLabels().at(1235), "04010202-7101-0000-060e-2b340401010a");
    EXPECT_EQ(DNXFrames::compressionLabels().at(1260), "04010202-711a-0000-060e-2b340401010a");
    EXPECT_EQ(DNXFrames::compressionLabels().at(1274), "04010202-7128-0000-060e-2b340401010d");
    // Lookup ignores letter case but wants the hyphens and takes no braces.
    EXPECT_EQ(DNXFrames::compressionID("04010202-7101-0000-060E-2B340401010A"), 1235);
    EXPECT_EQ(DNXFrames::compressionID("0401020271010000060e2b340401010a"), std::nullopt);
    EXPECT_EQ(DNXFrames::compressionID("{04010202-7101-0000-060e-2b340401010a}"), std::nullopt);
}

} // namespace
} // namespace keelson
