/*
 * Checks the decode bridge against short clips made by the ffmpeg tool. The numbered clips code
 * each frame's number in its brightness, so a decoded picture can be matched to the frame it came
 * from. The decoding tests open a clip into a context, call decodeBridgeNext to decode a frame,
 * then decodeBridgeConvert to write a held frame into memory the test owns, and close the context
 * last. The probe tests read a clip's facts from its path alone. Calls report by code: 0 for
 * success, 1 from decodeBridgeNext at the end of the clip, -1 for a refusal.
 */
#include "Lumenhold/DecodeBridge.h"

#include "Lumenhold/FrameBufferPool.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lumenhold {
namespace {

using test::ClipOptions;
using test::makeNumberedClip;

class DecodeBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so a machine without the tool
        // reports skips instead of failures.
        if (!test::haveFfmpegTool())
            GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    }
    // GoogleTest builds a new fixture for each test, so files one test writes here are not seen by
    // another.
    test::TemporaryFolder folder;
};

struct OpenedClip {
    DecodeBridgeContext* context = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    double fps = 0;
    double duration = 0;
    // Starts at neither 0 nor 1, so either answer must have been written by the bridge.
    int32_t intraOnly = -1;
};

// A null context in the result means the open failed, so callers assert on it first. The caller
// owns the context and hands it to decodeBridgeClose.
OpenedClip openClip(const std::filesystem::path& path)
{
    OpenedClip clip;
    clip.context = decodeBridgeOpen(path.c_str(), &clip.width, &clip.height, &clip.fps, &clip.duration,
                                    &clip.intraOnly);
    return clip;
}

// The helper decodes a frame, then converts the one it wants of the two held:
// the latest, or the one before it when it decoded past its target.
TEST_F(DecodeBridgeTest, DecodesEveryFrameInOrderWithItsTimeAndHoldsTheOneBefore)
{
    const auto path = test::sharedNumberedClip(ClipOptions{});
    ASSERT_FALSE(path.empty());
    OpenedClip clip = openClip(path);
    ASSERT_NE(clip.context, nullptr);
    EXPECT_EQ(clip.width, 64);
    EXPECT_EQ(clip.height, 48);
    EXPECT_DOUBLE_EQ(clip.fps, 25.0);
    // 50 frames at 25 fps last 2.0 s.
    EXPECT_NEAR(clip.duration, 2.0, 1e-9);
    EXPECT_EQ(clip.intraOnly, 0);

    FrameBufferPool pool(64, 48);
    FrameBufferRef latest = pool.acquire();
    FrameBufferRef previous = pool.acquire();
    ASSERT_TRUE(latest && previous);
    for (int frame = 0; frame < 50; ++frame) {
        DecodeBridgeFrameInfo info;
        ASSERT_EQ(decodeBridgeNext(clip.context, &info), 0) << "frame " << frame;
        EXPECT_NEAR(info.ptsSeconds, frame / 25.0, 1e-9);
        ASSERT_EQ(decodeBridgeConvert(
                      clip.context, DecodeBridgeHeldFrame::latest, latest->bytes.data(), latest->bytesPerRow, 48),
            0);
        EXPECT_EQ(test::frameNumberOfLevel(test::meanLuma(*latest)), frame);
        // Frame 0 has no frame before it to convert.
        if (frame > 0) {
            // Converting the latest frame must not use up the other one: after frame 7 is decoded,
            // the two calls give 7 and then 6.
            ASSERT_EQ(decodeBridgeConvert(clip.context, DecodeBridgeHeldFrame::previous, previous->bytes.data(),
                          previous->bytesPerRow, 48),
                0);
            EXPECT_EQ(test::frameNumberOfLevel(test::meanLuma(*previous)), frame - 1);
        }
    }
    // At the end the last two frames are still held.
    EXPECT_EQ(decodeBridgeNext(clip.context, nullptr), 1);
    ASSERT_EQ(
        decodeBridgeConvert(clip.context, DecodeBridgeHeldFrame::latest, latest->bytes.data(), latest->bytesPerRow, 48),
        0);
    EXPECT_EQ(test::frameNumberOfLevel(test::meanLuma(*latest)), 49);
    decodeBridgeClose(clip.context);
}

