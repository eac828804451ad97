/*
 * Checks that raising a tap keeps the larger value, and that a drain returns two values per track
 * and zeroes what it read.
 */
#include "Turnvale/playback/MeterTaps.h"

#include <gtest/gtest.h>

#include <vector>

using namespace turnvale;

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
    // A hundred tracks would need 200 values; the result stops at 128, enough for 64.
    EXPECT_EQ(taps.drainPerTrack(100).size(), 128u);
    MeterTaps::raise(taps.masterR, 0.75f);
    EXPECT_EQ(taps.drainMaster()[1], 0.75f);
    EXPECT_EQ(taps.drainMaster()[1], 0.0f);
}
