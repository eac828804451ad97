#pragma once

#include "Turnvale/shell/PendingWindowTeardown.h"

namespace turnvale {

// Delays on the Qt event loop (single-shot timers). Main thread.
class QtDelayScheduler final : public DelayScheduler {
public:
    Cancel scheduleAfter(double seconds, std::function<void()> work) override;
};

} // namespace turnvale
