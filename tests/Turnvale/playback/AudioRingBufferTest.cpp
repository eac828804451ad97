/*
 * Checks the ring's frame arithmetic by placing the read and write indices directly, then
 * comparing storage, read output and counters.
 */
#include "Turnvale/playback/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace turnvale;

TEST(AudioRingBuffer, CapacityIsNextPowerOfTwo)
{
    for (const auto& [asked, held] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 1024}, {1024, 1024}, {1, 1}, {240000, 262144}}) {
        AudioRingBuffer ring(asked, 2);
        EXPECT_EQ(ring.capacity, held) << asked;
        // With a power-of-two capacity the mask is all ones in its low bits: 1024 gives 1023.
        EXPECT_EQ(ring.mask, held - 1);
    }
}

TEST(AudioRingBuffer, WriteAndReadWrapAroundTheStorageEnd)
{
    AudioRingBuffer ring(8, 2);
    // Equal indices leave the ring empty; starting at 5, six frames must cross the end of eight
    // slots.
    ring.writeIdx = 5;
    ring.readIdx = 5;
    std::vector<float> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(static_cast<float>(i));
        frames.push_back(static_cast<float>(-i));
    }
    ring.write(frames.data(), 6);
    // The index counts on past the capacity instead of wrapping.
    EXPECT_EQ(ring.writeIdx.load(), 11u);
    // Slots 5, 6, 7 then 0, 1, 2 in frame order.
    const float* s = ring.storage();
    EXPECT_EQ(s[5 * 2], 0.0f);
    EXPECT_EQ(s[7 * 2], 2.0f);
    EXPECT_EQ(s[0 * 2], 3.0f);
    // Samples are interleaved, so this is the second channel of slot 2, which holds frame 5.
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
    // The reader started behind the writer, so no gap is reported, though it ends 156 frames
    // ahead.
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
    // Counts the 64 frames asked for, not the gap of 300 - 200 = 100.
    EXPECT_EQ(ring.readerSkipped.load(), 64u);
    EXPECT_EQ(ring.readIdx.load(), 364u);
}
