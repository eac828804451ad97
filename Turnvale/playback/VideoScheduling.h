#pragma once

#include "Turnvale/platform/MainQueue.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace turnvale {

// Runs work on the main thread after a delay measured on the steady clock.
// Any thread may schedule; nothing can be cancelled (callers check a
// generation when the work runs).
class MainDelay {
public:
    virtual ~MainDelay() = default;
    virtual void after(std::chrono::steady_clock::duration delay, std::function<void()> work) = 0;
};

// A repeating tick on a serial thread of its own, first firing at once. The
// tick stops when the handle is destroyed; destruction waits for a tick that
// is running, so it must not be destroyed from inside its own tick.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

class RepeatingTimerFactory {
public:
    virtual ~RepeatingTimerFactory() = default;
    virtual std::unique_ptr<RepeatingTimer> start(std::chrono::microseconds interval, std::function<void()> tick) = 0;
};

// MainDelay over one waiting thread that posts due work to a MainQueue.
class SteadyMainDelay final : public MainDelay {
public:
    explicit SteadyMainDelay(MainQueue& mainQueue);
    ~SteadyMainDelay() override;
    void after(std::chrono::steady_clock::duration delay, std::function<void()> work) override;

private:
    void run(std::stop_token stop);

    MainQueue& mainQueue_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
    std::jthread thread_; // last: starts after the fields it uses exist
};

// RepeatingTimerFactory whose timers each run on a thread of their own,
// ticking at fixed steady-clock deadlines (a late tick does not shift the
// ones after it; missed deadlines are skipped, not bunched up).
class ThreadRepeatingTimerFactory final : public RepeatingTimerFactory {
public:
    std::unique_ptr<RepeatingTimer> start(std::chrono::microseconds interval, std::function<void()> tick) override;
};

} // namespace turnvale
