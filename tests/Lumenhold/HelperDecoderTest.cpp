/*
 * Checks HelperDecoder step by step, along with the seek retry, color and frame index helpers it
 * comes with. The fixture's open and decode post a request, run the main queue and hand back the
 * answer, so each test reads as a plain sequence of calls. Test clips carry their frame number in
 * the picture, as brightness or as bars, so a test can compare the index a frame claims with the
 * picture it really holds.
 */
#include "Lumenhold/HelperDecoder.h"

#include "Lumenhold/HelperLog.h"
#include "Turnvale/platform/ManualMainQueue.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace lumenhold {
namespace {

using test::ClipOptions;

// The main queue and the folder belong to the fixture, so they outlive the decoders, which are
// locals of the test bodies.
class HelperDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveFfmpegTool())
            GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
        // The capture holds this fixture's address, so TearDown has to clear it before the fixture
        // is destroyed.
        setHelperLogCaptureForTesting([this](const std::string& line) { logLines.push_back(line); });
    }
    void TearDown() override { setHelperLogCaptureForTesting({}); }

    // open and decode below wait for nothing before runPending, so they rely on this work queue
    // having done the work by then.
    std::unique_ptr<HelperDecoder> makeDecoder()
    {
        return std::make_unique<HelperDecoder>(mainQueue, std::make_unique<test::InlineWorkQueue>());
    }

    // The callback writes to a local by reference, so the queue has to run before this returns. If
    // no answer came, the expectation fails and Unsupported stands in, which keeps the caller from
    // reading an empty optional.
    OpenOutcome open(HelperDecoder& decoder, const std::filesystem::path& path)
    {
        std::optional<OpenOutcome> answer;
        decoder.open(path.string(), [&](OpenOutcome outcome) { answer = outcome; });
        EXPECT_FALSE(answer) << "completions run on the main queue";
        mainQueue.runPending();
        EXPECT_TRUE(answer);
        return answer.value_or(OpenOutcome{OpenOutcome::Unsupported{}});
    }

    std::optional<DecodedFrame> decode(HelperDecoder& decoder, int64_t target)
    {
        std::optional<DecodedFrame> answer;
        // An empty answer is a valid one, so a separate flag tells "no picture" from a callback
        // that never ran.
        bool called = false;
        decoder.decodeFrame(target, [&](std::optional<DecodedFrame> frame) {
            answer = std::move(frame);
            called = true;
        });
        mainQueue.runPending();
        EXPECT_TRUE(called);
        return answer;
    }

    turnvale::ManualMainQueue mainQueue;
    test::TemporaryFolder folder;
    std::vector<std::string> logLines;
};

TEST_F(HelperDecoderTest, OpenReportsTheFactsOrTheOneFailureReason)
{
    const auto path = test::sharedNumberedClip(ClipOptions{});
    ASSERT_FALSE(path.empty());
    auto decoder = makeDecoder();
    // 25 frames a second for 2 seconds makes 50 frames, so the last index is 49; later tests count
    // on it.
    EXPECT_EQ(open(*decoder, path), (OpenOutcome{OpenOutcome::Opened{64, 48, 25.0, 2.0}}));
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "[helper] opened via FFmpeg 64x48 fps=25.000 intraOnly=false");
    // The same decoder is opened again each time, so these rows also cover replacing a file that
    // is already open.
    EXPECT_EQ(open(*decoder, folder.path() / "missing.mov"), (OpenOutcome{OpenOutcome::Failed{"ffmpeg open"}}));
    EXPECT_EQ(open(*decoder, path.string() + std::string(1, '\0') + "tail"),
              (OpenOutcome{OpenOutcome::Failed{"ffmpeg open"}}))
        << "a NUL in the path does not open the file before it";
    EXPECT_FALSE(decode(*decoder, 0)) << "a failed open leaves nothing to decode";
}

