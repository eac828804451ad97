#pragma once

#include "Turnvale/platform/MainQueue.h"

#include <memory>
#include <mutex>

namespace turnvale {

// Posts to the Qt application's main thread through its event loop (a queued
// call on the application object). Needs a QCoreApplication; work posted
// after the application object is gone, or after close, is dropped.
class QtMainQueue final : public MainQueue {
public:
    // The program's queue. Threads that outlive the main loop (the engine log's
    // watchdog, which ends with the process; work the pools finish after it)
    // post to it, so it is never freed.
    static std::shared_ptr<QtMainQueue> forProcess();

    // Any thread.
    void post(std::function<void()> work) override;

    // Main thread, before the application object is destroyed: from here on
    // work is dropped, never handed to an application going away. A post under
    // way is handed over before close returns.
    void close();

private:
    std::mutex mutex_;
    bool closed_ = false;
};

} // namespace turnvale
