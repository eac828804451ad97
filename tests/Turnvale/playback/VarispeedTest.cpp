// Shuttle speed through the audio output's own offline graph: the varispeed
// stage pulls the source faster, so the clock (timeline frames rendered)
// advances at the shuttle speed while the device plays at its own rate.
#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace turnvale;
using namespace playbacktest;

TEST(Varispeed, TheClockAdvancesAtTheShuttleSpeedOnTheDevicesFrames)
{
    for (const double speed : {0.5, 2.0, -3.0}) {
        SCOPED_TRACE(speed);
        StagedEssences staged;
        staged.stageConstant(0, 48000, 480000, 16384);
        TimelineDocument document;
        document.tracks = {trackOf(0, {clipAt(0, 480000, 48000, 0)})};
        document.essences = {essenceAt(0, 48000)};
        PumpedMainQueue queue;
        auto owned = std::make_unique<OfflineAudioGraph>(44100); // the device runs at another rate
        OfflineAudioGraph* graph = owned.get();
        RingBufferPlaybackEngine engine(std::move(owned), queue);
        ASSERT_TRUE(engine.load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        engine.seek(RationalTime(5, 1));
        ASSERT_TRUE(engine.setRate(speed));
        ASSERT_TRUE(queue.runUntil([&] {
            const auto& ring = *engine.rings()[0];
            return ring.writeIdx.load() >= 4 * 48000;
        }));
        std::vector<float> left(441), right(441);
        for (int i = 0; i < 100; ++i) // one second of device frames
            graph->pull(left.data(), right.data(), 441);
        const double expected = 5.0 + speed;
        EXPECT_NEAR(engine.advanceHeardClock().seconds(), expected, 0.02);
        EXPECT_NEAR(left[200], 0.5f * 0.707f, 0.01f); // the constant source, heard at any speed
        std::shared_ptr<ProducerTask> last = engine.butlerTask();
        engine.teardown();
        queue.runUntil([&] { return last->isFinished(); });
    }
}

namespace {

// The lengths between upward zero crossings of `samples`, from the first to
// the last sample louder than `floor` (where the sound still has a pitch).
std::vector<double> periodsWhileAudible(const std::vector<float>& samples, float floor)
{
    std::size_t end = samples.size();
    while (end > 0 && std::fabs(samples[end - 1]) <= floor) --end;
    std::vector<double> periods;
    double previous = -1;
    for (std::size_t i = 1; i < end; ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            const double crossing = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (previous >= 0)
                periods.push_back(crossing - previous);
            previous = crossing;
        }
    return periods;
}

} // namespace

// A stop fades out at the speed that was playing, from a stop by rate 0 (Space,
// Shuttle Stop) as from a pause with the speed reset (the Stop button): a tone
// keeps its pitch to the end of the fade. The next play is at normal speed.
TEST(Varispeed, TheStopsFadeIsHeardAtTheSpeedThatWasPlaying)
{
    constexpr std::int64_t rate = 48000;
    constexpr double toneFrames = 48; // 1 kHz at normal speed
    struct Row {
        double speed;
        bool byPause;
    };
    for (const Row& row : std::vector<Row>{{0.5, false}, {0.5, true}, {1, false}, {2, false}, {2, true}, {-1, false}}) {
        SCOPED_TRACE(testing::Message() << "speed " << row.speed << (row.byPause ? ", paused" : ", rate 0"));
        StagedEssences staged;
        std::vector<std::int16_t> tone(static_cast<std::size_t>(10 * rate));
        for (std::size_t k = 0; k < tone.size(); ++k)
            tone[k] = static_cast<std::int16_t>(
                std::lround(16000 * std::sin(2 * std::numbers::pi * static_cast<double>(k) / toneFrames)));
        staged.stage(0, rate, 1, tone);
        TimelineDocument document;
        document.tracks = {trackOf(0, {clipAt(0, 10 * rate, rate, 0)})};
        document.essences = {essenceAt(0, rate)};
        PumpedMainQueue queue;
        auto owned = std::make_unique<OfflineAudioGraph>(static_cast<double>(rate));
        OfflineAudioGraph* graph = owned.get();
        RingBufferPlaybackEngine engine(std::move(owned), queue);
        ASSERT_TRUE(engine.load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        engine.seek(RationalTime(5, 1));
        ASSERT_TRUE(engine.setRate(row.speed));
        ASSERT_TRUE(queue.runUntil([&] { return engine.rings()[0]->writeIdx.load() >= 2 * rate; }));
        const auto pull = [&](std::size_t frames) {
            std::vector<float> left(frames), right(frames);
            for (std::size_t done = 0; done < frames; done += 480)
                graph->pull(left.data() + done, right.data() + done, 480);
            return left;
        };
        const double heardPeriod = toneFrames / std::fabs(row.speed);
        for (const double period : periodsWhileAudible(pull(9600), 1e-3f))
            ASSERT_NEAR(period, heardPeriod, 0.5) << "while playing";
        if (row.byPause) {
            engine.pause();
            engine.resetVarispeedRate();
        } else {
            ASSERT_TRUE(engine.setRate(0));
        }
        const std::vector<float> fade = pull(9600);
        const std::vector<double> periods = periodsWhileAudible(fade, 1e-3f);
        // The fade's 20 ms of source hold 20 periods of the tone, heard at any speed.
        EXPECT_GE(periods.size(), 15u);
        for (std::size_t i = 0; i < periods.size(); ++i)
            ASSERT_NEAR(periods[i], heardPeriod, 0.5) << "period " << i << " of " << periods.size() << " in the fade";
        EXPECT_EQ(fade.back(), 0.0f);

        // Play goes on at normal speed.
        ASSERT_TRUE(engine.play());
        pull(4800); // the fade in
        for (const double period : periodsWhileAudible(pull(4800), 1e-3f))
            ASSERT_NEAR(period, toneFrames, 0.5) << "after the stop";
        std::shared_ptr<ProducerTask> last = engine.butlerTask();
        engine.teardown();
        queue.runUntil([&] { return last->isFinished(); });
    }
}
