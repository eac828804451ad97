#pragma once

// The engine's own count of where its rings ran dry, as the device proof takes it.
#include "Turnvale/playback/EngineCounters.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/playback/RingRender.h"
#include "tests/Turnvale/platform/audio/HandOverProof.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace turnvale::test {

// The play's frames the engine, by its own count, did not make whole in its dry runs
// `first` to `last` (of those `counted` tells): those its mix went without, the fade
// before them and the slew back after (at `rate`). A run past those the counters keep
// spoils all from the last kept on.
inline std::vector<DrySpan> drySpans(
    const EngineCounters::Snapshot& counted, std::uint64_t first, std::uint64_t last, double rate)
{
    const auto slew = static_cast<std::uint64_t>(std::ceil(0.02 * rate)) + 1;
    constexpr auto fade = static_cast<std::uint64_t>(RingRenderContext::underrunFadeFrames);
    std::vector<DrySpan> spans;
    for (std::uint64_t run = first; run < last; ++run) {
        if (run >= EngineCounters::keptDryRuns) {
            if (spans.empty())
                spans.push_back({});
            spans.back().to = DrySpan{}.to;
            break;
        }
        const EngineCounters::DryRun& dry = counted.dryRunSpans[run];
        spans.push_back(
            {dry.from - std::min(dry.from, fade), dry.to == EngineCounters::openEnd ? DrySpan{}.to : dry.to + slew});
    }
    return spans;
}

inline std::uint64_t dryRunsSoFar(const RingBufferPlaybackEngine& engine)
{
    return engine.counters->snapshot().dryRuns;
}

} // namespace turnvale::test
