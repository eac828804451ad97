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

// One arm of the clock in a play that re-arms it (a loop does, at each pass): its first
// frame is the play's frame `at`, and its dry runs are the count's from `dryRunsFrom` on.
struct ClockArm {
    std::uint64_t at = 0;
    std::uint64_t dryRunsFrom = 0;
};

// The dry runs of a play made of `arms` (in order), each told in its own arm's frames,
// as spans of the play's frames: an arm's spans end where the next arm begins (a run
// open at its end, or the slew after it, is the arm's). A run past those the counters
// keep spoils all from the last kept on.
inline std::vector<DrySpan> drySpansOfArms(
    const EngineCounters::Snapshot& counted, const std::vector<ClockArm>& arms, double rate)
{
    std::vector<DrySpan> spans;
    for (std::size_t k = 0; k < arms.size(); ++k) {
        const bool lastArm = k + 1 == arms.size();
        const std::uint64_t runsTo = lastArm ? counted.dryRuns : arms[k + 1].dryRunsFrom;
        const std::uint64_t end = lastArm ? DrySpan{}.to : arms[k + 1].at;
        const bool allKept = runsTo <= EngineCounters::keptDryRuns;
        for (const DrySpan& span : drySpans(counted, arms[k].dryRunsFrom, runsTo, rate)) {
            const std::uint64_t to = span.to == DrySpan{}.to ? span.to : arms[k].at + span.to;
            spans.push_back({arms[k].at + span.from, allKept ? std::min(to, end) : to});
        }
        if (!allKept)
            break;
    }
    return spans;
}

inline std::uint64_t dryRunsSoFar(const RingBufferPlaybackEngine& engine)
{
    return engine.counters->snapshot().dryRuns;
}

} // namespace turnvale::test
