#pragma once

// The main thread's event loop, run by the whole-window benches between and
// around what they time.

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace benchprocess {

// Runs the main thread's event loop for `span`.
inline void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds; false when it never did.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        runFor(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace benchprocess
