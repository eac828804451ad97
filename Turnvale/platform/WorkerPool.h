#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace turnvale {

// A small fixed pool of background threads (the stand-in for the global
// concurrent queues). Work items run in submission order of pick-up, several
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

    // Blocks until every pool of the process is idle at once. Called before the
    // process ends: an abandoned parse still running would otherwise meet the
    // process's static objects already destroyed. Not from a pool thread.
    static void waitUntilEveryPoolIdle();

private:
    void run(std::stop_token stop);
    bool isIdle();

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> queue_;
    std::vector<std::jthread> threads_;
};

} // namespace turnvale
