#pragma once

#include <functional>
#include <memory>

namespace turnvale {

// Runs work on the main thread after a delay, unless cancelled first. The app
// uses Qt timers; tests advance a manual clock. Main thread.
class ShellDelayScheduler {
public:
    using Cancel = std::function<void()>;
    virtual ~ShellDelayScheduler() = default;
    virtual Cancel scheduleAfter(double seconds, std::function<void()> work) = 0;
};

// A single-shot teardown that runs 0.3 s after it was scheduled unless the
// window comes back first and cancels it. Main thread.
class PendingWindowTeardown final {
public:
    explicit PendingWindowTeardown(ShellDelayScheduler& scheduler);
    ~PendingWindowTeardown();
    PendingWindowTeardown(const PendingWindowTeardown&) = delete;
    PendingWindowTeardown& operator=(const PendingWindowTeardown&) = delete;

    static constexpr double kDelaySeconds = 0.3;

    void schedule(std::function<void()> teardown);
    void cancel();
    bool isPending() const { return isPending_; }

private:
    ShellDelayScheduler& scheduler_;
    ShellDelayScheduler::Cancel cancelPending_;
    bool isPending_ = false;
    // The scheduled run holds this weakly, so a freed owner runs nothing.
    std::shared_ptr<PendingWindowTeardown*> self_;
};

} // namespace turnvale
