#include "Turnvale/playback/HeardClock.h"

#include <algorithm>

namespace turnvale {

namespace {

// How far a smoothed reading may fall behind or run ahead of the pace while
// it follows: slow enough to absorb a late delivery without standing still,
// fast enough to catch up within a few display frames.
constexpr double kSlowestPace = 0.5;
constexpr double kFastestPace = 1.5;

// Frames played in `nanos` at `perSecond`, rounded once: whole milliseconds
// at whole rates give whole frames.
double framesIn(std::int64_t nanos, double perSecond) { return static_cast<double>(nanos) * perSecond / 1e9; }

} // namespace

HeardClock::Reading HeardClock::advance(const Inputs& inputs)
{
    std::lock_guard guard(lock_);
    if (inputs.startSerial != startSerial_) {
        startSerial_ = inputs.startSerial;
        following_ = false;
    }
    const ClockAnchor::Value& anchor = inputs.anchor;
    const std::int64_t since = lastNanos_ == 0 ? 0 : std::max<std::int64_t>(inputs.nowNanos - lastNanos_, 0);
    lastNanos_ = inputs.nowNanos;
    if (anchor.nanos == 0) { // nothing rendered since the arm
        sounding_ = inputs.playing;
        return {heard_, sounding_};
    }

    const auto rendered = static_cast<double>(anchor.frames);
    const double perSecond = std::max(inputs.framesPerSecond, 0.0);
    const double elapsed = framesIn(std::max<std::int64_t>(inputs.nowNanos - anchor.nanos, 0), perSecond);
    // The frame rendered last is heard the latency after the render; the
    // output plays on at its pace meanwhile, however unevenly the device asks,
    // but no further than what it was given: a device that stalls stops the clock.
    const double heardNow = std::min(rendered + elapsed - std::max(inputs.latencyFrames, 0.0), rendered);

    double next = heardNow;
    const bool settled = !inputs.playing && anchor.stopped && heardNow >= rendered;
    if (following_ && !settled) {
        const double step = framesIn(since, perSecond);
        next = std::clamp(heardNow, heard_ + kSlowestPace * step, heard_ + kFastestPace * step);
    }
    next = std::max(std::min(next, rendered), heard_);
    // Caught up with the sound: from a render of this play, not the last one's end.
    if (heardNow >= heard_ && !(inputs.playing && anchor.stopped))
        following_ = true;
    heard_ = next;
    sounding_ = inputs.playing || !anchor.stopped || heard_ < rendered;
    return {heard_, sounding_};
}

HeardClock::Reading HeardClock::reading() const
{
    std::lock_guard guard(lock_);
    return {heard_, sounding_};
}

void HeardClock::reset()
{
    std::lock_guard guard(lock_);
    heard_ = 0;
    sounding_ = false;
    lastNanos_ = 0;
    following_ = false;
}

} // namespace turnvale
