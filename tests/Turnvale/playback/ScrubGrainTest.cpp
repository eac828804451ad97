/*
 * Renders short scrub grains straight from compiled tracks and a cached essence reader, without
 * rings or transport. Three mono tracks play the same constant 0.5 source, so each output sample
 * is the sum of the audible pans times the window. The edge cases are a single frame, no frames
 * and a position far past the clips.
 */
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace turnvale;
using namespace playbacktest;

TEST(ScrubGrain, RendersAHannWindowedGrainOfTheAudibleTracks)
{
    StagedEssences staged;
    staged.stageConstant(0, 48000, 96000, 16384);
    std::vector<CompiledTrack> tracks(3);
    for (std::size_t i = 0; i < 3; ++i) {
        CompiledClip clip;
        clip.timelineStartSample = 0;
        clip.timelineEndSample = 96000;
        clip.channels = {{0, 1, 0}};
        clip.envelope.clipDurationFrames = 96000;
        tracks[i].clips = {clip};
        tracks[i].bitIndex = static_cast<std::int64_t>(i);
    }
    tracks[0].panL = 1.0f; // mono, left
    tracks[0].panR = 0.0f;
    tracks[1].bitIndex = -1; // always audible, centre
    tracks[2].panL = 0.0f;   // muted by the mask
    tracks[2].panR = 1.0f;
    CachedEssenceReader reader(staged.cache);
    // Mask bits 0 and 1 are set, so the track with bit 2, panned right, must add nothing.
    const auto grain = RingBufferPlaybackEngine::renderScrubGrain(tracks, reader, {0b011}, 48000, 2160);
    ASSERT_TRUE(grain);
    const auto& [left, right] = *grain;
    ASSERT_EQ(left.size(), 2160u);
    EXPECT_EQ(left.front(), 0.0f);
    EXPECT_EQ(left.back(), 0.0f);
    // The window divides by 2160 - 1, which puts an exact 0 on both the first and the last frame.
    const auto w = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * 1000 / 2159));
    EXPECT_EQ(left[1000], (0.5f + 0.707f * 0.5f) * w);
    EXPECT_EQ(right[1000], (0.707f * 0.5f) * w);
    const auto single = RingBufferPlaybackEngine::renderScrubGrain(tracks, reader, {0b011}, 100, 1);
    EXPECT_EQ(single->first[0], 0.5f + 0.707f * 0.5f); // one frame: not windowed
    EXPECT_FALSE(RingBufferPlaybackEngine::renderScrubGrain(tracks, reader, {0b011}, 0, 0));
    // Past the clips a grain is still returned, filled with silence; only a length of zero gives
    // none.
    const auto far = RingBufferPlaybackEngine::renderScrubGrain(tracks, reader, {0b011}, std::int64_t{1} << 40, 16);
    EXPECT_EQ(far->first, std::vector<float>(16, 0.0f));
}
