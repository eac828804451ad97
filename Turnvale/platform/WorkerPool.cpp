#include "Turnvale/platform/WorkerPool.h"

#include <algorithm>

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

void WorkerPool::waitUntilEveryPoolIdle()
{
    // Work in one pool may queue work in another, or make a new pool: wait
    // until a whole pass finds every pool idle. The registry lock is not held
    // while waiting. Pools live for the process or outlive this call.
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
                pool->waitUntilIdle();
            }
        }
        if (allIdle)
            return;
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
