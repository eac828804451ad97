#pragma once

#include "Turnvale/timeline-view/DelayScheduler.h"

#include <functional>
#include <memory>
#include <optional>

namespace turnvale {

// When the preparing-playback overlay is up. It appears only when an open
// lasts 0.25 s past its latest stage change, and once up it stays at least
// 0.4 s so that it can be read. At most one reveal or one hide is pending.
// Main thread.
class PreparingOverlayTiming final {
public:
    static constexpr double kRevealDelaySeconds = 0.25;
    static constexpr double kMinimumVisibleSeconds = 0.4;

    // `now` reads monotonic seconds; `onVisibilityChanged` runs after each
    // change of isOverlayVisible.
    PreparingOverlayTiming(DelayScheduler& scheduler, std::function<double()> now,
                           std::function<void(bool)> onVisibilityChanged = nullptr);
    ~PreparingOverlayTiming();
    PreparingOverlayTiming(const PreparingOverlayTiming&) = delete;
    PreparingOverlayTiming& operator=(const PreparingOverlayTiming&) = delete;

    // Every change of the preparing phase; true for any phase but idle.
    void update(bool isPreparing);

    bool isOverlayVisible() const { return isOverlayVisible_; }
    std::optional<double> overlayShownAt() const { return overlayShownAt_; }
    bool isRevealPending() const { return revealTask_ != nullptr; }
    bool isHidePending() const { return hideTask_ != nullptr; }

private:
    void setVisible(bool visible);

    DelayScheduler& scheduler_;
    std::function<double()> now_;
    std::function<void(bool)> onVisibilityChanged_;
    bool isOverlayVisible_ = false;
    std::optional<double> overlayShownAt_;
    std::shared_ptr<DelayedWork> revealTask_;
    std::shared_ptr<DelayedWork> hideTask_;
};

} // namespace turnvale
