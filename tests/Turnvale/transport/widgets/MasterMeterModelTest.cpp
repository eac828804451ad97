/*
 * Checks the meter's arithmetic without a widget: how levels fall over time, how a level becomes
 * bar geometry, and where the gradient stops lie. Time points and peak values are passed in, so
 * the results are exact and need no waiting.
 */
#include "Turnvale/transport/widgets/MasterMeterModel.h"
#include "Turnvale/timeline-view/TimelineTrackMeterView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace turnvale {
namespace {

using namespace std::chrono_literals;
using Clock = MasterMeterModel::Clock;

// A peak of 1.0 reads as 0 dB and 0.5 as about -6.02 dB. In silence the left bar falls by 1.2 dB
// after 50 ms, then by 2.4 dB for the capped gap, which makes -3.6 dB, and stays there when the
// clock runs backwards.
TEST(MasterMeterModel, TimeStepsFirstGapAndBackwardsClock)
{
    MasterMeterModel model;
    const Clock::time_point t0{};
    MasterMeterDrain full = [] { return std::pair<float, float>{1.0f, 0.5f}; };
    MasterMeterDrain silent = [] { return std::pair<float, float>{0.0f, 0.0f}; };

    auto lanes = model.update(t0, full);
    EXPECT_DOUBLE_EQ(lanes.left.displayDB, 0);
    EXPECT_NEAR(lanes.right.displayDB, 20 * std::log10(0.5), 1e-9);
    EXPECT_DOUBLE_EQ(lanes.left.peakDB, 0);

    lanes = model.update(t0 + 50ms, silent); // falls 24 dB/s
    EXPECT_NEAR(lanes.left.displayDB, -24 * 0.05, 1e-9);
    lanes = model.update(t0 + 2s, silent); // a long gap counts 0.1 s
    EXPECT_NEAR(lanes.left.displayDB, -24 * 0.15, 1e-9);
    lanes = model.update(t0 + 1s, silent); // going back counts 0
    EXPECT_NEAR(lanes.left.displayDB, -24 * 0.15, 1e-9);

    model.reset();
    EXPECT_EQ(model.left(), MeterBallistics{});
    // Without the reset the bar would stand at -6 dB here, as the long gap would again count 0.1
    // s. The floor of -70 shows that the old level is gone.
    lanes = model.update(t0 + 10s, silent);
    EXPECT_DOUBLE_EQ(lanes.left.displayDB, -70);
    EXPECT_DOUBLE_EQ(lanes.left.peakDB, -70);
}

// Arguments are the bar's left edge, its width, the level and the peak in dB.
TEST(MasterMeterModel, BarGeometry)
{
    const double w = 294;
    auto floor = masterMeterBarGeometry(0, w, -70, -70);
    EXPECT_EQ(floor.fillWidth, 0);
    EXPECT_FALSE(floor.peakTickX);
    EXPECT_FALSE(floor.clipBand);

    auto top = masterMeterBarGeometry(10, w, 0, 0);
    EXPECT_DOUBLE_EQ(top.fillWidth, w);
    ASSERT_TRUE(top.peakTickX);
    // The tick is 1.5 wide and centred on the peak, but kept inside the bar. At full scale its
    // centre would be 304 and its right edge 304.75, so it is pushed back to start at 302.5.
    EXPECT_DOUBLE_EQ(*top.peakTickX, 10 + w - 1.5);
    EXPECT_TRUE(top.clipBand);

    auto low = masterMeterBarGeometry(10, w, -69.99, -69.99);
    ASSERT_TRUE(low.peakTickX);
    EXPECT_DOUBLE_EQ(*low.peakTickX, 10); // never left of the bar
    EXPECT_EQ(low.fillWidth, 0);          // half a point or less draws nothing

    auto mid = masterMeterBarGeometry(0, w, -12, -6);
    EXPECT_DOUBLE_EQ(mid.fillWidth, meterDeflection(-12) * w);
    EXPECT_DOUBLE_EQ(*mid.peakTickX, meterDeflection(-6) * w - 0.75);
    EXPECT_FALSE(mid.clipBand);
}

TEST(MasterMeterModel, GradientStops)
{
    // Stops are checked by index, so inserting or reordering one shifts what these lines compare.
    const auto stops = meterGradientStops();
    EXPECT_NEAR(stops[1].location, 0.6125, 1e-9);
    EXPECT_NEAR(stops[2].location, 0.7875, 1e-9);
    EXPECT_NEAR(stops[3].location, 0.9125, 1e-9);
    EXPECT_EQ(stops[4].colourIndex, 2);
}

} // namespace
} // namespace turnvale
