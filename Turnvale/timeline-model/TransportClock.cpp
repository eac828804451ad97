#include "Turnvale/timeline-model/TransportClock.h"

#include <cmath>

namespace turnvale {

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
