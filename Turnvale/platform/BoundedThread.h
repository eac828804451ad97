#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace turnvale {

// A thread its owner waits for only so long. What the body works on it owns (held
// by its captures), so an owner that stops waiting goes on at once and the thread,
// handed over, ends by itself and frees what it owns: the owner never waits on the
// pace at which the machine lets the thread run. The body is told to stop through
// its stop token (a std::stop_callback wakes it where it waits). Owner: one thread.
class BoundedThread {
public:
    BoundedThread() = default;
    explicit BoundedThread(std::function<void(std::stop_token)> body);
    // Stops it with kStopBound.
    ~BoundedThread();
    BoundedThread(BoundedThread&&) = default;
    BoundedThread& operator=(BoundedThread&&) = delete;
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    // Asks the body to stop and waits up to `bound` for it to return and its captures
    // to be freed. True when they were; false when the thread was handed over.
    bool stopWithin(std::chrono::nanoseconds bound);

    // A wait long enough for a thread that runs to see its stop and end, short beside
    // what a user notices of a window that does not answer.
    static constexpr std::chrono::milliseconds kStopBound{10};

private:
    struct Ended {
        std::mutex mutex;
        std::condition_variable told;
        bool ended = false;
    };
    std::stop_source stop_;
    std::shared_ptr<Ended> ended_;
};

} // namespace turnvale
