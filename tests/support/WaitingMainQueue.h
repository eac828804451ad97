#pragma once

#include "Turnvale/platform/MainQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace testsupport {

// A main queue for tests where other threads post: the test thread plays the
// main thread and runs posted work, waking on every post (no polling sleeps).
// The limits only guard against a hang. post: any thread; the rest: the test
// thread.
class WaitingMainQueue final : public turnvale::MainQueue {
public:
    void post(std::function<void()> work) override
    {
        {
            const std::lock_guard guard(mutex_);
            queue_.push_back(std::move(work));
        }
        posted_.notify_all();
    }

    // Runs what is queued now and what that posts; answers how many ran.
    std::size_t runPending()
    {
        std::size_t count = 0;
        for (std::function<void()> work = take(); work; work = take()) {
            work();
            ++count;
        }
        return count;
    }

    // Runs one item, waiting for it; false when none came within `limit`.
    bool runOne(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_for(lock, limit, [this] { return !queue_.empty(); }))
                return false;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        return true;
    }

    // Runs posted work one item at a time until `done` holds (checked before
    // each wait); when `limit` passes first, answers `done` once more.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); }))
                    return done();
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
        return true;
    }

    // Plays the main thread for `span`: runs posted work as it comes.
    void runFor(std::chrono::milliseconds span)
    {
        runUntil([] { return false; }, span);
    }

    // Runs everything pending, then checks `done`, until it holds; false when
    // `limit` passes first.
    template <typename Predicate>
    bool pumpUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            runPending();
            if (done())
                return true;
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); }))
                return false;
        }
    }

private:
    std::function<void()> take()
    {
        const std::lock_guard guard(mutex_);
        if (queue_.empty())
            return {};
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        return work;
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

} // namespace testsupport
