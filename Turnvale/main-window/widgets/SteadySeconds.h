#pragma once

#include <chrono>

namespace turnvale {

// Seconds on the monotonic clock, for the window's animations and reveal timers.
inline double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace turnvale