TEST_F(DecodeBridgeTest, SeekLandsOnTheKeyFrameAtOrBeforeTheTime)
{
    const auto path = test::sharedNumberedClip(ClipOptions{}); // key frames every 12
    ASSERT_FALSE(path.empty());
    OpenedClip clip = openClip(path);
    ASSERT_NE(clip.context, nullptr);
    FrameBufferPool pool(64, 48);
    FrameBufferRef buffer = pool.acquire();
    ASSERT_TRUE(buffer);

    // With key frames at 0, 12, 24, 36 and 48 and 25 fps, 1.0 s is frame 25 and lands on 24, 0.2 s
    // is frame 5 and lands on 0, and 1.48 s is frame 37 and lands on 36. 0.96 s is exactly frame
    // 24, which must be chosen itself. The order of the rows makes the seeks go backward as well
    // as forward.
    struct Row {
        double seconds;
        int expectedFrame;
    };
    for (const Row row : {Row{1.0, 24}, Row{0.2, 0}, Row{1.48, 36}, Row{0.96, 24}}) {
        ASSERT_EQ(decodeBridgeSeek(clip.context, row.seconds), 0);
        // The frames held before the seek are gone.
        EXPECT_EQ(decodeBridgeConvert(
                      clip.context, DecodeBridgeHeldFrame::latest, buffer->bytes.data(), buffer->bytesPerRow, 48),
            -1);
        DecodeBridgeFrameInfo info;
        // A seek only moves the position; a frame has to be decoded before there is anything to
        // convert.
        ASSERT_EQ(decodeBridgeNext(clip.context, &info), 0);
        ASSERT_EQ(decodeBridgeConvert(
                      clip.context, DecodeBridgeHeldFrame::latest, buffer->bytes.data(), buffer->bytesPerRow, 48),
            0);
        EXPECT_NEAR(info.ptsSeconds * 25.0, row.expectedFrame, 1e-6) << row.seconds;
        EXPECT_EQ(test::frameNumberOfLevel(test::meanLuma(*buffer)), row.expectedFrame) << row.seconds;
    }
    EXPECT_EQ(decodeBridgeSeek(clip.context, std::nan("")), -1);
    decodeBridgeClose(clip.context);
}

TEST_F(DecodeBridgeTest, RefusesADestinationThatCannotHoldTheFrame)
{
    const auto path = test::sharedNumberedClip(ClipOptions{});
    ASSERT_FALSE(path.empty());
    OpenedClip clip = openClip(path);
    ASSERT_NE(clip.context, nullptr);
    // A row takes 2 bytes a pixel, so 64 pixels need 128 bytes. The 0xEE fill makes a stray write
    // show up.
    std::vector<uint8_t> bytes(64 * 2 * 48, 0xEE);
    // With one frame held, the refusals for the latest frame below can come only from the
    // destination, not from a lack of a picture.
    ASSERT_EQ(decodeBridgeNext(clip.context, nullptr), 0);
    // One byte short of a row, then too few rows: nothing may be written.
    EXPECT_EQ(decodeBridgeConvert(clip.context, DecodeBridgeHeldFrame::latest, bytes.data(), 127, 48), -1);
    EXPECT_EQ(decodeBridgeConvert(clip.context, DecodeBridgeHeldFrame::latest, bytes.data(), 128, 47), -1);
    // No frame before the first is held.
    EXPECT_EQ(decodeBridgeConvert(clip.context, DecodeBridgeHeldFrame::previous, bytes.data(), 128, 48), -1);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xEE; }));
    // The sizes are now large enough, so the null pointer alone is the reason to refuse.
    EXPECT_EQ(decodeBridgeConvert(clip.context, DecodeBridgeHeldFrame::latest, nullptr, 128, 48), -1);
    EXPECT_EQ(decodeBridgeConvert(nullptr, DecodeBridgeHeldFrame::latest, bytes.data(), 128, 48), -1);
    EXPECT_EQ(decodeBridgeNext(nullptr, nullptr), -1);
    decodeBridgeClose(clip.context);
}

