#include "Turnvale/platform/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace turnvale {

namespace {
// Every live pool, so that the end of the process can wait for all of them.
std::mutex& registryMutex()
{
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}
std::vector<WorkerPool*>& registry()
{
    static auto* const pools = new std::vector<WorkerPool*>;
    return *pools;
}

// Work running on threads of their own (never destroyed: such a thread may
// outlive every wait).
struct OwnThreads {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
};
OwnThreads& ownThreads()
{
    static auto* const threads = new OwnThreads;
    return *threads;
}

bool waitForOwnThreads(const std::optional<std::chrono::steady_clock::time_point>& deadline)
{
    OwnThreads& own = ownThreads();
    std::unique_lock guard(own.mutex);
    const auto done = [&own] { return own.running == 0; };
    if (!deadline) {
        own.idle.wait(guard, done);
        return true;
    }
    return own.idle.wait_until(guard, *deadline, done);
}
} // namespace

WorkerPool::WorkerPool(std::size_t threadCount)
{
    {
        std::lock_guard guard(registryMutex());
        registry().push_back(this);
    }
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i)
        threads_.emplace_back([this](std::stop_token stop) { run(stop); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard guard(registryMutex());
        std::erase(registry(), this);
    }
    for (auto& thread : threads_)
        thread.request_stop();
    wake_.notify_all();
    threads_.clear(); // joins; each thread drains the queue before it ends
}

WorkerPool& WorkerPool::shared()
{
    static WorkerPool* const pool = new WorkerPool(4);
    return *pool;
}

void WorkerPool::submit(std::function<void()> work)
{
    {
        std::lock_guard guard(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void WorkerPool::waitUntilIdle()
{
    std::unique_lock guard(mutex_);
    idle_.wait(guard, [this] { return running_ == 0 && queue_.empty(); });
}

bool WorkerPool::isIdle()
{
    std::lock_guard guard(mutex_);
    return running_ == 0 && queue_.empty();
}

bool WorkerPool::waitUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(mutex_);
    return idle_.wait_until(guard, deadline, [this] { return running_ == 0 && queue_.empty(); });
}

void WorkerPool::runOnOwnThread(std::function<void()> work)
{
    OwnThreads& own = ownThreads();
    {
        std::lock_guard guard(own.mutex);
        ++own.running;
    }
    auto body = [work = std::move(work)]() mutable {
        work();
        work = nullptr; // whatever it captured goes before it counts as done
        OwnThreads& threads = ownThreads();
        std::lock_guard guard(threads.mutex);
        if (--threads.running == 0)
            threads.idle.notify_all();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the shared pool runs it.
        shared().submit(std::move(body));
    }
}

void WorkerPool::waitUntilEveryPoolIdle()
{
    waitUntilEveryPoolIdle(std::nullopt);
}

bool WorkerPool::waitUntilEveryPoolIdle(std::chrono::steady_clock::duration limit)
{
    return waitUntilEveryPoolIdle(std::chrono::steady_clock::now() + limit);
}

bool WorkerPool::waitUntilEveryPoolIdle(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // Work in one pool may queue work in another, or make a new pool: wait
    // until a whole pass finds every pool and own thread idle. The registry
    // lock is not held while waiting. Pools live for the process or outlive
    // this call.
    for (;;) {
        std::vector<WorkerPool*> pools;
        {
            std::lock_guard guard(registryMutex());
            pools = registry();
        }
        bool allIdle = true;
        for (WorkerPool* pool : pools) {
            if (!pool->isIdle()) {
                allIdle = false;
                if (!deadline)
                    pool->waitUntilIdle();
                else if (!pool->waitUntilIdle(*deadline))
                    return false;
            }
        }
        {
            OwnThreads& own = ownThreads();
            std::lock_guard guard(own.mutex);
            allIdle = allIdle && own.running == 0;
        }
        if (!waitForOwnThreads(deadline))
            return false;
        if (allIdle)
            return true;
    }
}

void WorkerPool::run(std::stop_token stop)
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock guard(mutex_);
            wake_.wait(guard, stop, [this] { return !queue_.empty(); });
            if (queue_.empty())
                return; // stop requested and nothing left
            work = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
        }
        work();
        work = nullptr; // whatever the item captured goes before it counts as done
        {
            std::lock_guard guard(mutex_);
            --running_;
            if (running_ == 0 && queue_.empty())
                idle_.notify_all();
        }
    }
}

} // namespace turnvale