// The picture returned is the frame asked for, whether reached by decoding
// forward, by a seek back, or by a seek over a long jump; asking for the frame
// just returned gives it again; past the end gives the last frame.
TEST_F(HelperDecoderTest, RequestsReturnTheFrameAskedFor)
{
    struct Clip {
        std::string codec;
        std::string rate;
        std::string name;
    };
    // A key frame every 12 frames (0, 12, 24, 36, 48) and no B-frames. The huge scene change
    // threshold keeps the encoder from adding key frames of its own, so the distance from a target
    // to its key frame is known.
    const std::string mpeg4 = "-c:v mpeg4 -q:v 2 -g 12 -bf 0 -sc_threshold 1000000000";
    for (const Clip& clip : {Clip{mpeg4, "25", "clip.avi"}, Clip{"-c:v mjpeg -q:v 2", "25", "clip.avi"},
                             Clip{mpeg4, "30000/1001", "clip.mov"}}) {
        SCOPED_TRACE(clip.codec + " " + clip.rate);
        ClipOptions options;
        options.codecArguments = clip.codec;
        options.rate = clip.rate;
        options.name = clip.name;
        const auto path = test::sharedNumberedClip(options);
        ASSERT_FALSE(path.empty());
        auto decoder = makeDecoder();
        const OpenOutcome outcome = open(*decoder, path);
        ASSERT_TRUE(std::holds_alternative<OpenOutcome::Opened>(outcome.value));
        const double fps = std::get<OpenOutcome::Opened>(outcome.value).fps;
        struct Row {
            int64_t target;
            int64_t expected;
        };
        // The order matters, as each row starts where the one before left the decoder: 5 again
        // repeats a frame, 3 goes back, 15 and 40 jump over key frames, 41 is a single step. 100
        // is past the end and gives 49, and 13 then has to come back from the end.
        for (const Row row : {Row{0, 0}, Row{5, 5}, Row{5, 5}, Row{3, 3}, Row{15, 15}, Row{40, 40}, Row{41, 41},
                 Row{49, 49}, Row{100, 49}, Row{13, 13}}) {
            const auto frame = decode(*decoder, row.target);
            ASSERT_TRUE(frame) << row.target;
            EXPECT_EQ(frame->frameIndex, row.expected) << row.target;
            // The time is that of the frame returned, not of the one asked for: at 25 fps, target
            // 100 gives frame 49 and 49 / 25 = 1.96.
            EXPECT_DOUBLE_EQ(frame->ptsSeconds, static_cast<double>(row.expected) / fps);
            EXPECT_EQ(test::frameNumberOfLevel(test::meanLuma(*frame->pixelBuffer)), row.expected) << row.target;
            EXPECT_EQ(frame->pixelBuffer->color.matrix, YCbCrMatrix::bt601) << "48 lines high is SD";
        }
    }
}

// A recording that starts inside a key frame's group (a transport stream cut
// from a longer one) shows its first picture only after its clock's start.
// That picture is the one on screen at every frame before it, however the
// request reaches it, and says it is the file's first: it is the one later
// frame the controller shows.
TEST_F(HelperDecoderTest, AFileStartingInsideAGroupAnswersItsFirstPictureForFramesBeforeIt)
{
    ClipOptions options;
    options.frames = 200;
    options.width = 88;
    // Key frames fall at 0, 75 and 150, so a cut shortly before 75 leaves pictures at the front
    // whose key frame is gone.
    options.codecArguments = "-c:v mpeg2video -q:v 3 -g 75 -bf 2 -sc_threshold 1000000000 -f mpegts";
    options.name = "whole.ts";
    options.bars = true;
    const auto whole = test::sharedNumberedClip(options);
    ASSERT_FALSE(whole.empty());
    // Cut at a packet boundary a little before the second key frame.
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t packets = bytes.size() / 188;
    const auto cut = folder.path() / "cut.ts";
    // Transport stream packets are 188 bytes. Multiplying before dividing matters, as 45 / 200
    // alone is 0 in whole numbers; 1000 packets give 225, which is byte 42300. The unnamed stream
    // closes at the end of the statement, so the file is complete before it is opened.
    std::ofstream(cut, std::ios::binary) << bytes.substr(packets * 45 / 200 * 188);

    auto decoder = makeDecoder();
    ASSERT_TRUE(std::holds_alternative<OpenOutcome::Opened>(open(*decoder, cut).value));
    const auto first = decode(*decoder, 0);
    ASSERT_TRUE(first);
    ASSERT_GT(first->frameIndex, 0) << "the clock starts before the first picture";
    EXPECT_TRUE(first->firstOfFile);
    const int firstSource = test::frameNumberOfBars(*first->pixelBuffer);
    EXPECT_EQ(firstSource, 75) << "the first key frame after the cut";
    const int64_t start = first->frameIndex;
    struct Row {
        std::string what;
        int64_t target;
        int64_t expected; // frames after the first picture
    };
    // With start at 10 the targets are 13, 10, 110, 5, 6 and 0, and the indices expected are 13,
    // 10, 110, 10, 10 and 10. Since start is above 0, start / 2 + 1 is never past it. The farthest
    // row shows source frame 175, still within the 200 made.
    for (const Row& row : {Row{"ahead of it", start + 3, 3}, Row{"the first picture itself, kept", start, 0},
             Row{"far in", start + 100, 100}, Row{"back before it from far in", start / 2, 0},
             Row{"a step ahead", start / 2 + 1, 0}, Row{"the clock's start", 0, 0}}) {
        const auto frame = decode(*decoder, row.target);
        ASSERT_TRUE(frame) << row.what;
        EXPECT_EQ(test::frameNumberOfBars(*frame->pixelBuffer), firstSource + row.expected) << row.what;
        EXPECT_EQ(frame->frameIndex, start + row.expected) << row.what;
        EXPECT_EQ(frame->firstOfFile, row.expected == 0) << row.what;
    }
}

