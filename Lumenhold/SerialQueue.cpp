/*
 * Hands work from posting threads to one worker through a deque guarded by mutex_. The worker
 * takes the front item under the lock and runs it after releasing it, so an item may itself post.
 */
#include "Lumenhold/SerialQueue.h"

namespace lumenhold {

SerialQueue::SerialQueue()
    : worker_([this](std::stop_token stop) { run(stop); })
{
}

SerialQueue::~SerialQueue()
{
    worker_.request_stop();
    worker_.join();
}

void SerialQueue::post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::run(std::stop_token stop)
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // A stop request also ends the wait, but items still queued are taken first.
            wake_.wait(lock, stop, [this] { return !queue_.empty(); });
            if (queue_.empty())
                return; // stopped with nothing left to run
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

} // namespace lumenhold
