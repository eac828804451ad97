/*
 * Checks when the meter widget drains peaks, when it asks for a redraw and what it paints. On each
 * tick of the running driver it calls the drain, but only if the last update said that playback is
 * on. The fixture supplies the clock, the peaks and a drain counter, so every fall in level comes
 * from the test moving `now`.
 */
#include "Turnvale/transport/widgets/DeckPainting.h"
#include "Turnvale/transport/widgets/MasterMeterWidget.h"

#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace std::chrono_literals;

// `now` stands still until a test moves it. The driver runs from the start, so whether the meter
// works depends on the flag passed to update.
struct MeterFixture {
    test::AppFirst app;
    test::DriverWithTicker d;
    MasterMeterWidget meter{d.driver};
    MasterMeterModel::Clock::time_point now{};
    std::pair<float, float> peaks{0.5f, 0.0f};
    int drains = 0;
    MeterFixture()
    {
        test::application();
        meter.setNow([this] { return now; });
        d.driver->setRunning(true);
    }
    MasterMeterDrain drain()
    {
        // Reads `peaks` when called, so a test can change the level without passing a new drain.
        return [this] { ++drains; return peaks; };
    }
};

TEST(MasterMeterWidget, MetersOnlyWhilePlayingAndRedrawsOnlyOnChange)
{
    MeterFixture f;
    f.meter.update(f.drain(), false);
    f.d.ticker->fire(); // preparing: driver runs, not playing
    EXPECT_EQ(f.drains, 0);

    f.meter.update(f.drain(), true);
    f.d.ticker->fire();
    EXPECT_EQ(f.drains, 1);
    EXPECT_NEAR(f.meter.lanes().left.displayDB, 20 * std::log10(0.5), 1e-6);
    EXPECT_DOUBLE_EQ(f.meter.lanes().right.displayDB, -70);

    f.peaks = {0, 0};
    f.d.ticker->fire(); // same instant: dt 0, nothing moves
    // Taken after the tick that first sees the silent peaks, so the comparison covers a tick on
    // which neither input nor time has changed.
    const int repaints = f.meter.repaintRequests();
    f.d.ticker->fire();
    EXPECT_EQ(f.meter.repaintRequests(), repaints);
}

TEST(MasterMeterWidget, StopEmptiesTheBarsAtOnceAndTheNextStartCountsOneFrame)
{
    MeterFixture f;
    f.peaks = {1.0f, 1.0f};
    f.meter.update(f.drain(), true);
    f.d.ticker->fire();
    EXPECT_DOUBLE_EQ(f.meter.lanes().left.peakDB, 0);

    const QImage clipped = test::render(f.meter);
    const QColor clip = toQColor(meter_palette::clip, appearanceOf(f.meter));
    // Looks at the clip band at the right end of the 294 wide bar, in the upper of the two lanes.
    EXPECT_GT(test::countNear(clipped, QRect(289, 1, 4, 5), clip), 5);

    f.meter.update(f.drain(), false);
    // No tick comes between the update and this check: stopping clears the lanes by itself.
    EXPECT_EQ(f.meter.lanes(), MasterMeterModel::Lanes{});
    const QImage empty = test::render(f.meter);
    EXPECT_EQ(test::countNear(empty, QRect(0, 0, 294, 16), clip), 0);

    f.now += 10s;
    f.peaks = {0, 0};
    f.meter.update(f.drain(), true);
    f.d.ticker->fire();
    // Had the old 0 dB survived the stop, the 10 s gap would count 0.1 s and leave the bar at -2.4
    // dB. Reading -70 proves a new start.
    EXPECT_DOUBLE_EQ(f.meter.lanes().left.displayDB, -70);
}

TEST(MasterMeterWidget, PaintsTheLevelAtItsWidth)
{
    MeterFixture f;
    f.peaks = {std::pow(10.0f, -12.0f / 20.0f), 0.0f};
    f.meter.update(f.drain(), true);
    f.d.ticker->fire();
    const QImage image = test::render(f.meter);
    // The peak is about 0.25, which is -12 dB. The samples below keep 4 pixels away from the
    // computed end of the fill, so a blended edge pixel cannot upset the counts.
    const double fill = meterDeflection(-12) * 294;
    const QColor trough = toQColor(meter_palette::trough, appearanceOf(f.meter));
    // Left bar: coloured up to the level, trough after it; right bar all trough.
    EXPECT_EQ(test::countNear(image, QRect(4, 3, int(fill) - 8, 2), trough, 12), 0);
    EXPECT_GT(test::countNear(image, QRect(int(fill) + 4, 3, 20, 2), trough, 12), 30);
    // The sample has 400 pixels, so more than 300 must show the bare trough.
    EXPECT_GT(test::countNear(image, QRect(4, 12, 200, 2), trough, 12), 300);
}

} // namespace
} // namespace turnvale
