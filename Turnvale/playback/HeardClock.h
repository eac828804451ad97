#pragma once

#include "Turnvale/playback/EngineWords.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace turnvale {

// The frame being heard, counted like the render's clock since it was last
// armed: the count the render last left, moved on by the steady clock since
// then, less the output's latency, and never past that count. Every reading
// is smoothed against the one before, so that the playhead and the picture
// move on at every display frame and never step back while playing, even when
// the device asks in large, uneven deliveries or the latency figure changes:
// - never back, and never past the frames rendered;
// - after a start, it holds until the new audio is heard (the latency has
//   passed), then follows it;
// - once following, it moves at no less than half and no more than one and a
//   half times the pace, catching up with late or early deliveries gradually;
// - after the output stalled, or was told the sound left its pace (a hole it
//   played, a sink that ran ahead), it takes the sound up anew, as after a
//   start: a sound found behind where it stood is waited for there, instead of
//   going on ahead of it, and one found ahead (a sink that caught up on the time
//   it stood) is gone to at once;
// - when the transport stops, it runs on through what is still on its way to
//   the listener (the output's buffer and the render's fade-out) and parks on
//   the last frame rendered, the last one heard; or, where the output dropped
//   what it held past a short length, on the last frame it kept, when that is
//   heard;
// - after a re-arm that carries the last pass (a loop's restart, the render
//   having reached the loop's end), it runs that pass out to its end as it is
//   heard, stands there, and goes back to the new count once the new pass's
//   first frame is heard; a loop shorter than the output's queue carries
//   every pass still on its way, each read in its turn.
// Its owner moves the clock on (advance: once a display frame, and before it
// re-arms at the heard position); every reader gets the reading that made
// (reading, any thread), so reading never moves the clock and two readings in
// a row agree. The lock is held only to compute or copy.
class HeardClock {
public:
    struct Inputs {
        ClockAnchor::Value anchor;
        std::int64_t nowNanos = 0;
        // Timeline frames per second of output time: the rate times the speed.
        double framesPerSecond = 0;
        // The output's latency in timeline frames.
        double latencyFrames = 0;
        bool playing = false; // the transport flag
        // Counts transport starts: a new one holds the clock until its audio is heard.
        std::uint64_t startSerial = 0;
        // Counts the times the output was told the sound left its pace (a hole it
        // played, a sink that ran ahead): after one the sound is no longer where the
        // pace put it.
        std::uint64_t paceBreaks = 0;
        // With the transport off: the output dropped what it held of the count past
        // `frames`, which is heard last at `nanos` (the steady clock). With
        // `passesBack`, the last frame heard lies in a pass carried before the count
        // (a loop's), `frames` short of that pass's end, and nothing of the passes
        // after it is heard.
        struct SoundEnd {
            double frames = 0;
            std::int64_t nanos = 0;
            std::size_t passesBack = 0;
        };
        std::optional<SoundEnd> soundEnd;
    };

    struct Reading {
        double frames = 0;
        // Playing, or the stopped audio is still on its way to the listener.
        bool sounding = false;
        // Playing, but holding: the start's audio is not heard yet, or the
        // device is late for more audio than it had (the output stalls).
        bool held = false;
        // The share of the nominal pace the reading moves on at from here: 1
        // while it follows the sound, the slow or the fast pace while it
        // catches up with it, 0 while it holds or stands.
        double pace = 0;
        // `frames` counts in the pass before the last carrying re-arm, whose
        // end is still on its way to the listener.
        bool lastPass = false;
        // How many re-arms ago the pass read was armed: 0 for the current
        // count, 1 for the pass the last restart carried, more in a loop
        // shorter than the output's queue.
        std::size_t passesBehind = 0;
    };

    // Moves the clock on to `inputs.nowNanos` and keeps the reading.
    Reading advance(const Inputs& inputs);
    // What the last advance read; zero and silent after a reset.
    Reading reading() const;
    // What an advance with `inputs` would read, without moving the clock: for
    // a reader between two advances that needs the position of its own moment
    // (the video feed, on its own beat). Never less of the same pass than the
    // look before: an advance between them may have read less (the sound
    // found further away than foreseen), and that reader never goes back.
    Reading at(const Inputs& inputs) const;
    // The count went back to zero (a new arm). With `lastPassEnd`, the anchor
    // the render left at the end of the pass before (a loop's restart): the
    // reading runs that pass out first. `afterCarried`: that pass takes the
    // course of the passes still carried (a loop shorter than the output's
    // queue restarts again before its last restart is heard), which run out
    // before it; else they are dropped.
    void reset(std::optional<ClockAnchor::Value> lastPassEnd = std::nullopt, bool afterCarried = false);

private:
    struct State {
        double heard = 0;
        bool sounding = false;
        bool held = false;
        double pace = 0;
        std::int64_t lastNanos = 0;
        // The reading has caught up with the heard audio since the last start.
        bool following = false;
        // The device was late for more audio than it had (the output stalls).
        bool stalled = false;
        std::uint64_t startSerial = 0;
        std::uint64_t paceBreaks = 0;
        std::uint64_t pass = 0; // counts resets: which count the frames are in
    };
    struct Pass {
        State state;
        ClockAnchor::Value end; // where the render left it
    };
    // The passes still on their way to the listener, oldest first; no more
    // than a queue's worth of the shortest loop.
    static constexpr std::size_t kMostPasses = 16;
    using Passes = std::vector<Pass>;
    struct Step {
        State state;
        Passes lastPasses;
        Reading reading;
        std::uint64_t pass = 0; // the one read
    };
    struct Look {
        std::uint64_t pass = 0;
        double frames = 0;
    };
    static State follow(const State& last, const Inputs& inputs);
    static Step next(const State& last, const Passes& lastPasses, const Inputs& inputs);
    static Reading readingOf(const State& state)
    {
        return {state.heard, state.sounding, state.held, state.pace, false, 0};
    }

    mutable std::mutex lock_;
    State state_;
    Passes lastPasses_;
    Reading reading_;
    mutable std::optional<Look> looked_;
};

} // namespace turnvale
