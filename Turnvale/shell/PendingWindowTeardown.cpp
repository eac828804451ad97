/*
 * Keeps at most one teardown waiting: scheduling again cancels the earlier one first. The delayed
 * run reaches its owner through a shared slot that the destructor nulls, and checks the pending
 * flag too, so a run arriving late does nothing.
 */
#include "Turnvale/shell/PendingWindowTeardown.h"

namespace turnvale {

PendingWindowTeardown::PendingWindowTeardown(ShellDelayScheduler& scheduler)
    : scheduler_(scheduler)
    , self_(std::make_shared<PendingWindowTeardown*>(this))
{
}

PendingWindowTeardown::~PendingWindowTeardown()
{
    *self_ = nullptr;
    if (cancelPending_)
        cancelPending_();
}

void PendingWindowTeardown::schedule(std::function<void()> teardown)
{
    if (cancelPending_) {
        auto cancelEarlier = std::move(cancelPending_);
        cancelPending_ = nullptr;
        cancelEarlier();
    }
    isPending_ = true;
    std::weak_ptr<PendingWindowTeardown*> weak = self_;
    cancelPending_ = scheduler_.scheduleAfter(kDelaySeconds, [weak, teardown = std::move(teardown)] {
        const auto self = weak.lock();
        if (!self || !*self || !(*self)->isPending_)
            return;
        (*self)->isPending_ = false;
        (*self)->cancelPending_ = nullptr;
        // Runs last, after the pending state is cleared, so it may schedule again or destroy the
        // owner.
        teardown();
    });
}

void PendingWindowTeardown::cancel()
{
    if (cancelPending_)
        cancelPending_();
    cancelPending_ = nullptr;
    isPending_ = false;
}

} // namespace turnvale
