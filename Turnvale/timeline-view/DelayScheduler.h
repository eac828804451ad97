#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace turnvale {

// One scheduled piece of main-thread work; cancelling it before it is due
// keeps it from running.
class DelayedWork {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

// Runs work on the main thread after a delay. The views' delays (settling,
// reveals, dismissals) go through it so that tests can advance time by hand.
class DelayScheduler {
public:
    virtual ~DelayScheduler() = default;
    virtual std::shared_ptr<DelayedWork> schedule(double delaySeconds, std::function<void()> work) = 0;
};

// Main-thread timers of the running application (QTimer on the Qt main loop).
class QtDelayScheduler final : public DelayScheduler {
public:
    std::shared_ptr<DelayedWork> schedule(double delaySeconds, std::function<void()> work) override;
};

// A scheduler for tests: nothing runs until advance() moves its clock.
class ManualDelayScheduler final : public DelayScheduler {
public:
    std::shared_ptr<DelayedWork> schedule(double delaySeconds, std::function<void()> work) override;
    // Moves the clock forward, running due work in order of due time (then
    // of scheduling), including work scheduled while advancing.
    void advance(double seconds);
    double now() const { return now_; }
    // Scheduled work not yet run and not cancelled.
    std::size_t pendingCount() const;

private:
    struct Entry {
        double due = 0;
        std::uint64_t sequence = 0;
        std::shared_ptr<DelayedWork> token;
        std::function<void()> work;
    };
    double now_ = 0;
    std::uint64_t nextSequence_ = 0;
    std::vector<Entry> entries_;
};

} // namespace turnvale
