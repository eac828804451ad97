/*
 * Moves several counters and records one dry run, then checks that a reset brings the snapshot
 * back to a default one.
 */
#include "Turnvale/playback/EngineCounters.h"

#include <gtest/gtest.h>

#include <vector>

using namespace turnvale;

TEST(EngineCounters, ResetZeroesEverything)
{
    EngineCounters counters;
    EngineCounters::bump(counters.renderCallbacks, 3);
    counters.supersededChunksDropped.fetch_add(2);
    EngineCounters::bump(counters.perTrackUnderrun[63]);
    counters.beginDryRun(4800);
    counters.endDryRun(9600);
    // Without these checks before the reset, the last comparison could pass on counts that never
    // moved.
    EXPECT_EQ(counters.snapshot().dryRunSpans[0], (EngineCounters::DryRun{4800, 9600}));
    EXPECT_EQ(counters.snapshot().renderCallbacks, 3u);
    EXPECT_EQ(counters.snapshot().perTrackUnderruns[63], 1u);
    counters.reset();
    EXPECT_EQ(counters.snapshot(), EngineCounters::Snapshot{});
}
