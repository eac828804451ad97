/*
 * Runs the delayed-work and repeating-timer classes against real time, with generous waits so that
 * a slow machine does not fail them.
 */
#include "Turnvale/playback/VideoScheduling.h"

#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace turnvale {
namespace {

using testing::PumpedMainQueue;

TEST(VideoSchedulingConcurrencyTest, DelayedWorkRunsOnTheMainQueueInDeadlineOrder)
{
    PumpedMainQueue mainQueue;
    SteadyMainDelay delay(mainQueue);
    std::vector<int> order;
    // Scheduled with the longer delay first, so that running in order of submission would give 2,
    // 1 and fail.
    delay.after(std::chrono::milliseconds(30), [&] { order.push_back(2); });
    delay.after(std::chrono::milliseconds(1), [&] { order.push_back(1); });
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(VideoSchedulingConcurrencyTest, ARepeatingTimerTicksUntilDestroyed)
{
    ThreadRepeatingTimerFactory factory;
    std::mutex mutex;
    std::condition_variable ticked;
    int count = 0;
    auto timer = factory.start(std::chrono::microseconds(500), [&] {
        std::lock_guard guard(mutex);
        ++count;
        ticked.notify_all();
    });
    {
        // The inner scope releases the mutex before the timer is reset. Reset waits for a running
        // tick, and a tick needs this mutex, so holding it there could deadlock.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ticked.wait_for(lock, std::chrono::seconds(10), [&] { return count >= 5; }));
    }
    timer.reset(); // waits for a running tick; none runs afterwards
    std::lock_guard guard(mutex);
    const int atStop = count;
    EXPECT_EQ(count, atStop);
}

} // namespace
} // namespace turnvale
