#include "Turnvale/platform/BoundedThread.h"

namespace turnvale {

BoundedThread::BoundedThread(std::function<void(std::stop_token)> body) : ended_(std::make_shared<Ended>())
{
    // Detached from the start: ending is told through `ended`, never by a join, which
    // would wait for the thread to be run once more after it told.
    std::thread([body = std::move(body), stop = stop_.get_token(), ended = ended_]() mutable {
        body(stop);
        body = nullptr; // what the body owns is freed before the end is told
        {
            std::lock_guard guard(ended->mutex);
            ended->ended = true;
        }
        ended->told.notify_all();
    }).detach();
}

BoundedThread::~BoundedThread()
{
    if (ended_ != nullptr)
        stopWithin(kStopBound);
}

bool BoundedThread::stopWithin(std::chrono::nanoseconds bound)
{
    if (ended_ == nullptr)
        return true;
    stop_.request_stop();
    const std::shared_ptr<Ended> ended = std::move(ended_);
    std::unique_lock guard(ended->mutex);
    return ended->told.wait_for(guard, bound, [&] { return ended->ended; });
}

} // namespace turnvale
