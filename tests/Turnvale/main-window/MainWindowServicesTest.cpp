#include "Turnvale/main-window/MainWindowServices.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace turnvale;

namespace {

// The timers need the Qt event loop; each test runs one until its work quits it.
class QtTimersTest : public ::testing::Test {
protected:
    void runLoop()
    {
        // A bound against a hang if the work never quits the loop.
        auto guard = timers.after(std::chrono::seconds(20), [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }

    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QtMainWindowTimers timers;
};

} // namespace

TEST_F(QtTimersTest, BootClockDelayFiresAndACancelledOneDoesNot)
{
    bool fired = false;
    bool cancelledFired = false;
    auto handle = timers.afterOnBootClock(std::chrono::milliseconds(1), [&] {
        fired = true;
        QCoreApplication::quit();
    });
    auto cancelled = timers.afterOnBootClock(std::chrono::milliseconds(1), [&] { cancelledFired = true; });
    cancelled->cancel();
    runLoop();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(cancelledFired);
}

// The model drops a handle from inside its own work (a dismissal, a stopped tick).
TEST_F(QtTimersTest, AHandleMayBeDestroyedFromInsideItsOwnWork)
{
    std::unique_ptr<MainWindowTimerHandle> oneShot;
    std::unique_ptr<MainWindowTimerHandle> boot;
    std::unique_ptr<MainWindowTimerHandle> ticker;
    int ticks = 0;
    int done = 0;
    const auto finish = [&] {
        if (++done == 3)
            timers.post([] { QCoreApplication::quit(); });
    };
    oneShot = timers.after(std::chrono::milliseconds(1), [&] {
        oneShot.reset();
        finish();
    });
    boot = timers.afterOnBootClock(std::chrono::milliseconds(1), [&] {
        boot.reset();
        finish();
    });
    ticker = timers.repeating(std::chrono::milliseconds(1), [&] {
        if (++ticks == 3) {
            ticker.reset();
            finish();
        }
    });
    runLoop();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(ticks, 3); // no tick after its handle went
}
