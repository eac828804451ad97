// Shuttle speed through the audio output's own offline graph: the varispeed
// stage pulls the source faster, so the clock (timeline frames rendered)
// advances at the shuttle speed while the device plays at its own rate.
#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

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
