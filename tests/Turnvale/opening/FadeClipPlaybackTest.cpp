// A Pro Tools turnover whose crossfade is written as a fade clip, opened by the
// loader (the shared parser and the mapping) and played by the engine offline:
// the model, the mix and the views see the crossfade the clip was the render of.
#include "Turnvale/opening/AAFParserSelector.h"
#include "Turnvale/playback/ClipRendering.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"
#include "tests/support/FadeClipTurnover.h"

#include "OpeningTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace turnvale {
namespace {

using namespace playbacktest;

// Both neighbours play the same source at the same source times over the fade
// clip's span; their linear fades sum to unity there, so the mix equals the
// source as it does on either side (at full level both, it was twice: +6 dB).
TEST(FadeClipPlayback, TheFoldedPairMixesWithinTheCrossfadeLaw)
{
    openingtest::ScratchFolder scratch;
    const testsupport::FadeClipTurnover turnover; // 4800 frames each side of a 4800-frame fade clip
    const std::filesystem::path file = scratch.path() / "pt_fade_clip.aaf";
    openingtest::writeBytes(file, turnover.build());

    const AAFParserSelectorResult loaded = AAFParserSelector::load(file, nullptr);
    ASSERT_EQ(loaded.status, AAFDocumentLoadStatus::opened) << loaded.message;
    ASSERT_TRUE(loaded.timelineDocument);
    const TimelineDocument& document = *loaded.timelineDocument;
    ASSERT_EQ(document.tracks.size(), 1u);
    const TimelineTrack& track = document.tracks[0];
    ASSERT_EQ(track.clips.size(), 2u);
    const RationalTime span(turnover.fade, 48000);
    for (const auto& fade : {track.clips[0].fadeOut, track.clips[1].fadeIn}) {
        EXPECT_TRUE(fade);
        if (fade) {
            EXPECT_EQ(fade->duration, span);
            EXPECT_EQ(fade->interpolation, TimelineInterpolation::linear());
        }
    }
    // The crossfade the canvas and the inspector draw: the pair, over the span.
    EXPECT_EQ(track.crossfades.size(), 1u);
    if (!track.crossfades.empty()) {
        EXPECT_EQ(track.crossfades[0].previousClipIndex, track.clips[0].index);
        EXPECT_EQ(track.crossfades[0].nextClipIndex, track.clips[1].index);
        EXPECT_EQ(track.crossfades[0].duration, span);
    }

    const std::int64_t total = turnover.cut + turnover.fade + turnover.tail;
    for (const std::uint32_t block : {64u, 512u, 4096u}) {
        SCOPED_TRACE(block);
        StagedEssences staged;
        for (const TimelineEssence& essence : document.essences)
            staged.stageConstant(essence.index, 48000, total, 16384);
        EngineHarness h;
        const auto outcome = h->load(document, file.string(), RationalTime::zero, {}, true, staged.cache);
        ASSERT_TRUE(outcome.ready());
        ASSERT_TRUE(h.fillAhead(total));
        ASSERT_TRUE(h->play());
        std::vector<float> left, right;
        h.pull(total, block, left, right);

        const auto& clips = h->timeline()->tracks[0].clips;
        ASSERT_EQ(clips.size(), 2u);
        const float level = left[static_cast<std::size_t>(turnover.cut / 2)]; // clip A alone
        ASSERT_GT(level, 0.0f);
        for (std::int64_t k = turnover.cut; k < turnover.cut + turnover.fade; ++k) {
            const float out = clipGainAt(clips[0].envelope, k);
            const float in = clipGainAt(clips[1].envelope, k - turnover.cut);
            ASSERT_NEAR(out + in, 1.0f, 1e-6f) << k;
            ASSERT_NEAR(left[static_cast<std::size_t>(k)], level, 1e-6f) << k;
            ASSERT_NEAR(right[static_cast<std::size_t>(k)], right[static_cast<std::size_t>(turnover.cut / 2)], 1e-6f)
                << k;
        }
        EXPECT_NEAR(left[static_cast<std::size_t>(total - turnover.tail / 2)], level, 1e-6f); // clip B alone
    }
}

} // namespace
} // namespace turnvale