// Seeks that keep landing late stop once the budget is spent, each going
// twice as far back as the one before; from the start there is nothing to
// retry.
TEST(SeekAttemptTest, RetriesGoFurtherBackUntilTheBudgetIsSpent)
{
    SeekAttempt attempt{.target = 5000};
    EXPECT_EQ(attempt.nextRetryBack(), std::nullopt) << "no seek was made: decoding went on where it stood";
    attempt.seeking = true;
    std::vector<double> backs;
    while (const std::optional<double> back = attempt.nextRetryBack()) {
        backs.push_back(*back);
        // Ends the test if the retries never run out, instead of looping forever.
        ASSERT_LE(backs.size(), 100u) << "no end to the retries";
    }
    EXPECT_EQ(backs, (std::vector<double>{0.5, 1, 2, 4, 8, 16, 32}));

    SeekAttempt rewound{.target = 5000, .seeking = true};
    ASSERT_EQ(rewound.nextRetryBack(), 0.5);
    rewound.seeking = false; // that seek would have reached the start: the file was rewound
    EXPECT_EQ(rewound.nextRetryBack(), std::nullopt);
}

TEST_F(HelperDecoderTest, AtMostEightPicturesAreOutAtOnce)
{
    const auto path = test::sharedNumberedClip(ClipOptions{});
    ASSERT_FALSE(path.empty());
    auto decoder = makeDecoder();
    open(*decoder, path);
    std::vector<DecodedFrame> held;
    // Each copy in held keeps its picture's buffer in use after the local frame is gone, so after
    // this loop eight are out.
    for (int64_t target = 0; target < 8; ++target) {
        auto frame = decode(*decoder, target);
        ASSERT_TRUE(frame);
        held.push_back(*frame);
    }
    EXPECT_FALSE(decode(*decoder, 8)) << "a slow consumer gets nothing rather than a ninth buffer";
    // Letting go of picture 0 frees one buffer. The same target is asked for again, so a refused
    // request must not spoil the next one.
    held.erase(held.begin());
    const auto frame = decode(*decoder, 8);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frameIndex, 8);
}

TEST_F(HelperDecoderTest, ClosedDecoderGivesNoPicture)
{
    const auto path = test::sharedNumberedClip(ClipOptions{});
    ASSERT_FALSE(path.empty());
    auto decoder = makeDecoder();
    open(*decoder, path);
    decoder->close();
    // The request is still answered after close: decode fails if its callback does not run.
    EXPECT_FALSE(decode(*decoder, 0));
}

TEST(HelperDecoderColorTest, AttachmentsFollowTheFrameCodes)
{
    struct Row {
        int space, primaries, transfer, height;
        FrameColorInfo expected;
    };
    using M = YCbCrMatrix;
    using P = ColorPrimaries;
    using T = TransferFunction;
    // Code 2 leaves the choice to the height: 1080 gives BT.709 and 576 gives BT.601 with SMPTE C,
    // while the transfer stays BT.709 for both. A stated code wins over the height, as the 576
    // line row tagged 1 shows.
    const std::vector<Row> rows = {
        {1, 1, 1, 1080, {M::bt709, P::bt709, T::bt709}},
        {2, 2, 2, 1080, {M::bt709, P::bt709, T::bt709}},  // unspecified HD
        {2, 2, 2, 576, {M::bt601, P::smpteC, T::bt709}},  // unspecified SD
        {1, 1, 1, 576, {M::bt709, P::bt709, T::bt709}},   // SD tagged BT.709
        {5, 5, 1, 1080, {M::bt601, P::ebu3213, T::bt709}},
        {6, 6, 1, 480, {M::bt601, P::smpteC, T::bt709}},
        {9, 9, 16, 2160, {M::bt2020, P::bt2020, T::smpteST2084PQ}},
        {10, 9, 18, 2160, {M::bt2020, P::bt2020, T::bt2100HLG}},
        {2, 2, 2, 0, {M::bt709, P::bt709, T::bt709}}, // height 0 is not SD
    };
    for (const Row& row : rows)
        EXPECT_EQ(colorInfoFor(row.space, row.primaries, row.transfer, row.height), row.expected)
            << row.space << " " << row.primaries << " " << row.transfer << " " << row.height;
}

TEST(HelperDecoderFrameIndexTest, RoundsHalvesAwayAndRefusesIndicesThatDoNotFit)
{
    // 0.02 * 25 is 0.5, which rounds up to 1 rather than to the even 0.
    EXPECT_EQ(frameIndexForTime(0.02, 25.0), 1);
    EXPECT_EQ(frameIndexForTime(0.5 / 25.0, 25.0), 1);
    // Frame 7's time at 30000/1001 is not exact in binary, so the product may land just beside 7;
    // rounding to the nearest brings it back.
    EXPECT_EQ(frameIndexForTime(1001.0 / 30000.0 * 7, 30000.0 / 1001.0), 7);
    EXPECT_EQ(frameIndexForTime(1e300, 25.0), std::nullopt);
    EXPECT_EQ(frameIndexForTime(std::nan(""), 25.0), std::nullopt);
    // This is 2 to the power 63, one more than the largest int64_t. That largest value itself
    // becomes this number when converted to double, so a bound checked in double has to refuse
    // equality too.
    EXPECT_EQ(frameIndexForTime(9223372036854775808.0, 1.0), std::nullopt);
}

} // namespace
} // namespace lumenhold
