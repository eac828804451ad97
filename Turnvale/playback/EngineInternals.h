#pragma once

#include "Turnvale/playback/RingBufferPlaybackEngine.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace turnvale {

// The engine as its own continuations see it: null once the engine is gone.
// Read and written on the main thread only.
struct RingBufferPlaybackEngine::Anchor {
    explicit Anchor(RingBufferPlaybackEngine* e) : engine(e) {}
    RingBufferPlaybackEngine* engine;
};

// Counts jobs on the worker pool that will post back to the main queue, so
// that the engine can outwait them when it goes (the queue must not be used
// after its owner has gone). Any thread.
class RingBufferPlaybackEngine::InFlight {
public:
    void enter()
    {
        std::lock_guard guard(lock_);
        ++count_;
    }
    void leave()
    {
        std::lock_guard guard(lock_);
        if (--count_ == 0)
            idle_.notify_all();
    }
    void waitIdle()
    {
        std::unique_lock guard(lock_);
        idle_.wait(guard, [this] { return count_ == 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable idle_;
    int count_ = 0;
};

// Posts work to the main queue after a delay (the producer's idle sleep).
class RingBufferPlaybackEngine::DelayedPoster {
public:
    explicit DelayedPoster(MainQueue& queue);
    ~DelayedPoster();
    void postAfter(std::chrono::nanoseconds delay, std::function<void()> work);

private:
    void run(std::stop_token stop);

    MainQueue& queue_;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> pending_;
    std::jthread thread_;
};

} // namespace turnvale
