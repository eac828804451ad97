#pragma once

#include "Turnvale/platform/MainQueue.h"

namespace turnvale {

// Posts to the Qt application's main thread through its event loop (a queued
// call on the application object). Needs a QCoreApplication; work posted
// after the application object is gone is dropped.
class QtMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override;
};

} // namespace turnvale
