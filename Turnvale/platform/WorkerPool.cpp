#include "Turnvale/platform/WorkerPool.h"

namespace turnvale {

WorkerPool::WorkerPool(std::size_t threadCount)
{
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i)
        threads_.emplace_back([this](std::stop_token stop) { run(stop); });
}

WorkerPool::~WorkerPool()
{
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
