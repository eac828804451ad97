/*
 * Helpers for transport: changing a clock between stopped and playing, choosing the next shuttle
 * rate, and stepping by one frame. The clock functions set the state together with the start time
 * and positions, so that these fields agree.
 */
#include "Turnvale/main-window/TransportMath.h"

#include "Turnvale/platform/SteadyClock.h"

#include <fmt/format.h>

#include <cmath>

namespace turnvale {

TransportClock stoppedTransportClock(const RationalTime& time)
{
    TransportClock clock;
    clock.nowSeconds = steadySeconds;
    clock.playbackStartPosition = time;
    clock.storedPosition = time;
    clock.state = TransportClock::State::stopped;
    return clock;
}

void stopTransportClock(TransportClock& clock)
{
    // Read before the resets below, while the playing state it may depend on is still in place.
    const RationalTime position = clock.position();
    clock.playbackStartTimeSeconds.reset();
    clock.playbackStartPosition = position;
    clock.storedPosition = position;
    clock.playbackStartTiming.reset();
    clock.state = TransportClock::State::stopped;
}

void startTransportClock(TransportClock& clock, const RationalTime& time)
{
    // A clock without its own time source falls back to the steady clock.
    clock.playbackStartTimeSeconds = clock.nowSeconds ? clock.nowSeconds() : steadySeconds();
    clock.playbackStartPosition = time;
    clock.storedPosition = time;
    clock.playbackStartTiming.reset();
    clock.state = TransportClock::State::playing;
}

// `direction` is a factor of 1 or -1 and the ladder must ascend. With 1, 2, 4, a rate of 1 goes to
// 2 and 4 stays at 4; from -2, a forward press starts again at 1.
double nextShuttleRate(double current, double direction, const std::array<double, 3>& ladder)
{
    if (current * direction <= 0)
        return direction * ladder.front();
    for (const double step : ladder)
        if (std::fabs(current) < step)
            return direction * step;
    return direction * ladder.back();
}

double frameDurationSeconds(const TimelineDocument* displayed)
{
    if (displayed && displayed->timecode && displayed->timecode->editRate) {
        const auto& rate = *displayed->timecode->editRate;
        if (rate.numerator > 0 && rate.denominator > 0)
            return static_cast<double>(rate.denominator) / static_cast<double>(rate.numerator);
    }
    return 1.0 / 30.0;
}

double frameStepSeconds(double positionSeconds, int direction, double frameSeconds,
                        const std::optional<double>& durationSeconds)
{
    // Without a duration the current position is the upper limit, so a forward step stays put
    // while a backward step still works.
    const double upper = durationSeconds.value_or(positionSeconds);
    double x = positionSeconds + direction * frameSeconds;
    if (x < 0)
        x = 0;
    if (!(x < upper))
        x = upper;
    return x;
}

// Goes through decimal text, so the result is a whole number of microseconds without the binary
// tail of the double.
RationalTime microsecondTime(double seconds)
{
    if (!std::isfinite(seconds))
        return RationalTime::zero;
    return RationalTime::parseDecimalSeconds(fmt::format("{:.6f}", seconds)).value_or(RationalTime::zero);
}

} // namespace turnvale
