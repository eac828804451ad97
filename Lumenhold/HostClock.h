#pragma once

#include <chrono>
#include <cstdint>

namespace lumenhold {

// The host clock of the feed and the refresh timestamps: the monotonic
// steady clock, in seconds and in nanoseconds of uptime.
inline double hostSecondsNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline uint64_t uptimeNanosNow()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace lumenhold
