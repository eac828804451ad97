#include "Turnvale/platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace turnvale;

TEST(WorkerPool, RunsEverythingAndWaitsForWhatItemsQueue)
{
    std::atomic<int> ran = 0;
    {
        WorkerPool pool(3);
        for (int i = 0; i < 100; ++i)
            pool.submit([&] { ++ran; });
    } // drains, then joins
    EXPECT_EQ(ran.load(), 100);

    {
        // Waiting for idle covers the item running and what it queues.
        WorkerPool pool(2);
        std::atomic<bool> last = false;
        pool.submit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pool.submit([&] { last = true; });
        });
        pool.waitUntilIdle();
        EXPECT_TRUE(last.load());
    }
}
