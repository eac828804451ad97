/*
 * Runs each continuation once: under the lock it is either stored for the first finish call or, if
 * that has already happened, left to the registering thread to run.
 */
#include "Turnvale/playback/ProducerTask.h"

namespace turnvale {

void ProducerTask::finish()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard guard(lock_);
        if (finished_)
            return;
        finished_ = true;
        work.swap(continuations_);
    }
    // Runs outside the lock, so an item may call back into this task without deadlocking.
    for (auto& item : work)
        item();
}

bool ProducerTask::isFinished() const
{
    std::lock_guard guard(lock_);
    return finished_;
}

void ProducerTask::whenFinished(std::function<void()> work)
{
    {
        std::lock_guard guard(lock_);
        if (!finished_) {
            continuations_.push_back(std::move(work));
            return;
        }
    }
    work();
}

} // namespace turnvale