TEST_F(DecodeBridgeTest, IntraOnlyFullRangeSourceIsConvertedToLimitedRange)
{
    ClipOptions options;
    options.name = "jpeg.avi";
    options.frames = 4;
    // Motion JPEG codes each picture by itself, which is why intraOnly is expected to be 1 here
    // and 0 for the numbered clip.
    options.codecArguments = "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p";
    options.level = [](int) { return 235; }; // white
    const auto path = makeNumberedClip(folder.path(), options);
    ASSERT_FALSE(path.empty());
    OpenedClip clip = openClip(path);
    ASSERT_NE(clip.context, nullptr);
    EXPECT_EQ(clip.intraOnly, 1);
    FrameBufferPool pool(64, 48);
    FrameBufferRef buffer = pool.acquire();
    DecodeBridgeFrameInfo info;
    ASSERT_EQ(decodeBridgeNext(clip.context, &info), 0);
    ASSERT_EQ(
        decodeBridgeConvert(clip.context, DecodeBridgeHeldFrame::latest, buffer->bytes.data(), buffer->bytesPerRow, 48),
        0);
    EXPECT_EQ(info.colorRange, 2); // full (JPEG) range in the file
    // Full-range 255 maps to 16 + 255 * 219 / 255 = 235 in limited range, so a conversion that
    // skipped the scaling would fall far outside the tolerance.
    EXPECT_NEAR(test::meanLuma(*buffer), 235.0, 2.0); // white is 235 in the output, not 255
    EXPECT_NEAR(buffer->row(24)[0], 128, 2);         // U of grey
    decodeBridgeClose(clip.context);
}

TEST_F(DecodeBridgeTest, FailsOnMissingNonVideoAndEmptyPaths)
{
    const auto text = folder.path() / "notes.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the bridge tries to open it.
    std::ofstream(text) << "not a video at all\n";
    const auto audio = folder.path() / "tone.wav";
    // Input comes from /dev/null so that ffmpeg cannot read the test run's own standard input.
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i sine=duration=0.2 '" + audio.string()
                           + "' </dev/null")
                              .c_str()),
              0);
    for (const std::filesystem::path& path : {folder.path() / "missing.mov", text, audio, std::filesystem::path()}) {
        int32_t width = 7;
        EXPECT_EQ(decodeBridgeOpen(path.c_str(), &width, nullptr, nullptr, nullptr, nullptr), nullptr) << path;
        EXPECT_EQ(decodeBridgeProbe(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), -1) << path;
    }
    // Closing null has to be harmless, since a failed open returns null.
    decodeBridgeClose(nullptr);
}

TEST_F(DecodeBridgeTest, ProbeReadsFactsAndTheTimecodeTag)
{
    // One clip is made for each row; the last row has no timecode tag and expects an empty string.
    struct Row {
        std::string rate;
        std::string timecodeArgument;
        double fps;
        std::string timecode;
    };
    for (const Row& row : {Row{"25", "-timecode 01:00:00:00", 25.0, "01:00:00:00"},
                           Row{"30000/1001", "-timecode '00:59:58;02'", 30000.0 / 1001.0, "00:59:58;02"},
                           Row{"25", "", 25.0, ""}}) {
        ClipOptions options;
        options.rate = row.rate;
        options.extraArguments = row.timecodeArgument;
        const auto path = test::sharedNumberedClip(options);
        ASSERT_FALSE(path.empty());
        int32_t width = 0;
        int32_t height = 0;
        double fps = 0;
        double duration = 0;
        char timecode[64];
        // Leaves no terminator in the buffer, so the probe has to write one itself, even for the
        // clip without a tag.
        std::memset(timecode, 'x', sizeof timecode);
        ASSERT_EQ(decodeBridgeProbe(path.c_str(), &width, &height, &fps, &duration, timecode, sizeof timecode), 0);
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        EXPECT_NEAR(fps, row.fps, 1e-9);
        // 50 frames last 2.0 s at 25 fps and about 1.668 s at 30000/1001, so the expected length
        // follows the rate.
        EXPECT_NEAR(duration, 50.0 / row.fps, 0.01);
        EXPECT_EQ(std::string(timecode), row.timecode);
    }
}

TEST_F(DecodeBridgeTest, ProbeCutsALongTimecodeToTheBuffer)
{
    ClipOptions options;
    options.extraArguments = "-timecode 10:00:00:00";
    const auto path = test::sharedNumberedClip(options);
    ASSERT_FALSE(path.empty());
    // Six bytes hold five characters and the terminator, so 10:00:00:00 is cut to 10:00 and the
    // probe still returns 0.
    char timecode[6];
    ASSERT_EQ(decodeBridgeProbe(path.c_str(), nullptr, nullptr, nullptr, nullptr, timecode, sizeof timecode), 0);
    EXPECT_EQ(std::string(timecode), "10:00");
}

} // namespace
} // namespace lumenhold
