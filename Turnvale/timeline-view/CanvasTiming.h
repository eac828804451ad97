#pragma once

#include <chrono>
#include <cstdint>

namespace turnvale {

// Monotonic nanoseconds for the canvas's draw and scroll timings.
inline std::uint64_t uptimeNanos()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace turnvale
