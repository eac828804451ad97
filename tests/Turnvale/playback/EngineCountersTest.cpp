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
    EXPECT_EQ(counters.snapshot().renderCallbacks, 3u);
    EXPECT_EQ(counters.snapshot().perTrackUnderruns[63], 1u);
    counters.reset();
    EXPECT_EQ(counters.snapshot(), EngineCounters::Snapshot{});
}
