// Reference videos in the formats a sound editor is handed, made by the ffmpeg
// tool with every frame's number drawn as bars: the picture the helper shows
// at rest after seeks and steps across key frames, and while playing at 1x and
// 2x, is the one the clock names. MPEG program and transport streams start
// their clocks late (the transport stream muxer at 1.4 s), and their demuxers
// seek by timestamps read from the file rather than by an index; elementary
// streams have no start time, and an H.264 one no times at all.

#include "Lumenhold/HelperDecoder.h"
#include "tests/Lumenhold/FakeMonitor.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ostream>

namespace lumenhold {
namespace {

constexpr int clipFrames = 200;
constexpr double clipFps = 25;
constexpr int longClipFrames = 1500; // a minute

struct DeliveryFormat {
    std::string name;
    std::string encoder;
    test::ClipOptions clip;
    int64_t keyInterval = 0; // frames from one key frame to the next
    // Presentation time of source frame n; every 1/25 s when empty.
    std::function<double(int)> frameTime;
};

// Test names and messages show the format by its name.
void PrintTo(const DeliveryFormat& format, std::ostream* out) { *out << format.name; }

// The times test::variableRateArguments gives the frames.
double variableFrameTime(int n)
{
    if (n < 50)
        return n * 0.04;
    if (n < 100)
        return 2.0 + (n - 50) * 0.08;
    return 6.0 + (n - 100) * 0.02;
}

test::ClipOptions clipOf(
    std::string codecArguments, std::string name, int width = 88, int height = 48, int frames = clipFrames)
{
    test::ClipOptions options;
    options.frames = frames;
    options.codecArguments = std::move(codecArguments);
    options.name = std::move(name);
    options.width = width;
    options.height = height;
    options.bars = true;
    return options;
}

std::vector<DeliveryFormat> deliveryFormats()
{
    const std::string x264 = "-c:v libx264 -crf 18 -x264-params scenecut=0 ";
    const std::string mpeg2 = "-c:v mpeg2video -q:v 3 -sc_threshold 1000000000 ";
    DeliveryFormat variable{"VariableRateH264", "libx264",
        clipOf(x264 + "-pix_fmt yuv420p -g 40 -bf 2", "variable.mkv"), 40, variableFrameTime};
    variable.clip.extraArguments = test::variableRateArguments;
    return {
        {"LongGopH264", "libx264", clipOf(x264 + "-pix_fmt yuv420p -g 75 -bf 3", "long-gop.mp4"), 75, nullptr},
        {"LongGopMpeg2", "mpeg2video", clipOf("-c:v mpeg2video -q:v 3 -g 75 -bf 2", "long-gop.mpg"), 75, nullptr},
        {"IntraProRes", "prores_ks", clipOf("-c:v prores_ks -profile:v 0", "intra.mov"), 75, nullptr},
        variable,
        {"OddSizeH264", "libx264", clipOf(x264 + "-pix_fmt yuv444p -g 60 -bf 2", "odd.mp4", 75, 43), 60, nullptr},
        {"TransportStreamH264", "libx264", clipOf(x264 + "-pix_fmt yuv420p -g 75 -bf 3 -f mpegts", "h264.ts"), 75,
            nullptr},
        {"M2tsH264", "libx264", clipOf(x264 + "-pix_fmt yuv420p -g 75 -bf 3", "h264.m2ts"), 75, nullptr},
        {"TransportStreamHevc", "libx265",
            clipOf("-c:v libx265 -crf 18 -pix_fmt yuv420p -x265-params keyint=75:scenecut=0:bframes=3:log-level=error",
                "hevc.ts"),
            75, nullptr},
        {"TransportStreamMpeg2", "mpeg2video", clipOf(mpeg2 + "-g 75 -bf 2", "mpeg2.ts"), 75, nullptr},
        {"ElementaryStreamMpeg2", "mpeg2video", clipOf(mpeg2 + "-g 75 -bf 2", "video.m2v"), 75, nullptr},
        {"ElementaryStreamH264", "libx264", clipOf(x264 + "-pix_fmt yuv420p -g 75 -bf 3", "video.h264"), 75, nullptr},
        {"LongProgramStreamMpeg2", "mpeg2video", clipOf(mpeg2 + "-g 100 -bf 2", "minute.mpg", 88, 48, longClipFrames),
            100, nullptr},
    };
}

class DeliveryFormatTest : public ::testing::TestWithParam<DeliveryFormat> {
protected:
    void SetUp() override
    {
        if (!test::haveFfmpegTool())
            GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
        if (!test::haveFfmpegEncoder(GetParam().encoder))
            GTEST_SKIP() << "this ffmpeg has no " << GetParam().encoder << " encoder";
        clip = test::sharedNumberedClip(GetParam().clip);
        ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    }

