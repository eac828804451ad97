/*
 * Waits on the steady clock in background threads. SteadyMainDelay keeps pending work sorted by
 * due time and hands it to the main queue, while each repeating timer runs its tick directly on
 * its own thread. Both wait with a stop token, and their jthread members join on destruction.
 */
#include "Turnvale/playback/VideoScheduling.h"

namespace turnvale {

SteadyMainDelay::SteadyMainDelay(MainQueue& mainQueue)
    : mainQueue_(mainQueue)
    , thread_([this](std::stop_token stop) { run(stop); })
{
}

// Work not yet due is dropped. The thread member, declared last, is joined before the mutex and
// map go.
SteadyMainDelay::~SteadyMainDelay()
{
    thread_.request_stop();
    wake_.notify_all();
}

void SteadyMainDelay::after(std::chrono::steady_clock::duration delay, std::function<void()> work)
{
    {
        std::lock_guard guard(mutex_);
        due_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    wake_.notify_all();
}

void SteadyMainDelay::run(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (due_.empty()) {
            wake_.wait(lock, stop, [&] { return !due_.empty(); });
            continue;
        }
        const auto first = due_.begin()->first;
        // The map cannot be empty during this wait, since this thread alone removes entries.
        if (std::chrono::steady_clock::now() < first) {
            // Woken early by a new entry, a stop or spuriously: look again.
            wake_.wait_until(lock, stop, first, [&] { return due_.begin()->first < first; });
            continue;
        }
        auto work = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        // Unlocked while posting, so that the queue is not entered with the mutex held and after()
        // is not blocked meanwhile.
        lock.unlock();
        mainQueue_.post(std::move(work));
        lock.lock();
    }
}

namespace {

class ThreadRepeatingTimer final : public RepeatingTimer {
public:
    ThreadRepeatingTimer(std::chrono::microseconds interval, std::function<void()> tick)
        : interval_(interval)
        , tick_(std::move(tick))
        , thread_([this](std::stop_token stop) { run(stop); })
    {
    }

    ~ThreadRepeatingTimer() override
    {
        thread_.request_stop();
        wake_.notify_all();
    }

private:
    void run(std::stop_token stop)
    {
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            tick_();
            next += interval_;
            const auto now = std::chrono::steady_clock::now();
            // Skips to the next deadline on the original grid: interval 10, next 20 and now 47
            // give 47 + 10 - 7 = 50.
            if (next < now)
                next = now + interval_ - ((now - next) % interval_);
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, stop, next, [] { return false; });
        }
    }

    std::chrono::microseconds interval_;
    std::function<void()> tick_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

} // namespace

std::unique_ptr<RepeatingTimer> ThreadRepeatingTimerFactory::start(std::chrono::microseconds interval,
                                                                   std::function<void()> tick)
{
    // A zero interval would divide by zero in the timer's remainder step.
    if (interval <= std::chrono::microseconds::zero())
        interval = std::chrono::microseconds(1000);
    return std::make_unique<ThreadRepeatingTimer>(interval, std::move(tick));
}

} // namespace turnvale
