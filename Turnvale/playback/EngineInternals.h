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
