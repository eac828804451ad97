/*
 * Queues work under a mutex and runs it in order on the thread that asks for it.
 */
#include "Turnvale/platform/ManualMainQueue.h"

namespace turnvale {

void ManualMainQueue::post(std::function<void()> work)
{
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(work));
}

std::size_t ManualMainQueue::runPending()
{
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            // The lock ends before work() runs, since work may post again and the mutex is not
            // recursive.
            std::lock_guard guard(mutex_);
            if (queue_.empty())
                return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

std::size_t ManualMainQueue::pendingCount() const
{
    std::lock_guard guard(mutex_);
    return queue_.size();
}

} // namespace turnvale
