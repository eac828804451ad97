// The audio clock as the video feed reads it, with a device that asks for audio
// in bursts (a PulseAudio null sink: about 100 ms at once, in quick callbacks
// of 512 frames): between the bursts the clock moves on by the steady clock,
// so the picture neither lags half a burst behind what is heard nor skips
// frames.
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace turnvale;
using namespace playbacktest;

namespace engineclock {

constexpr std::int64_t rate = 48000;
constexpr std::uint32_t block = 512;
constexpr int callbacksPerBurst = 10;
constexpr double videoFps = 25;

TimelineDocument oneClipDocument()
{
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 20 * rate, rate, 1)}, "Ramp")};
    document.essences = {essenceAt(0, rate), essenceAt(1, rate)};
    return document;
}

void setTestClock(double seconds) { testClockNanos().store(static_cast<std::int64_t>(std::llround(seconds * 1e9))); }

TEST(EngineClock, BetweenBurstsOfCallbacksTheFeedsClockRunsOnWithWhatIsHeard)
{
    const double latency = 0.2; // of the output, after a burst
    const double burstSeconds = callbacksPerBurst * block / static_cast<double>(rate);
    for (const double speed : {1.0, 2.0}) {
        SCOPED_TRACE(speed);
        StagedEssences staged;
        staged.stageRamp(1, rate, 20 * rate);
        EngineHarness h;
        ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        h.graph->latency = latency;
        ASSERT_TRUE(h.fillAhead(rate));
        ASSERT_TRUE(h->setRate(speed));

        // The graph pulls speed x 512 engine frames per 512-frame callback (what
        // the varispeed asks of the source).
        const auto sourceBlock = static_cast<std::uint32_t>(block * speed);
        std::vector<float> left(sourceBlock), right(sourceBlock);
        const double start = 50.0;
        double firstBurstEnd = 0;
        double lastFeed = -1;
        double lagSum = 0;
        int samples = 0;
        int largestStep = 0;
        std::int64_t lastFrame = -1;
        for (int burst = 0; burst < 20; ++burst) {
            const double burstStart = start + burst * burstSeconds;
            for (int callback = 0; callback < callbacksPerBurst; ++callback) {
                setTestClock(burstStart + callback * 0.0001);
                h.graph->pull(left.data(), right.data(), sourceBlock);
                // Inside a burst the clock must not step back either.
                if (burst >= 2) {
                    const auto [seconds, latencySeconds, reported] = *h->renderedClockSnapshot();
                    EXPECT_GE(seconds - latencySeconds, lastFeed - 1e-9) << burst << "." << callback;
                }
            }
            if (burst == 0)
                firstBurstEnd = burstStart + (callbacksPerBurst - 1) * 0.0001;
            if (burst < 2)
                continue; // the first bursts settle the anchor
            // The feed ticks every 10 ms until the next burst.
            for (double at = burstStart + 0.001; at < burstStart + burstSeconds; at += 0.01) {
                setTestClock(at);
                const auto snapshot = h->renderedClockSnapshot();
                ASSERT_TRUE(snapshot);
                const auto [seconds, latencySeconds, reported] = *snapshot;
                EXPECT_EQ(reported, speed);
                const double feed = seconds - latencySeconds;
                // Heard now: the audio of the first burst ended `latency` after
                // it was rendered, and the output plays on in step since.
                const double heard = speed * (burstSeconds - latency + (at - firstBurstEnd));
                EXPECT_GE(feed, lastFeed - 1e-9) << "the clock never runs back";
                lastFeed = feed;
                lagSum += heard - feed;
                ++samples;
                const auto frame = static_cast<std::int64_t>(std::llround(feed * videoFps));
                if (lastFrame >= 0)
                    largestStep = std::max(largestStep, static_cast<int>(frame - lastFrame));
                lastFrame = frame;
            }
        }
        ASSERT_GT(samples, 100);
        EXPECT_LT(std::fabs(lagSum / samples), 0.5 / videoFps) << "mean lag behind what is heard";
        EXPECT_LE(largestStep, 1) << "the overlay counts every frame";
    }
}

TEST(EngineClock, StoppedOrStalledTheClockGoesNoFurther)
{
    StagedEssences staged;
    staged.stageRamp(1, rate, 20 * rate);
    EngineHarness h;
    ASSERT_TRUE(h->load(oneClipDocument(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    ASSERT_TRUE(h.fillAhead(rate));
    ASSERT_TRUE(h->play());
    std::vector<float> left(block), right(block);
    setTestClock(80.0);
    h.graph->pull(left.data(), right.data(), block);
    const double rendered = block / static_cast<double>(rate);

    struct Row {
        double latency;
        double after; // seconds after the render
        double seconds;
    };
    for (const Row row :
        {Row{0.0125, 0.0, rendered}, Row{0.0125, 0.1, rendered + 0.1}, Row{0.0125, 0.25, rendered + 0.25},
            Row{0.0125, 3.0, rendered + 0.25}, // a stalled device: no further than a burst's gap
            Row{1.5, 1.0, rendered + 1.0},     // a start-up buffer playing out
            Row{1.5, 3.0, rendered + 1.5}}) {
        h.graph->latency = row.latency;
        setTestClock(80.0 + row.after);
        EXPECT_NEAR(std::get<0>(*h->renderedClockSnapshot()), row.seconds, 1e-9) << row.latency << " " << row.after;
    }

    // Paused: the count stands where the fade-out left it, whatever the time.
    h->pause();
    for (int i = 0; i < 8; ++i) h.graph->pull(left.data(), right.data(), block);
    const double stopped = std::get<0>(*h->renderedClockSnapshot());
    setTestClock(90.0);
    EXPECT_EQ(std::get<0>(*h->renderedClockSnapshot()), stopped);
    EXPECT_EQ(std::get<2>(*h->renderedClockSnapshot()), 0.0);

    // Playing again, nothing moves on from a render before the pause.
    ASSERT_TRUE(h->play());
    setTestClock(91.0);
    EXPECT_EQ(std::get<0>(*h->renderedClockSnapshot()), stopped);
}

} // namespace engineclock
