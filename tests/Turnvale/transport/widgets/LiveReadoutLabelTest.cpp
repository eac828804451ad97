/*
 * Checks which source a live label shows: static text while its driver is stopped, and the
 * provider's texts, fetched on each tick, while it runs. Ticks are fired by hand, so a text can
 * change only where the test says so.
 */
#include "Turnvale/transport/widgets/LiveReadoutLabel.h"

#include "WidgetTestSupport.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using test::application;

TEST(LiveReadoutLabel, StaticTextWhileStoppedLiveTextsWhileRunning)
{
    application();
    test::DriverWithTicker d;
    LiveReadoutLabel label(CounterField::sub, d.driver, "Sub counter");
    label.setStaticText("00:00:01.000");
    EXPECT_EQ(label.text(), "00:00:01.000");
    EXPECT_EQ(label.accessibleName(), "Sub counter");

    // `frame` is captured by reference, so the next tick reads its current value: 2 gives
    // 00:00:02.000. The label was made for the sub field and takes the second of the five texts.
    int frame = 0;
    d.driver->provider = [&] { return TransportCounterTexts{"m", "00:00:0" + std::to_string(frame) + ".000", "", "", ""}; };
    d.driver->setRunning(true);
    // Dropped because the driver runs. No tick has come yet, so the earlier static text is still
    // shown.
    label.setStaticText("ignored");
    EXPECT_EQ(label.text(), "00:00:01.000");
    frame = 2;
    d.ticker->fire();
    EXPECT_EQ(label.text(), "00:00:02.000");
    const int repaints = label.repaintRequests();
    d.ticker->fire(); // same text: no repaint
    EXPECT_EQ(label.repaintRequests(), repaints);

    d.driver->setRunning(false); // the last live text stays until a static update
    EXPECT_EQ(label.text(), "00:00:02.000");
    label.setStaticText("00:00:05.000");
    EXPECT_EQ(label.text(), "00:00:05.000");
}

// After setDriver the old driver's ticks no longer reach the label, and the switch itself fetches
// nothing. The text therefore stays empty until the new driver ticks.
TEST(LiveReadoutLabel, ReplacedDriverFeedsFromTheNextFrame)
{
    application();
    test::DriverWithTicker a, b;
    a.driver->provider = [] { return TransportCounterTexts{"A", "", "", "", ""}; };
    b.driver->provider = [] { return TransportCounterTexts{"B", "", "", "", ""}; };
    a.driver->setRunning(true);
    b.driver->setRunning(true);
    LiveReadoutLabel label(CounterField::main, a.driver, "Main counter");
    label.setDriver(b.driver);
    a.ticker->fire();
    EXPECT_EQ(label.text(), "");
    b.ticker->fire();
    EXPECT_EQ(label.text(), "B");
    // The pointer is null after the reset, so the next line hands the label no driver at all and
    // must return normally.
    a.driver.reset(); // a gone driver is no trouble
    label.setDriver(a.driver);
}

} // namespace
} // namespace turnvale
