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
        const uint32_t pixel = rgb[5];
        EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xff), row.red, 3) << int(row.y);
        EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xff), row.green, 3) << int(row.y);
        EXPECT_NEAR(static_cast<int>(pixel & 0xff), row.blue, 3) << int(row.y);
    }
    std::vector<uint32_t> small(4, 0);
    EXPECT_FALSE(converter.convert(picture(16, 128, 128, YCbCrMatrix::bt709), reinterpret_cast<uint8_t*>(small.data()),
                                   15))
        << "a destination row shorter than the picture is refused";
}

} // namespace
} // namespace lumenhold
