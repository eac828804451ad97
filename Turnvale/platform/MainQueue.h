#pragma once

#include <functional>

namespace turnvale {

// Posts work to the main thread (the Qt GUI thread in the application; a queue
// pumped by hand in tests). post may be called from any thread; the work runs
// later, on the main thread, in posting order.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

} // namespace turnvale