    double timeOf(int n) const { return GetParam().frameTime ? GetParam().frameTime(n) : n / clipFps; }
    int64_t indexOf(int n) const { return *frameIndexForTime(timeOf(n), clipFps); }
    int frames() const { return GetParam().clip.frames; }
    int64_t lastIndex() const { return indexOf(frames() - 1); }

    // The source frame on screen at frame number `target`'s time: the first
    // one numbered so (a file faster than its nominal rate numbers two alike),
    // else the last one before (the first frame before the first).
    int sourceFrameFor(int64_t target) const
    {
        int shown = 0;
        for (int n = 0; n < frames() && indexOf(n) <= target; ++n) {
            if (indexOf(n) == target)
                return n;
            shown = n;
        }
        return shown;
    }
    int sourceFrameAt(double seconds) const { return sourceFrameFor(*frameIndexForTime(seconds, clipFps)); }

    std::filesystem::path clip;
};

// The decoder alone: every request answers with the picture on screen at
// its frame's time, however it was reached.
TEST_P(DeliveryFormatTest, EveryRequestAnswersTheFrameOnScreenAtItsTime)
{
    turnvale::ManualMainQueue mainQueue;
    HelperDecoder decoder(mainQueue, std::make_unique<test::InlineWorkQueue>());
    std::optional<OpenOutcome> opened;
    decoder.open(clip.string(), [&](OpenOutcome outcome) { opened = outcome; });
    mainQueue.runPending();
    ASSERT_TRUE(opened && std::holds_alternative<OpenOutcome::Opened>(opened->value));
    EXPECT_DOUBLE_EQ(std::get<OpenOutcome::Opened>(opened->value).fps, clipFps);

    const int64_t k = GetParam().keyInterval;
    std::vector<std::pair<int64_t, std::string>> requests = {
        {3, "first picture"},
        {8, "a few frames ahead"},
        {2 * k + 10, "ahead across two key frames"},
        {k + 20, "back across a key frame"},
        {k - 1, "back to just before a key frame"},
        {k, "the key frame"},
        {k - 1, "a step back over the key frame"},
        {2 * k, "a seek straight to a key frame"},
        {2 * k - 1, "then a step back over it"},
        {2 * k + 1, "nudged ahead"},
        {2 * k + 2, "nudged ahead again"},
        {2 * k + 1, "nudged back"},
        {2 * k + 1, "asked again"},
        {lastIndex() + 50, "past the end"},
        {lastIndex() - 1, "back from the end"},
        {k / 2, "from the end back into the first key frame's group"},
        {k / 2 + 1, "a step ahead in it"},
    };
    // Seeks landing all across the file, each followed by one back into the
    // first key frame's group (its first, a third and two thirds in, its last).
    for (int i = 1; i <= 4; ++i) {
        requests.emplace_back(lastIndex() * i / 5 + i, "far in");
        requests.emplace_back((k - 1) * (i - 1) / 3, "back into the first key frame's group");
    }
    requests.emplace_back(0, "the first frame");
    for (const auto& [target, what] : requests) {
        std::optional<DecodedFrame> frame;
        decoder.decodeFrame(target, [&](std::optional<DecodedFrame> answer) { frame = std::move(answer); });
        mainQueue.runPending();
        ASSERT_TRUE(frame) << what << " (" << target << ")";
        const int expected = sourceFrameFor(target);
        EXPECT_EQ(test::frameNumberOfBars(*frame->pixelBuffer), expected) << what << " (" << target << ")";
        EXPECT_EQ(frame->frameIndex, indexOf(expected)) << what << " (" << target << ")";
    }
}

// The controller with the real decoder and a hand-advanced clock.
class DeliveryFormatPresentationTest : public DeliveryFormatTest {
protected:
    void SetUp() override
    {
        DeliveryFormatTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        rig = std::make_unique<test::ControllerRig>(1, false, [](turnvale::MainQueue& queue) {
            return std::make_unique<HelperDecoder>(queue, std::make_unique<test::InlineWorkQueue>());
        });
        rig->send("load " + clip.string());
        ASSERT_EQ(rig->lines.size(), 1u);
        ASSERT_TRUE(rig->lines[0].starts_with("loaded ")) << rig->lines[0];
    }

