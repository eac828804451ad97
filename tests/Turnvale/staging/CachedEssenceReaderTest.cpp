/*
 * Checks how staged 16-bit PCM essences are read back as mono 32-bit float chunks. Each test puts
 * essences into a StagedCache, builds a CachedEssenceReader over that cache and reads by essence
 * index, start frame, frame count and channel. The staged samples carry their own frame number, so
 * a read from the wrong place or channel shows up as a wrong value. Failed lookups, failed opens
 * and reads from several threads on one shared reader are covered too.
 */
#include "Turnvale/staging/AudioPlaybackError.h"
#include "Turnvale/staging/CachedEssenceReader.h"
#include "tests/Turnvale/staging/WaveformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <thread>

using namespace turnvale;

namespace {

// Copies the bytes out instead of casting the pointer, which would risk misaligned access. The
// byte count must be a multiple of 4: the vector's size rounds down, while the copy takes all the
// bytes.
std::vector<float> floatsOf(const PCMRawChunk& chunk)
{
    std::vector<float> out(chunk.data.size() / 4);
    std::memcpy(out.data(), chunk.data.data(), chunk.data.size());
    return out;
}

// Stereo: left = frame index, right = -frame index.
std::vector<std::int16_t> stereoRamp(int frames)
{
    // Samples are interleaved, so frame 10 is the pair 10, -10 at elements 20 and 21. Above 32768
    // frames the index no longer fits 16 bits and the ramp would wrap.
    std::vector<std::int16_t> out;
    for (int i = 0; i < frames; ++i) {
        out.push_back(static_cast<std::int16_t>(i));
        out.push_back(static_cast<std::int16_t>(-i));
    }
    return out;
}

} // namespace

TEST(CachedEssenceReader, ChannelChoiceAndRanges)
{
    stagingtest::StagedCache staged;
    staged.stage(0, 2, stereoRamp(100));
    CachedEssenceReader reader(staged.cache);
    struct Row {
        std::uint64_t start, count;
        std::uint16_t channel;
        std::uint64_t actual;
        float firstSample;
    };
    const std::vector<Row> rows = {
        {10, 5, 0, 5, stagingtest::sample16(10)},   // 0 reads the first channel
        {10, 5, 1, 5, stagingtest::sample16(10)},
        {10, 5, 2, 5, stagingtest::sample16(-10)},  // the right channel
        {10, 5, 7, 5, stagingtest::sample16(-10)},  // above the count: the last channel
        {90, 50, 1, 10, stagingtest::sample16(90)}, // runs past the end: only what exists
        {100, 5, 1, 0, 0},                          // at the end: empty, not an error
    };
    for (const Row& row : rows) {
        const PCMRawChunk chunk = reader.readFrames(0, row.start, row.count, row.channel);
        // The chunk repeats the start and count as asked, even when fewer frames exist. For start
        // 90 and count 50 it reports 50 requested, 10 actual and 40 bytes, at 4 bytes per float.
        EXPECT_EQ(chunk.sampleOffset, row.start);
        EXPECT_EQ(chunk.requestedSampleCount, row.count);
        EXPECT_EQ(chunk.actualSampleCount, row.actual);
        EXPECT_EQ(chunk.byteCount, static_cast<std::int64_t>(row.actual * 4));
        EXPECT_EQ(chunk.sampleRateHz, 48000u);
        EXPECT_EQ(chunk.channelCount, 1);
        EXPECT_EQ(chunk.bitsPerSample, 32);
        EXPECT_TRUE(chunk.isFloat);
        const auto samples = floatsOf(chunk);
        // Stops here on a wrong size, because front() and back() below need at least one sample.
        ASSERT_EQ(samples.size(), row.actual);
        if (row.actual > 0) {
            EXPECT_EQ(samples.front(), row.firstSample) << row.start << " ch " << row.channel;
            // The ramp moves by 1/32768 per frame, upwards on the left and downwards on the right.
            // Five frames from 10 on channel 2 therefore end at -14/32768. The divisor is a power
            // of two, so floats hold these values exactly and can be compared for equality.
            EXPECT_EQ(samples.back(), row.firstSample + static_cast<float>(row.actual - 1)
                                                          * (row.channel >= 2 ? -1.0f : 1.0f) / 32768.0f);
        }
        // Decoding into the caller's buffer gives the same samples and count,
        // and leaves the rest of the buffer alone.
        std::vector<float> into(static_cast<std::size_t>(row.count) + 1, 42.0f);
        // The span leaves out the buffer's last float, so a write past the requested count would
        // overwrite the 42 there.
        const std::uint64_t got = reader.readFramesInto(0, row.start, std::span(into).first(row.count), row.channel);
        ASSERT_EQ(got, row.actual);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), into.begin())) << row.start << " ch " << row.channel;
        EXPECT_EQ(into.back(), 42.0f);
    }
}

