#pragma once

#include "Turnvale/shell/PendingWindowTeardown.h"

namespace turnvale {

// Delays on the Qt event loop (single-shot timers). Main thread.
class QtShellDelayScheduler final : public ShellDelayScheduler {
public:
    Cancel scheduleAfter(double seconds, std::function<void()> work) override;
};

} // namespace turnvale
