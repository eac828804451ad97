#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace turnvale {

// A small fixed pool of background threads, shared by every subsystem's
// background work. Work items run in submission order of pick-up, several
// at a time. Any thread may submit. Work items must not block waiting for
// other items of the same pool.
class WorkerPool final {
public:
    explicit WorkerPool(std::size_t threadCount);
    // Runs every item still queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process's pool, created on first use and never destroyed (so that
    // work submitted late in the process's life never meets a dead pool).
    static WorkerPool& shared();

    void submit(std::function<void()> work);

    // Blocks until nothing is queued or running. Not from a pool thread.
    void waitUntilIdle();

    // Runs `work` on a thread of its own, counted with the pools' work by the
    // waits below: for work that may block for good (a read from a file system
    // that never answers), which must hold no pool thread. Any thread.
    static void runOnOwnThread(std::function<void()> work);

    // Blocks until every pool of the process and every work on its own thread
    // are idle at once. Called before the process ends: an abandoned parse still
    // running would otherwise meet the process's static objects already
    // destroyed. Not from a pool thread.
    static void waitUntilEveryPoolIdle();
    // The same, giving up after `limit`: true when everything went idle.
    static bool waitUntilEveryPoolIdle(std::chrono::steady_clock::duration limit);

private:
    void run(std::stop_token stop);
    bool isIdle();
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);
    static bool waitUntilEveryPoolIdle(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> queue_;
    std::vector<std::jthread> threads_;
};

} // namespace turnvale
