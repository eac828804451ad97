#include "Turnvale/playback/AudioRingBuffer.h"
#include "Turnvale/playback/EngineCounters.h"
#include "Turnvale/playback/EngineWords.h"
#include "Turnvale/playback/MeterTaps.h"
#include "Turnvale/playback/RingBufferLog.h"

#include <gtest/gtest.h>

#include <vector>

using namespace turnvale;

TEST(AudioRingBuffer, CapacityIsNextPowerOfTwo)
{
    for (const auto& [asked, held] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 1024}, {1024, 1024}, {1, 1}, {240000, 262144}}) {
        AudioRingBuffer ring(asked, 2);
        EXPECT_EQ(ring.capacity, held) << asked;
        EXPECT_EQ(ring.mask, held - 1);
    }
}

TEST(AudioRingBuffer, WriteAndReadWrapAroundTheStorageEnd)
{
    AudioRingBuffer ring(8, 2);
    ring.writeIdx = 5;
    ring.readIdx = 5;
    std::vector<float> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(static_cast<float>(i));
        frames.push_back(static_cast<float>(-i));
    }
    ring.write(frames.data(), 6);
    EXPECT_EQ(ring.writeIdx.load(), 11u);
    // Slots 5, 6, 7 then 0, 1, 2 in frame order.
    const float* s = ring.storage();
    EXPECT_EQ(s[5 * 2], 0.0f);
    EXPECT_EQ(s[7 * 2], 2.0f);
    EXPECT_EQ(s[0 * 2], 3.0f);
    EXPECT_EQ(s[2 * 2 + 1], -5.0f);

    std::vector<float> out(12, 99.0f);
    EXPECT_EQ(ring.read(out.data(), 6), 6);
    EXPECT_EQ(out, frames);
    EXPECT_EQ(ring.readIdx.load(), 11u);
    EXPECT_EQ(ring.readerSkipped.load(), 0u);
}

TEST(AudioRingBuffer, ShortReadZeroFillsAndStillAdvances)
{
    AudioRingBuffer ring(1024, 1);
    std::vector<float> ones(100, 1.0f);
    ring.write(ones.data(), 100);
    std::vector<float> out(256, 7.0f);
    std::uint64_t gap = 0;
    EXPECT_EQ(ring.read(out.data(), 256, &gap), 100);
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_EQ(out[100], 0.0f);
    EXPECT_EQ(out[255], 0.0f);
    EXPECT_EQ(ring.readerSkipped.load(), 156u);
    EXPECT_EQ(ring.readIdx.load(), 256u);
    EXPECT_EQ(gap, 0u);
}

TEST(AudioRingBuffer, ReaderAheadReportsGapAndCopiesNothing)
{
    AudioRingBuffer ring(1024, 2);
    ring.readIdx = 300;
    ring.writeIdx = 200;
    std::vector<float> out(64 * 2, 5.0f);
    std::uint64_t gap = 0;
    EXPECT_EQ(ring.read(out.data(), 64, &gap), 0);
    EXPECT_EQ(gap, 100u);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(ring.readerSkipped.load(), 64u);
    EXPECT_EQ(ring.readIdx.load(), 364u);
}

TEST(MeterTaps, DrainSizesAndClearsSlots)
{
    MeterTaps taps;
    EXPECT_TRUE(taps.drainPerTrack(0).empty());
    MeterTaps::raise(taps.perTrack[3], 0.5f);
    MeterTaps::raise(taps.perTrack[3], 0.25f); // never lowered by a writer
    const auto three = taps.drainPerTrack(3);
    ASSERT_EQ(three.size(), 6u);
    EXPECT_EQ(three[3], 0.5f);
    EXPECT_EQ(taps.drainPerTrack(3)[3], 0.0f);
    EXPECT_EQ(taps.drainPerTrack(100).size(), 128u);
    MeterTaps::raise(taps.masterR, 0.75f);
    EXPECT_EQ(taps.drainMaster()[1], 0.75f);
    EXPECT_EQ(taps.drainMaster()[1], 0.0f);
}

TEST(EngineCounters, ResetZeroesEverything)
{
    EngineCounters counters;
    EngineCounters::bump(counters.renderCallbacks, 3);
    counters.supersededChunksDropped.fetch_add(2);
    EngineCounters::bump(counters.perTrackUnderrun[63]);
    EXPECT_EQ(counters.snapshot().renderCallbacks, 3u);
    EXPECT_EQ(counters.snapshot().perTrackUnderruns[63], 1u);
    counters.reset();
    EXPECT_EQ(counters.snapshot(), EngineCounters::Snapshot{});
}

TEST(AudibilityMask, SizedForTrackCountAndAllAudibleAtStart)
{
    AudibilityMask mask(130);
    EXPECT_EQ(mask.wordCount(), 3u);
    EXPECT_TRUE(mask.isAudible(129));
    mask.word(2).store(0);
    EXPECT_FALSE(mask.isAudible(129));
    EXPECT_TRUE(mask.isAudible(-1));
    EXPECT_EQ(AudibilityMask(0).wordCount(), 1u);
}

TEST(RingBufferLog, SwitchValues)
{
    const std::vector<std::pair<std::string, bool>> rows = {
        {" Yes\n", true}, {"1", true}, {"TRUE", true}, {"on", false}, {"0", false}, {"", false}};
    for (const auto& [value, on] : rows)
        EXPECT_EQ(ringBufferLoggingEnabledIn({{"TURNVALE_RINGBUF_LOG", value}}), on) << value;
    EXPECT_FALSE(ringBufferLoggingEnabledIn({}));
}
