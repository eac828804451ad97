/*
 * Both schedulers hand out a shared token and look at it only when the work falls due, so
 * cancelling leaves the timer or entry in place and merely skips the call. One leaves the waiting
 * to Qt; the other keeps entries against a clock that only advance() moves.
 */
#include "Turnvale/timeline-view/DelayScheduler.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace turnvale {

std::shared_ptr<DelayedWork> QtDelayScheduler::schedule(double delaySeconds, std::function<void()> work)
{
    auto token = std::make_shared<DelayedWork>();
    // A non-finite delay counts as zero, and the cap of 2.0e9 ms keeps the rounded value within a
    // 32-bit int.
    const double ms = std::isfinite(delaySeconds) ? std::clamp(delaySeconds * 1000.0, 0.0, 2.0e9) : 0.0;
    QTimer::singleShot(static_cast<int>(std::lround(ms)), Qt::PreciseTimer, QCoreApplication::instance(),
        [token, work = std::move(work)] {
            if (!token->isCancelled())
                work();
        });
    return token;
}

std::shared_ptr<DelayedWork> ManualDelayScheduler::schedule(double delaySeconds, std::function<void()> work)
{
    auto token = std::make_shared<DelayedWork>();
    const double delay = std::isfinite(delaySeconds) ? std::max(delaySeconds, 0.0) : 0.0;
    entries_.push_back(Entry{now_ + delay, nextSequence_++, token, std::move(work)});
    return token;
}

void ManualDelayScheduler::advance(double seconds)
{
    const double target = now_ + std::max(seconds, 0.0);
    for (;;) {
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
        });
        if (next == entries_.end() || next->due > target)
            break;
        // The entry leaves the vector before its work runs, because that work may call schedule(),
        // whose push_back can invalidate iterators.
        Entry entry = std::move(*next);
        entries_.erase(next);
        // Work scheduled from within this entry counts its delay from the due time, not from the
        // target.
        now_ = std::max(now_, entry.due);
        if (!entry.token->isCancelled())
            entry.work();
    }
    now_ = target;
}

std::size_t ManualDelayScheduler::pendingCount() const
{
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [](const Entry& e) { return !e.token->isCancelled(); }));
}

} // namespace turnvale
