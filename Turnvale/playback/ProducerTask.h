#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace turnvale {

// Handle of one asynchronous job (a producer loop, an initial fill): a
// cooperative cancel flag and "when finished" continuations. Nothing blocks on
// it; whoever needs to wait registers a continuation. Any thread.
class ProducerTask {
public:
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Marks the job done and runs the continuations (on this thread), once.
    void finish();
    bool isFinished() const;
    // Runs `work` when the job finishes (at once, here, when it already has).
    void whenFinished(std::function<void()> work);

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex lock_;
    bool finished_ = false;
    std::vector<std::function<void()>> continuations_;
};

} // namespace turnvale
