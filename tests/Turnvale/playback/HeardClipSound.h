#pragma once

// What the engine renders of a clip, counted in the frames it renders: an
// opened session's document and staged files played by a second engine
// offline, at an output of the session's rate.
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace turnvale::heardtest {

struct HeardClip {
    std::int64_t sessionRateHz = 0;
    std::int64_t clipFrames = 0;   // the clip's length in rendered frames
    std::int64_t heardFrames = 0;  // from its start to its last frame that is not silent
    std::int64_t silentFrames = 0; // the rest of it
    std::vector<float> level;      // each of its rendered frames: the louder channel's magnitude
};

// Renders the first clip of the first track whole. The engine ends by
// retiring the cache: call it after every other use of the session's files.
inline HeardClip heardFirstClip(
    const TimelineDocument& document, const std::shared_ptr<EssenceCache>& cache, std::int64_t sessionRateHz)
{
    HeardClip heard;
    playbacktest::EngineHarness h(static_cast<double>(sessionRateHz));
    const auto outcome = h->load(document, "/heard.aaf", RationalTime::zero, {}, true, cache);
    EXPECT_TRUE(outcome.ready());
    if (!outcome.ready() || h->timeline()->tracks.empty() || h->timeline()->tracks.front().clips.empty())
        return heard;
    heard.sessionRateHz = outcome.ready()->sampleRateHz;
    const CompiledClip& clip = h->timeline()->tracks.front().clips.front();
    heard.clipFrames = clip.timelineEndSample - clip.timelineStartSample;
    const std::int64_t total = clip.timelineEndSample;
    EXPECT_TRUE(h.fillAhead(total)); // a clip of a few seconds at most: the rings hold five
    EXPECT_TRUE(h->play());
    std::vector<float> left, right;
    h.pull(total, 512, left, right);
    std::int64_t last = clip.timelineStartSample - 1;
    for (std::int64_t k = clip.timelineStartSample; k < clip.timelineEndSample; ++k) {
        const auto i = static_cast<std::size_t>(k);
        heard.level.push_back(std::max(std::abs(left[i]), std::abs(right[i])));
        if (heard.level.back() != 0.0f)
            last = k;
    }
    heard.heardFrames = last + 1 - clip.timelineStartSample;
    heard.silentFrames = heard.clipFrames - heard.heardFrames;
    return heard;
}

} // namespace turnvale::heardtest
