#pragma once

#include "Turnvale/platform/MainQueue.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace turnvale {

// A MainQueue for tests: posted work waits until the test thread, which plays
// the main thread, calls runPending. post from any thread.
class ManualMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override;
    // Runs queued work, including work posted while running, until the queue
    // is empty; answers how many items ran.
    std::size_t runPending();
    [[nodiscard]] std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

} // namespace turnvale
