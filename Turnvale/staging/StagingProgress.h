#pragma once

#include <atomic>
#include <cstdint>

namespace turnvale {

// The open's progress object for staging: unit counts written by the staging
// task and read by the user interface; cancellation set by any thread (a user
// cancel) and polled by the staging task. Lock-free; any thread.
class StagingProgress final {
public:
    void setTotalUnitCount(std::int64_t count) { total_.store(count, std::memory_order_relaxed); }
    void setCompletedUnitCount(std::int64_t count) { completed_.store(count, std::memory_order_relaxed); }
    std::int64_t totalUnitCount() const { return total_.load(std::memory_order_relaxed); }
    std::int64_t completedUnitCount() const { return completed_.load(std::memory_order_relaxed); }

    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    std::atomic<std::int64_t> total_ {0};
    std::atomic<std::int64_t> completed_ {0};
    std::atomic<bool> cancelled_ {false};
};

} // namespace turnvale
