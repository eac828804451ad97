/*
 * Checks the meter's level, its fall and peak hold over time, and the mapping from decibels to
 * deflection.
 */
#include "Turnvale/timeline-view/MeterBallistics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace turnvale {
namespace {

// Levels are limited to -70 to 0 dB: 1e-9 would be -180 dB and 4 about +12 dB. Zero, negative and
// NaN peaks count as silence.
TEST(MeterBallisticsTest, PeakToLevel)
{
    for (const double silent : {0.0, -0.5, std::nan(""), 1e-9}) {
        MeterBallistics meter;
        meter.update(silent, 1.0 / 60);
        EXPECT_EQ(meter.displayDB, -70) << silent;
    }
    for (const double loud : {1.0, 4.0}) {
        MeterBallistics meter;
        meter.update(loud, 1.0 / 60);
        EXPECT_EQ(meter.displayDB, 0);
    }
    MeterBallistics half;
    half.update(0.5, 1.0 / 60);
    EXPECT_NEAR(half.displayDB, -6.0206, 1e-4);
    EXPECT_EQ(half.peakHoldDB, half.displayDB);
    EXPECT_EQ(half.holdRemaining, 3);
}

TEST(MeterBallisticsTest, DecayAndPeakHold)
{
    MeterBallistics meter;
    meter.update(1.0, 0.125);
    // A peak of 0.01, which is -40 dB. The display falls 3 dB per tick of 0.125 s, so 13 ticks
    // reach -39, and the 14th stops at -40 instead of -42.
    const double steady = std::pow(10.0, -40.0 / 20);
    for (int tick = 1; tick <= 13; ++tick) {
        meter.update(steady, 0.125);
        EXPECT_DOUBLE_EQ(meter.displayDB, -3.0 * tick) << tick;
    }
    meter.update(steady, 0.125); // 14th tick
    EXPECT_NEAR(meter.displayDB, -40, 1e-9);
    for (int tick = 15; tick <= 23; ++tick) {
        meter.update(steady, 0.125);
        EXPECT_EQ(meter.peakHoldDB, 0) << tick;
    }
    // 0.125 is exact in binary, so 24 ticks add up to exactly 3 s.
    meter.update(steady, 0.125); // 24th: three seconds have passed
    EXPECT_NEAR(meter.peakHoldDB, -40, 1e-9);
    EXPECT_EQ(meter.holdRemaining, 0);
    meter.update(steady, 0.125); // the equal level arms a new hold
    EXPECT_EQ(meter.holdRemaining, 3);
}

// Between the marks the scale is linear: -65 lies halfway from -70 to -60 and gives half of 0.025.
TEST(MeterBallisticsTest, Deflection)
{
    struct Row {
        double db, deflection;
    };
    for (const Row row : {Row{-90, 0}, Row{-70, 0}, Row{-65, 0.0125}, Row{-60, 0.025}, Row{-50, 0.075},
             Row{-40, 0.15}, Row{-30, 0.3}, Row{-20, 0.5}, Row{-10, 0.75}, Row{0, 1}, Row{6, 1},
             Row{std::nan(""), 1}}) {
        EXPECT_NEAR(meterDeflection(row.db), row.deflection, 1e-12) << row.db;
    }
}

} // namespace
} // namespace turnvale
