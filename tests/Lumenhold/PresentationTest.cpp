// The controller with the real FFmpeg backend (its queue made synchronous)
// and a hand-advanced clock: the picture handed to the window is the frame the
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

} // namespace
} // namespace lumenhold
