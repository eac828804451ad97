/*
 * Checks the conversion of packed 4:2:2 video pictures to 32-bit RGB, first at their own size and
 * then scaled down in the same call. Each test fills a FrameBuffer by hand, passes it to convert
 * with a destination and its row length in bytes, and looks at chosen pixels. One converter serves
 * the whole table of colours, so a matrix that differs from the previous call's must take effect.
 */
#include "Lumenhold/PictureConverter.h"

#include "Lumenhold/HelperDecoder.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumenhold {
namespace {

TEST(PictureConverterTest, ReadsYCbCrWithThePicturesMatrix)
{
    const auto picture = [](uint8_t y, uint8_t u, uint8_t v, YCbCrMatrix matrix) {
        FrameBuffer buffer;
        buffer.width = 4;
        buffer.height = 2;
        buffer.bytesPerRow = 8;
        buffer.color.matrix = matrix;
        // Two pixels share one group of U, Y, V, Y, so four groups make 16 bytes: 2 rows of 8.
        for (int pixelPair = 0; pixelPair < 4; ++pixelPair)
            buffer.bytes.insert(buffer.bytes.end(), {u, y, v, y});
        return buffer;
    };
    struct Row {
        uint8_t y, u, v;
        YCbCrMatrix matrix;
        int red, green, blue;
    };
    const std::vector<Row> rows = {
        {235, 128, 128, YCbCrMatrix::bt709, 255, 255, 255}, // limited-range white
        {16, 128, 128, YCbCrMatrix::bt709, 0, 0, 0},
        {81, 90, 240, YCbCrMatrix::bt601, 255, 0, 0},  // red in BT.601
        {81, 90, 240, YCbCrMatrix::bt709, 255, 24, 0}, // the same values read as BT.709
    };
    PictureConverter converter;
    for (const Row& row : rows) {
        std::vector<uint32_t> rgb(8, 0);
        ASSERT_TRUE(converter.convert(picture(row.y, row.u, row.v, row.matrix), reinterpret_cast<uint8_t*>(rgb.data()),
                                      16));
        // Index 5 is column 1 of the second row (4 + 1), so that row must have been written too.
        const uint32_t pixel = rgb[5];
        EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xff), row.red, 3) << int(row.y);
        EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xff), row.green, 3) << int(row.y);
        EXPECT_NEAR(static_cast<int>(pixel & 0xff), row.blue, 3) << int(row.y);
    }
    std::vector<uint32_t> small(4, 0);
    // Four pixels of 4 bytes need 16 bytes a row, one more than is offered.
    EXPECT_FALSE(converter.convert(picture(16, 128, 128, YCbCrMatrix::bt709), reinterpret_cast<uint8_t*>(small.data()),
                                   15))
        << "a destination row shorter than the picture is refused";
}

// Scaled in the same pass: a picture dark on the left and light on the right
// keeps its halves at a quarter of its size.
TEST(PictureConverterTest, ConvertsStraightToTheSizeShown)
{
    FrameBuffer buffer;
    buffer.width = 64;
    buffer.height = 48;
    buffer.bytesPerRow = 128;
    for (int y = 0; y < 48; ++y)
        for (int pair = 0; pair < 32; ++pair) {
            const uint8_t luma = pair < 16 ? 16 : 235;
            buffer.bytes.insert(buffer.bytes.end(), {128, luma, 128, luma});
        }
    PictureConverter converter;
    std::vector<uint32_t> rgb(16 * 12, 0);
    ASSERT_TRUE(converter.convert(buffer, reinterpret_cast<uint8_t*>(rgb.data()), 64, 16, 12));
    for (int y = 0; y < 12; ++y) {
        // The edge between dark and light falls at column 8 of 16, so columns 2 and 13 lie clear
        // of any pixels that scaling blends.
        EXPECT_LT(rgb[static_cast<std::size_t>(y * 16 + 2)] & 0xff, 10u) << y;
        EXPECT_GT(rgb[static_cast<std::size_t>(y * 16 + 13)] & 0xff, 245u) << y;
    }
    EXPECT_FALSE(converter.convert(buffer, reinterpret_cast<uint8_t*>(rgb.data()), 63, 16, 12))
        << "a destination row shorter than the size asked for is refused";
}

} // namespace
} // namespace lumenhold
