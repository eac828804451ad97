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

HeardClock::State HeardClock::follow(const State& last, const Inputs& inputs)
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
        state.pace = 0;
        return state;
    }

    auto rendered = static_cast<double>(anchor.frames);
    const double perSecond = std::max(inputs.framesPerSecond, 0.0);
    const double elapsed = framesIn(std::max<std::int64_t>(inputs.nowNanos - anchor.nanos, 0), perSecond);
    // The frame rendered last is heard the latency after the render; the
    // output plays on at its pace meanwhile, however unevenly the device asks,
    // but no further than what it was given: a device that stalls stops the clock.
    double due = rendered + elapsed - std::max(inputs.latencyFrames, 0.0);
    // Stopped, with the queue cut: what was rendered past the cut is never
    // heard, and the last frame kept is heard when the output said.
    const bool endsInPassBefore = inputs.soundEnd && !inputs.playing && inputs.soundEnd->passesBack > 0;
    if (inputs.soundEnd && !inputs.playing) {
        rendered = std::min(rendered, endsInPassBefore ? 0.0 : inputs.soundEnd->frames);
        due = rendered - framesIn(inputs.soundEnd->nanos - inputs.nowNanos, perSecond);
    }
    const double heardNow = std::min(due, rendered);
    // After a stall, or once told the sound left its pace, the output's timing
    // finds the sound where it went on from, and the reading takes it up anew, as
    // after a start: found behind where the reading stood, it is waited for there,
    // rather than the reading going on ahead of it; found ahead (a sink that
    // caught up on the time it stood, as PipeWire's graph does in turns for a
    // second after its daemon stood), the reading goes to it at once rather than
    // chasing it at the fast pace.
    const bool broken = inputs.paceBreaks != state.paceBreaks;
    state.paceBreaks = inputs.paceBreaks;
    if ((last.stalled || broken) && inputs.playing)
        state.following = false;

    double heard = heardNow;
    double pace = 1;
    const bool settled = !inputs.playing && anchor.stopped && heardNow >= rendered;
    if (state.following && !settled) {
        const double step = framesIn(since, perSecond);
        const double slowest = state.heard + kSlowestPace * step;
        const double fastest = state.heard + kFastestPace * step;
        heard = std::clamp(heardNow, slowest, fastest);
        // The sound it reads stands ahead or behind: it goes on at that pace
        // until it has caught up.
        pace = heardNow < slowest ? kSlowestPace : heardNow > fastest ? kFastestPace : 1;
    }
    heard = std::max(std::min(heard, rendered), state.heard);
    // Caught up with the sound: from a render of this play, not the last one's end.
    if (heardNow >= state.heard && !(inputs.playing && anchor.stopped) && !endsInPassBefore)
        state.following = true;
    state.heard = heard;
    state.sounding = inputs.playing || !anchor.stopped || heard < rendered;
    // Past its due time the device has played all it was given and asked
    // for nothing more: the output stalls.
    state.held = inputs.playing && (!state.following || due > rendered);
    state.stalled = inputs.playing && due > rendered;
    state.pace = state.held || !state.sounding ? 0 : pace;
    return state;
}

