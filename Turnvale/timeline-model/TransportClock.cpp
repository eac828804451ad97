#include "Turnvale/timeline-model/TransportClock.h"

#include <chrono>
#include <cmath>

namespace turnvale {

double hostUptimeSeconds()
{
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot).count();
    return static_cast<double>(nanoseconds) / 1e9;
}

RationalTime TransportClock::position() const
{
    if (state != State::playing || !playbackStartTimeSeconds)
        return storedPosition;
    if (!nowSeconds)
        return playbackStartPosition;
    const double elapsed = nowSeconds() - *playbackStartTimeSeconds;
    // A scheduled start still in the future (or a NaN reading) holds the playhead.
    if (!(elapsed > 0))
        return playbackStartPosition;
    return playbackStartPosition + RationalTime::fromSeconds(elapsed);
}

} // namespace turnvale
