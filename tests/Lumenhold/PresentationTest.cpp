// The controller with the real FFmpeg backend (its queue made synchronous)
// and a hand-advanced clock: the picture handed to the panel is the frame the
// fed clock names.

#include "Lumenhold/HelperDecoder.h"
#include "Lumenhold/PictureConverter.h"
#include "tests/Lumenhold/FakeMonitor.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <gtest/gtest.h>

namespace lumenhold {
namespace {

TEST(PresentationTest, ThePresentedFrameFollowsTheFedClock)
{
    if (!test::haveFfmpegTool())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    const auto clip = test::sharedNumberedClip(test::ClipOptions{});
    ASSERT_FALSE(clip.empty());
    test::ControllerRig rig(1, false, [](turnvale::MainQueue& queue) {
        return std::make_unique<HelperDecoder>(queue, std::make_unique<test::InlineWorkQueue>());
    });
    rig.send("load " + clip.string());
    ASSERT_EQ(rig.lines, (std::vector<std::string>{"loaded 64 48 25.0 2.0"}));

    struct Step {
        std::string seek; // sent at host time 100 when not empty
        double tick;      // refresh time
        int64_t shown;
    };
    const std::vector<Step> steps = {
        {"seek 10 1.0", 100.0, 10},  {"", 100.2, 15},          {"", 100.3, 17},         {"", 100.9, 22},
        {"seek 40 -1.0", 100.2, 35}, {"seek 3 -1.0", 100.4, 0}, {"seek 49 0.0", 101.0, 49},
        {"seek 30 2.0", 100.12, 36},
    };
    for (const Step& step : steps) {
        if (!step.seek.empty()) {
            rig.hostSeconds = 100.0;
            rig.send(step.seek);
        }
        rig.link.tick(step.tick);
        rig.queue.runPending();
        ASSERT_TRUE(rig.window.lastFrame) << step.seek << " " << step.tick;
        EXPECT_EQ(rig.window.lastFrame->frameIndex, step.shown) << step.seek << " " << step.tick;
        EXPECT_EQ(test::frameNumberOfLevel(test::meanLuma(*rig.window.lastFrame->pixelBuffer)), step.shown);
    }
}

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
