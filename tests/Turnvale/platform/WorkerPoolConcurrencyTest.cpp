#include "Turnvale/platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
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

// Work that may never return (a read from a file system that stopped
// answering) runs on a thread of its own: the pools stay free, and the wait
// before the process ends gives up after its limit instead of hanging.
TEST(WorkerPool, OwnThreadWorkIsWaitedForWithinALimit)
{
    std::binary_semaphore release {0};
    std::atomic<bool> pooled = false;
    WorkerPool::runOnOwnThread([&release] { release.acquire(); });
    WorkerPool pool(1);
    pool.submit([&pooled] { pooled = true; });
    pool.waitUntilIdle();
    EXPECT_TRUE(pooled.load());

    EXPECT_FALSE(WorkerPool::waitUntilEveryPoolIdle(std::chrono::milliseconds(50)));
    release.release();
    EXPECT_TRUE(WorkerPool::waitUntilEveryPoolIdle(std::chrono::seconds(60)));
}
