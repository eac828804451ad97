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

HeardClock::State HeardClock::next(const State& last, const Inputs& inputs)
{
    State state = last;
    if (inputs.startSerial != state.startSerial) {
        state.startSerial = inputs.startSerial;
        state.following = false;
    }
    const ClockAnchor::Value& anchor = inputs.anchor;
    const std::int64_t since = state.lastNanos == 0 ? 0 : std::max<std::int64_t>(inputs.nowNanos - state.lastNanos, 0);
    state.lastNanos = inputs.nowNanos;
    if (anchor.nanos == 0) { // nothing rendered since the arm
        state.sounding = inputs.playing;
        state.held = inputs.playing;
        return state;
    }

    const auto rendered = static_cast<double>(anchor.frames);
    const double perSecond = std::max(inputs.framesPerSecond, 0.0);
    const double elapsed = framesIn(std::max<std::int64_t>(inputs.nowNanos - anchor.nanos, 0), perSecond);
    // The frame rendered last is heard the latency after the render; the
    // output plays on at its pace meanwhile, however unevenly the device asks,
    // but no further than what it was given: a device that stalls stops the clock.
    const double due = rendered + elapsed - std::max(inputs.latencyFrames, 0.0);
    const double heardNow = std::min(due, rendered);

    double heard = heardNow;
    const bool settled = !inputs.playing && anchor.stopped && heardNow >= rendered;
    if (state.following && !settled) {
        const double step = framesIn(since, perSecond);
        heard = std::clamp(heardNow, state.heard + kSlowestPace * step, state.heard + kFastestPace * step);
    }
    heard = std::max(std::min(heard, rendered), state.heard);
    // Caught up with the sound: from a render of this play, not the last one's end.
    if (heardNow >= state.heard && !(inputs.playing && anchor.stopped))
        state.following = true;
    state.heard = heard;
    state.sounding = inputs.playing || !anchor.stopped || heard < rendered;
    // Past its due time the device has played all it was given and asked
    // for nothing more: the output stalls.
    state.held = inputs.playing && (!state.following || due > rendered);
    return state;
}

HeardClock::Reading HeardClock::advance(const Inputs& inputs)
{
    std::lock_guard guard(lock_);
    state_ = next(state_, inputs);
    return {state_.heard, state_.sounding, state_.held};
}

HeardClock::Reading HeardClock::at(const Inputs& inputs) const
{
    std::lock_guard guard(lock_);
    const State state = next(state_, inputs);
    return {state.heard, state.sounding, state.held};
}

HeardClock::Reading HeardClock::reading() const
{
    std::lock_guard guard(lock_);
    return {state_.heard, state_.sounding, state_.held};
}

void HeardClock::reset()
{
    std::lock_guard guard(lock_);
    const std::uint64_t startSerial = state_.startSerial;
    state_ = State{};
    state_.startSerial = startSerial;
}

} // namespace turnvale
