// The helper's threads: the decode queue, the frame pool shared between the
// decode queue and the main thread, and the standard-input reader.

#include "Lumenhold/FrameBufferPool.h"
#include "Lumenhold/HelperDecoder.h"
#include "Lumenhold/SerialQueue.h"
#include "Lumenhold/StdinReader.h"
#include "Turnvale/platform/MainQueue.h"
#include "tests/Lumenhold/LumenholdTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lumenhold {
namespace {

// A main queue that the test thread drains, waiting for posted work.
class WaitingMainQueue final : public turnvale::MainQueue {
public:
    // Safe to call from any thread: the item goes in under the mutex, and the notify comes after
    // the unlock so that the woken thread does not at once block on it.
    void post(std::function<void()> work) override
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_one();
    }
    // Runs one posted item; false when none came within the safety timeout.
    bool runOne()
    {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // The predicate is tested before sleeping, so a post made before this call is not
            // lost. A post that never arrives fails the test after 30 seconds rather than hanging
            // it.
            if (!wake_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); }))
                return false;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // The lock is released by now, so the work may itself call post without deadlocking on
        // this mutex.
        work();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

TEST(SerialQueueConcurrencyTest, RunsEachPostersWorkInOrderAndFinishesOnDestruction)
{
    std::vector<std::pair<int, int>> ran; // touched only on the queue's thread
    {
        SerialQueue queue;
        std::vector<std::thread> posters;
        for (int poster = 0; poster < 4; ++poster) {
            posters.emplace_back([&queue, &ran, poster] {
                for (int item = 0; item < 200; ++item)
                    queue.post([&ran, poster, item] { ran.emplace_back(poster, item); });
            });
        }
        // The posters hold a reference to the queue, so they must end before it is destroyed. Once
        // they have, all 800 items are posted, though some may not have run.
        for (std::thread& poster : posters)
            poster.join();
    } // destruction runs what is still queued
    ASSERT_EQ(ran.size(), 800u);
    // next[p] is the item number expected from poster p. Posters may interleave freely, so (0,0),
    // (2,0), (0,1) passes, while (0,1) before (0,0) does not.
    std::vector<int> next(4, 0);
    for (const auto& [poster, item] : ran) {
        EXPECT_EQ(item, next[static_cast<std::size_t>(poster)]);
        next[static_cast<std::size_t>(poster)] = item + 1;
    }
}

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
                // Reached empty only when done is set, so buffers still waiting at shutdown are
                // consumed before the thread leaves.
                if (handedOver.empty())
                    return;
                buffer = std::move(handedOver.front());
                handedOver.pop_front();
            }
            buffer->bytes[0] = 1; // the consumer reads and lets go
            // The buffer is given back outside the test's mutex, so it can return while the main
            // thread is inside acquire.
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
            // A failed acquire is not counted, so the loop ends after exactly 2000 buffers have
            // been handed over.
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
    // At this point the consumer may still hold or have queued buffers, so some can be given back
    // after the pool object is gone.
    pool.reset();
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that the consumer cannot check its condition, miss the change and
        // then sleep through the notify.
        done = true;
    }
    wake.notify_one();
    consumer.join();
    straggler.reset();
    EXPECT_EQ(released.load(), 2000);
}

TEST(HelperDecoderConcurrencyTest, DecodesOnItsQueueAndAnswersOnTheMainQueueInOrder)
{
    if (!test::haveFfmpegTool())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    // The default clip has 50 frames, so each target below exists. Their levels do not repeat, as
    // levelOfFrame wraps at 55: frame 30 is 16 + 4 * 30 = 136, which reads back as (136 - 16) / 4
    // = 30.
    const auto clip = test::sharedNumberedClip(test::ClipOptions{});
    ASSERT_FALSE(clip.empty());
    WaitingMainQueue mainQueue;
    std::vector<int64_t> answers;
    {
        HelperDecoder decoder(mainQueue);
        bool opened = false;
        decoder.open(clip.string(), [&](OpenOutcome outcome) {
            opened = std::holds_alternative<OpenOutcome::Opened>(outcome.value);
        });
        // Steps back (30 to 4, 49 to 12) are mixed with steps forward, so the decoder cannot pass
        // by reading straight on.
        const std::vector<int64_t> targets = {0, 3, 30, 4, 49, 12};
        for (int64_t target : targets) {
            decoder.decodeFrame(target, [&](std::optional<DecodedFrame> frame) {
                answers.push_back(frame ? frame->frameIndex : -1);
                if (frame) {
                    EXPECT_EQ(test::frameNumberOfLevel(test::meanLuma(*frame->pixelBuffer)), frame->frameIndex);
                }
            });
        }
        // The answers run inside runOne on the test thread, which is why opened and answers need
        // no lock. The open was asked for first, so its answer comes first, then one for each
        // target.
        ASSERT_TRUE(mainQueue.runOne());
        EXPECT_TRUE(opened);
        for (std::size_t i = 0; i < targets.size(); ++i)
            ASSERT_TRUE(mainQueue.runOne());
        EXPECT_EQ(answers, targets);

        // Work still queued when the decoder goes is finished first.
        decoder.decodeFrame(20, [&](std::optional<DecodedFrame> frame) {
            answers.push_back(frame ? frame->frameIndex : -1);
        });
        decoder.close();
    }
    // The decoder no longer exists here. Its last answer still runs, and it touches only answers,
    // which was declared outside the block.
    ASSERT_TRUE(mainQueue.runOne());
    EXPECT_EQ(answers.back(), 20);
}

TEST(StdinReaderConcurrencyTest, ReaderThreadPostsLinesInOrderThenTheEnd)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    WaitingMainQueue mainQueue;
    std::vector<std::string> lines;
    bool ended = false;
    std::thread reader([&] {
        // The reader thread only posts; lines and ended change on the test thread. The line is
        // captured by value because the callback's string is gone by the time the work runs.
        runStdinReader(
            fds[0], [&](std::string line) { mainQueue.post([&lines, line] { lines.push_back(line); }); },
            [&] { mainQueue.post([&ended] { ended = true; }); });
    });
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        const std::string line = "seek " + std::to_string(i) + " 1.0\n";
        ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    ASSERT_EQ(::write(fds[1], "ping", 4), 4); // the last line needs no line feed
    ::close(fds[1]);
    // The end is posted through the same queue as the lines, so once ended is true all lines
    // before it have been stored.
    while (!ended)
        ASSERT_TRUE(mainQueue.runOne());
    reader.join();
    ::close(fds[0]);
    ASSERT_EQ(lines.size(), 501u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)], "seek " + std::to_string(i) + " 1.0");
    EXPECT_EQ(lines.back(), "ping");
}

} // namespace
} // namespace lumenhold