    // Feeds the frame stopped at host time `at` and lets one refresh present it.
    void restOn(int64_t frame, double at)
    {
        rig->hostSeconds = at;
        rig->send(fmt::format("seek {} 0.0", frame));
        ASSERT_TRUE(rig->link.running()) << "a seek wakes the refresh";
        rig->link.tick(at + 1 / 60.0);
        rig->queue.runPending();
    }
    int shownSourceFrame() const
    {
        return rig->window.lastFrame ? test::frameNumberOfBars(*rig->window.lastFrame->pixelBuffer) : -1;
    }

    std::unique_ptr<test::ControllerRig> rig;
};

TEST_P(DeliveryFormatPresentationTest, AtRestTheFrameHoldsAndTheHelperIdles)
{
    const int64_t k = GetParam().keyInterval;
    struct Step {
        int64_t frame;
        std::string what;
    };
    double at = 100;
    for (const Step& step : {Step{3, "first picture"}, Step{2 * k + 10, "a seek across key frames"},
             Step{k, "a seek back to a key frame"}, Step{k - 1, "a step back over it"}, Step{k + 1, "a nudge ahead"},
             Step{lastIndex() - 2, "a seek near the end"}, Step{k / 2, "back into the first key frame's group"},
             Step{k / 2 + 1, "a step ahead in it"}, Step{lastIndex() / 2, "far ahead"},
             Step{2, "back near the first frame"}}) {
        restOn(step.frame, at);
        EXPECT_EQ(shownSourceFrame(), sourceFrameFor(step.frame)) << step.what;
        const std::size_t presented = rig->window.presented.size();
        rig->link.tick(at + 2 / 60.0);
        rig->queue.runPending();
        EXPECT_FALSE(rig->link.running()) << step.what << ": a shown frame at rest needs no refresh";
        EXPECT_EQ(rig->window.presented.size(), presented) << step.what;
        EXPECT_EQ(shownSourceFrame(), sourceFrameFor(step.frame)) << step.what;
        at += 1;
    }
}

// Seek lines come as the application's feed sends them, whenever the clock's
// frame changes; the display refreshes every 1/60 s between them.
TEST_P(DeliveryFormatPresentationTest, PlayingTheShownFrameKeepsWithinOneFrameOfTheClock)
{
    const int64_t k = GetParam().keyInterval;
    struct Run {
        double rate;
        int64_t start;
        std::optional<int64_t> restedBefore; // a frame the picture rested on first
    };
    double t0 = 200;
    // Crossing a key frame, and from the first frame after resting far in.
    for (const Run& run :
        {Run{1.0, k - 20, std::nullopt}, Run{2.0, 2 * k - 20, std::nullopt}, Run{1.0, 0, lastIndex() - 2}}) {
        const double rate = run.rate;
        const int64_t start = run.start;
        t0 += 100;
        if (run.restedBefore)
            restOn(*run.restedBefore, t0 - 2);
        restOn(start, t0 - 1);
        int64_t fed = -1;
        int worst = 0;
        for (int tick = 0; tick < 90; ++tick) {
            const double now = t0 + tick / 60.0;
            const double clockSeconds = static_cast<double>(start) / clipFps + (now - t0) * rate;
            const auto frame = static_cast<int64_t>(std::round(clockSeconds * clipFps));
            if (frame != fed) {
                rig->hostSeconds = now;
                rig->send(fmt::format("seek {} {}", frame, rate));
                fed = frame;
            }
            const double shownAt = now + 1 / 60.0;
            rig->link.tick(shownAt);
            rig->queue.runPending();
            const int expected = sourceFrameAt(static_cast<double>(start) / clipFps + (shownAt - t0) * rate);
            const int error = std::abs(shownSourceFrame() - expected);
            worst = std::max(worst, error);
            EXPECT_LE(error, 1) << rate << "x at " << shownAt - t0 << " s: shown " << shownSourceFrame() << ", clock "
                                << expected;
        }
        EXPECT_LE(worst, 1) << rate << "x";
    }
}

std::string formatName(const ::testing::TestParamInfo<DeliveryFormat>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Formats, DeliveryFormatTest, ::testing::ValuesIn(deliveryFormats()), formatName);
INSTANTIATE_TEST_SUITE_P(Formats, DeliveryFormatPresentationTest, ::testing::ValuesIn(deliveryFormats()), formatName);

} // namespace
} // namespace lumenhold