TEST(CachedEssenceReader, Errors)
{
    stagingtest::StagedCache staged;
    {
        // Writes the records directly: essence 1 has only a skip reason, and essence 2 has an
        // entry whose file does not exist. Essence 99 has neither, which gives the shorter "not in
        // cache" text.
        staged.cache->withRecords([&](EssenceCache::Records& records) {
            records.skipReasons[1] = EssenceCacheSkipReason::missingMetadata("essence.isEmbedded is nil");
            records.entries[2] = CachedEssence {2, staged.cache->directoryURL / "gone.aafcache", 48000, 1, 16, 10, 64};
        });
    }
    CachedEssenceReader reader(staged.cache);
    struct Row {
        std::int64_t index;
        std::uint64_t count;
        AudioPlaybackError::Kind kind;
        std::string description;
    };
    const std::vector<Row> rows = {
        // a zero count is refused before the essence is looked at
        {99, 0, AudioPlaybackError::Kind::invalidRequestedDuration,
         "The requested playback window has no positive sample duration."},
        {1, 4, AudioPlaybackError::Kind::bridgeFailed,
         "LibAAF audio essence read failed: essence 1 not in cache (metadata missing (essence.isEmbedded is nil))"},
        {99, 4, AudioPlaybackError::Kind::bridgeFailed, "LibAAF audio essence read failed: essence 99 not in cache"},
        {2, 4, AudioPlaybackError::Kind::externalWAVUnreadable,
         "External WAV file is not readable at " + (staged.cache->directoryURL / "gone.aafcache").string()
             + ": cache open failed: No such file or directory"},
    };
    for (const Row& row : rows) {
        // Caught by hand rather than with EXPECT_THROW, so that both the kind and the text can be
        // compared.
        try {
            reader.readFrames(row.index, 0, row.count, 1);
            ADD_FAILURE() << "no error for " << row.index;
        } catch (const AudioPlaybackError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            EXPECT_EQ(error.description(), row.description);
        }
    }
    // A failed open stores nothing: the file appearing later is then read.
    stagingtest::writeWave16(staged.cache->directoryURL / "gone.aafcache", 48000, 1, std::vector<std::int16_t>(10, 7));
    // This must be the same reader that failed above, since a new one could not show whether the
    // failure was remembered.
    EXPECT_EQ(reader.readFrames(2, 0, 4, 1).actualSampleCount, 4u);
}

// Eight threads make 50 reads each over four essences, starting on different ones, so that several
// threads are likely to be in the same essence at once.
TEST(CachedEssenceReader, ConcurrentReadsShareOneStatePerEssence)
{
    stagingtest::StagedCache staged;
    for (int index = 0; index < 4; ++index)
        staged.stage(index, 2, stereoRamp(4096));
    CachedEssenceReader reader(staged.cache);
    {
        // The inner scope joins the threads: each jthread joins when the vector is destroyed, so
        // all reads are over before the state is counted.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&reader, t] {
                for (int i = 0; i < 50; ++i) {
                    const std::int64_t index = (t + i) % 4;
                    // The largest start is 49 * 37 = 1813, so 64 frames always fit in the 4096
                    // staged and front() has a sample to return.
                    const std::uint64_t start = static_cast<std::uint64_t>((i * 37) % 4000);
                    const auto chunk = reader.readFrames(index, start, 64, 1);
                    const auto samples = floatsOf(chunk);
                    // Every chunk holds its own range: no read saw another's position.
                    EXPECT_EQ(samples.front(), stagingtest::sample16(static_cast<std::int16_t>(start)));
                }
            });
    }
    std::lock_guard guard(reader.stateLock);
    // 400 reads leave four states, one for each essence, not one for each thread or read.
    EXPECT_EQ(reader.perEssence.size(), 4u);
}
