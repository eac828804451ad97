/*
 * Checks how a transport clock chooses between its stored position and one worked out from the
 * time elapsed since playback began.
 */
#include "Turnvale/timeline-model/TransportClock.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {
namespace {

TEST(TransportClockTest, Position)
{
    double now = 100.0;
    TransportClock clock;
    clock.nowSeconds = [&now] { return now; };
    clock.storedPosition = RationalTime(7, 1);
    clock.playbackStartPosition = RationalTime(3, 2);

    clock.state = TransportClock::State::paused;
    clock.playbackStartTimeSeconds = 99.0;
    EXPECT_EQ(clock.position(), RationalTime(7, 1));

    clock.state = TransportClock::State::playing;
    clock.playbackStartTimeSeconds.reset();
    EXPECT_EQ(clock.position(), RationalTime(7, 1)); // no start reading yet

    clock.playbackStartTimeSeconds = 99.75;
    // With now at 100.0, 0.25 s have passed: 3/2 + 1/4 = 7/4. Quarters are exact in binary, so the
    // comparison can be exact.
    EXPECT_EQ(clock.position(), RationalTime(7, 4));

    clock.playbackStartTimeSeconds = 101.0; // a scheduled start still ahead holds the playhead
    EXPECT_EQ(clock.position(), RationalTime(3, 2));
}

} // namespace
} // namespace turnvale
