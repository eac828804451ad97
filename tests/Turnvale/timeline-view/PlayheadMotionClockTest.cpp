#include "Turnvale/timeline-view/PlayheadMotionClock.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

TEST(PlayheadMotionClockTest, SmoothsWithinToleranceAndJumpsBeyondIt)
{
    PlayheadMotionClock clock;
    EXPECT_EQ(clock.advance(5, 100, 1), 5); // no anchor: as is
    // Rate 1, 0.1 s later, reading 0.12 s off the prediction: smoothed.
    const double smoothed = clock.advance(5.1 - 0.12, 100.1, 1);
    EXPECT_GT(smoothed, 5.1 - 0.12);
    EXPECT_LT(smoothed, 5.1);
    // More than 0.15 s off: shown as is, the mean cleared.
    clock = {};
    clock.advance(5, 100, 1);
    EXPECT_EQ(clock.advance(5.1 + 0.2, 100.1, 1), 5.3);
    EXPECT_EQ(clock.meanDeviationSeconds, 0);
    // At rate 4 the tolerance is 0.6 s.
    clock = {};
    clock.advance(5, 100, 4);
    EXPECT_NE(clock.advance(5.4 - 0.5, 100.1, 4), 4.9);
    // Rate 0 shows the reading.
    EXPECT_EQ(clock.advance(7, 100.2, 0), 7);
    // Never negative.
    clock = {};
    clock.advance(0, 100, -1);
    EXPECT_GE(clock.advance(0.05, 100.1, -1), 0);
}

} // namespace
} // namespace turnvale