HeardClock::Step HeardClock::next(const State& last, const Passes& lastPasses, const Inputs& inputs)
{
    Step step;
    step.state = follow(last, inputs);
    step.reading = readingOf(step.state);
    step.pass = step.state.pass;
    // The new pass is heard: it takes over.
    if (lastPasses.empty() || step.state.following)
        return step;
    // Each carried pass's render stood at its end: it plays out to there, and
    // parks.
    const bool reachesBack = inputs.soundEnd && !inputs.playing && inputs.soundEnd->passesBack > 0;
    Passes out;
    out.reserve(lastPasses.size());
    for (std::size_t i = 0; i < lastPasses.size(); ++i) {
        const Pass& pass = lastPasses[i];
        Inputs runOut = inputs;
        runOut.anchor = pass.end;
        runOut.anchor.stopped = true;
        runOut.playing = false;
        runOut.startSerial = pass.state.startSerial;
        runOut.soundEnd.reset();
        // A stop's cut that reached back into the passes: the one it ends in is heard to
        // there, and those after it not at all.
        if (reachesBack) {
            const std::size_t back = lastPasses.size() - i;
            const auto endFrames = static_cast<double>(pass.end.frames);
            if (back == inputs.soundEnd->passesBack)
                runOut.soundEnd = Inputs::SoundEnd{std::max(0.0, endFrames - inputs.soundEnd->frames), inputs.soundEnd->nanos, 0};
            else if (back < inputs.soundEnd->passesBack)
                runOut.soundEnd = Inputs::SoundEnd{0.0, inputs.soundEnd->nanos, 0};
        }
        out.push_back(Pass{follow(pass.state, runOut), pass.end});
    }
    // The newest pass heard is read; the ones before it are over.
    std::size_t read = out.size() - 1;
    while (read > 0 && !out[read].state.following)
        --read;
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(read));
    const State& pass = out.front().state;
    // Played out, with nothing of the new pass on its way (stopped before
    // its first render): the new count is where the next play goes on from;
    // unless the stop's cut reached back into the pass, which parks there.
    if (out.size() == 1 && !pass.sounding && !inputs.playing && inputs.anchor.nanos == 0 && !reachesBack)
        return step;
    // Between the end and the next pass's first frame heard, it stands at the end.
    const bool standing = !pass.sounding;
    step.reading.frames = pass.heard;
    step.reading.sounding = pass.sounding || out.size() > 1 || step.state.sounding;
    step.reading.held = inputs.playing && standing;
    step.reading.pace = standing ? 0 : pass.pace;
    step.reading.lastPass = true;
    step.reading.passesBehind = out.size();
    step.pass = pass.pass;
    step.lastPasses = std::move(out);
    return step;
}

HeardClock::Reading HeardClock::advance(const Inputs& inputs)
{
    std::lock_guard guard(lock_);
    Step step = next(state_, lastPasses_, inputs);
    state_ = step.state;
    lastPasses_ = std::move(step.lastPasses);
    reading_ = step.reading;
    return reading_;
}

HeardClock::Reading HeardClock::at(const Inputs& inputs) const
{
    std::lock_guard guard(lock_);
    const Step step = next(state_, lastPasses_, inputs);
    Reading reading = step.reading;
    if (looked_ && looked_->pass == step.pass)
        reading.frames = std::max(reading.frames, looked_->frames);
    looked_ = Look{step.pass, reading.frames};
    return reading;
}

HeardClock::Reading HeardClock::reading() const
{
    std::lock_guard guard(lock_);
    return reading_;
}

void HeardClock::reset(std::optional<ClockAnchor::Value> lastPassEnd, bool afterCarried)
{
    std::lock_guard guard(lock_);
    // Carried after the others, the pass is read once heard; until then the
    // reading stays on the pass it reads.
    const bool readsCarried = afterCarried && !lastPasses_.empty() && !state_.following;
    if (!lastPassEnd || !afterCarried)
        lastPasses_.clear();
    if (lastPassEnd) {
        lastPasses_.push_back(Pass{state_, *lastPassEnd});
        if (lastPasses_.size() > kMostPasses)
            lastPasses_.erase(lastPasses_.begin());
    }
    const std::uint64_t startSerial = state_.startSerial;
    const std::uint64_t pass = state_.pass;
    state_ = State{};
    state_.startSerial = startSerial;
    state_.pass = pass + 1;
    if (readsCarried)
        ++reading_.passesBehind; // one re-arm more since the pass it reads
    else if (lastPassEnd)
        reading_ = Reading{lastPasses_.back().state.heard, true, false, lastPasses_.back().state.pace, true, 1};
    else
        reading_ = Reading{};
}

} // namespace turnvale
