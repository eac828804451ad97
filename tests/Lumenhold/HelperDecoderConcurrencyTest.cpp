/*
 * Posts requests from the test thread to a HelperDecoder running its own work queue, then takes
 * the answers from the main queue one by one with runOne. The open is answered first, then six
 * decodes in the order they were asked. A last request is followed at once by close and
 * destruction, and its answer is still collected.
 */
#include "Lumenhold/HelperDecoder.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"
#include "tests/support/WaitingMainQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumenhold {
namespace {

using testsupport::WaitingMainQueue;

TEST(HelperDecoderConcurrencyTest, DecodesOnItsQueueAndAnswersOnTheMainQueueInOrder)
{
    if (!test::haveFfmpegTool())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    const auto clip = test::sharedNumberedClip(test::ClipOptions{});
    ASSERT_FALSE(clip.empty());
    WaitingMainQueue mainQueue;
    // Declared with the queue outside the decoder's block, because the last callback writes here
    // after the decoder is gone.
    std::vector<int64_t> answers;
    {
        HelperDecoder decoder(mainQueue);
        bool opened = false;
        decoder.open(clip.string(), [&](OpenOutcome outcome) {
            opened = std::holds_alternative<OpenOutcome::Opened>(outcome.value);
        });
        const std::vector<int64_t> targets = {0, 3, 30, 4, 49, 12};
        for (int64_t target : targets) {
            decoder.decodeFrame(target, [&](std::optional<DecodedFrame> frame) {
                // No target is -1, so a request answered without a picture breaks the comparison
                // below.
                answers.push_back(frame ? frame->frameIndex : -1);
                if (frame) {
                    EXPECT_EQ(test::frameNumberOfLevel(test::meanLuma(*frame->pixelBuffer)), frame->frameIndex);
                }
            });
        }
        ASSERT_TRUE(mainQueue.runOne());
        EXPECT_TRUE(opened);
        for (std::size_t i = 0; i < targets.size(); ++i)
            ASSERT_TRUE(mainQueue.runOne());
        EXPECT_EQ(answers, targets);

        // Work still queued when the decoder goes is finished first.
        decoder.decodeFrame(20, [&](std::optional<DecodedFrame> frame) {
            answers.push_back(frame ? frame->frameIndex : -1);
        });
        decoder.close();
    }
    ASSERT_TRUE(mainQueue.runOne());
    EXPECT_EQ(answers.back(), 20);
}

} // namespace
} // namespace lumenhold
