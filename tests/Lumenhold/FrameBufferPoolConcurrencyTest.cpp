// The frame pool shared between the decode queue and the main thread.

#include "Lumenhold/FrameBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lumenhold {
namespace {

TEST(FrameBufferPoolConcurrencyTest, BuffersComeBackFromAnotherThreadAndTheCapHolds)
{
    auto pool = std::make_unique<FrameBufferPool>(32, 16);
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<FrameBufferRef> handedOver;
    bool done = false;
    std::atomic<int> released{0};

    std::thread consumer([&] {
        for (;;) {
            FrameBufferRef buffer;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return done || !handedOver.empty(); });
                if (handedOver.empty())
                    return;
                buffer = std::move(handedOver.front());
                handedOver.pop_front();
            }
            buffer->bytes[0] = 1; // the consumer reads and lets go
            buffer.reset();
            released.fetch_add(1);
        }
    });

    int produced = 0;
    while (produced < 2000) {
        FrameBufferRef buffer = pool->acquire();
        EXPECT_LE(pool->inUse(), FrameBufferPool::defaultCapacity);
        if (!buffer) {
            std::this_thread::yield(); // all eight are out: the consumer frees one
            continue;
        }
        buffer->bytes[0] = 0;
        {
            std::lock_guard lock(mutex);
            handedOver.push_back(std::move(buffer));
        }
        wake.notify_one();
        ++produced;
    }
    // The pool may go before the last buffers do.
    FrameBufferRef straggler = pool->acquire();
    pool.reset();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_one();
    consumer.join();
    straggler.reset();
    EXPECT_EQ(released.load(), 2000);
}

} // namespace
} // namespace lumenhold
