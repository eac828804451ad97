/*
 * Turns a preparing flag into overlay visibility. Each update drops whatever was scheduled and
 * decides afresh, from the flag and the time the overlay came up, whether to schedule a reveal,
 * hide at once or hide later.
 */
#include "Turnvale/main-window/PreparingOverlayTiming.h"

#include <algorithm>

namespace turnvale {

PreparingOverlayTiming::PreparingOverlayTiming(DelayScheduler& scheduler, std::function<double()> now,
                                               std::function<void(bool)> onVisibilityChanged)
    : scheduler_(scheduler)
    , now_(std::move(now))
    , onVisibilityChanged_(std::move(onVisibilityChanged))
{
}

PreparingOverlayTiming::~PreparingOverlayTiming()
{
    // Pending work captures this object; it must never run after it is gone.
    if (revealTask_)
        revealTask_->cancel();
    if (hideTask_)
        hideTask_->cancel();
}

void PreparingOverlayTiming::setVisible(bool visible)
{
    if (isOverlayVisible_ == visible)
        return;
    isOverlayVisible_ = visible;
    if (onVisibilityChanged_)
        onVisibilityChanged_(visible);
}

void PreparingOverlayTiming::update(bool isPreparing)
{
    if (revealTask_)
        revealTask_->cancel();
    revealTask_.reset();
    if (hideTask_)
        hideTask_->cancel();
    hideTask_.reset();

    if (isPreparing) {
        // Already up: the hide cancelled above is not replaced, and the first shown time stands,
        // so the minimum counts from the original reveal.
        if (isOverlayVisible_)
            return;
        revealTask_ = scheduler_.schedule(kRevealDelaySeconds, [this] {
            // Cleared first, so that isRevealPending() is already false when the visibility
            // callback runs.
            revealTask_.reset();
            overlayShownAt_ = now_();
            setVisible(true);
        });
        return;
    }

    if (!overlayShownAt_) {
        setVisible(false);
        return;
    }
    // Shown at 10.0 and done at 10.1, 0.3 s remain; done at 10.5, the negative rest clamps to 0
    // and the overlay hides now.
    const double remaining = std::max(0.0, kMinimumVisibleSeconds - (now_() - *overlayShownAt_));
    if (remaining <= 0) {
        overlayShownAt_.reset();
        setVisible(false);
        return;
    }
    hideTask_ = scheduler_.schedule(remaining, [this] {
        hideTask_.reset();
        overlayShownAt_.reset();
        setVisible(false);
    });
}

} // namespace turnvale
