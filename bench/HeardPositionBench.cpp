// What a listener hears against what the transport shows, on the real output:
// the engine plays a steady signal through the device graph to a null sink of
// the bench's own PulseAudio server, whose monitor parec records while this
// process reads its output as it comes (each read stamped on the monotonic
// clock, so a recorded frame has the time it reached the sink).
// - PlayToFirstSound/idle:1: from play() to the first sound at the sink, after
//   the output has been stopped long enough to idle; idle:0 plays again
//   within the second after a stop. Aim: under 50 ms. grown:1 plays again
//   half a second after a stop that followed a 150 ms stall of the sound server
//   while playing, after two such stalls before: the output's buffer had
//   grown after underflows that recurred, and the fresh play keeps the grown
//   length, leading in with half of it (buffer_ms, what the output keeps queued
//   at the end). After a lone underflow the next fresh play starts short.
// - FreshPlays: plays of two seconds from places across the signal, each
//   started once the sound of the stop before has played out (idle:0, 300 ms
//   after it, while the output still runs: it idles a second after the
//   stop) or once the output has idled (idle:1, 1.6 s after it), as an
//   editor starts and stops; run on a loaded machine (two busy loops per
//   core), it shows what the output's buffer costs there: holes_per_min is
//   the silences the sink played inside the plays per minute of their sound,
//   hole_max_ms the longest, first_sound_ms and first_sound_max_ms the median
//   and worst Play-to-sound of the plays, underflows what the output counted,
//   buffer_ms what it keeps queued at the end; feed_holds the display frames
//   at which the video feed's reading held (no rate) once the play's reading
//   had moved on, while it played (aim: none, but where the output
//   underflowed). On a quiet machine all holes
//   are 0 but the machine's own: a virtual machine whose idle processors now
//   and then wake 10-20 ms late, several times running (a process that sleeps
//   a millisecond at a time sees it), can leave the server's requests that
//   late and make a lone underflow; the plays after it start short again.
// - StopToLastSound: play a second from a known place, pause, wait until the
//   stopped audio has been heard; stop_ms is the engine's parked position
//   less the position of the last frame recorded (frames counted from the
//   first sound, which is the play position). Aim: within one video frame
//   (40 ms at 25 fps). glide_ms is how far the position moved on after
//   pause() while the audio already on its way was heard; playing_ahead_ms
//   is how far the playhead was ahead of what the sink played, half a second
//   into the play.
// - ClockSteps: 3 s of playback, the heard clock moved on every 16 ms as the
//   window's display frame does, read at once as the playhead does
//   (currentPosition, feed:0) and every half video frame on the feed's own
//   beat (heardPositionNow, feed:1): readings that did not move on
//   (stalls) or went back (back), and the slowest and fastest pace between
//   readings (1 = real time). With the feed, the helper's own frame choice
//   (its look-ahead included) follows the feed's seeks: pace_drops counts the
//   beats the fed rate dropped (the reading's pace going from the nominal one
//   to its slow one), picture_back the times the picture went back. Aim:
//   picture_back 0.
// - SelectionEnd: play half a second up to an Out point, then stop as the
//   window does once the end has been heard (its display frame's check);
//   past_out_ms is how much sound the sink played past the Out point: the
//   sounding frames recorded after the expected end sample, the region's
//   length of sounding frames from the first sound on (so a hole inside the
//   play delays the end instead of counting as sound past it). bounded:1
//   tells the engine the end; bounded:0 is the stop by the frame alone. Aim:
//   none beyond 1 ms.
// - LoopSeam: loop the last half second of the signal (a loop of the whole
//   timeline, whose audio ends at the loop's end) for three seconds with the
//   window's tick: re-armed at the start once the engine has rendered the end
//   (early:1), or once the end has been heard (early:0, the tick alone);
//   seam_ms is the silence the sink recorded at each seam, and
//   ring_underruns_per_seam the render callbacks that found a ring short while
//   looping (a re-armed ring is waited for until its first fill lands, so none
//   is short at a pass's start).
// - LoopRestartShown: loop half a second (frames:0), or 3, 10 or 15 video
//   frames, with the window's tick, re-armed at the In point once the engine
//   has rendered the Out point, on the short buffer (grown:0) and on the buffer
//   grown by two 150 ms stalls of the server (grown:1, last: the buffer stays
//   grown; a 3-frame loop is shorter than it); at each seam, when the counter's
//   reading, the drawn playhead (the window's PlayheadMotionClock) and the
//   feed's position went back to the In point against when the restart's first
//   sound reached the sink (counter_back_ms, drawn_back_ms, feed_back_ms:
//   negative is early), and how far short of the Out point the drawn playhead
//   stood before it went back (drawn_short_of_out_ms). Aim: back within a
//   display frame after the restart is heard, never before it; at the Out point
//   before. The feed also drives the helper's own frame choice (its look-ahead
//   included) at each display frame: picture_past_out counts the refreshes that
//   chose a frame past the one of the Out point's last sample, picture_backs
//   the times the picture went back other than at a restart. Aim: none of
//   either.
// - AfterStall: play, stall the sound server for stall_ms (SIGSTOP, SIGCONT;
//   300 ms, and 1.5 s and 3 s, longer than the output holds), the display
//   frame going on through it, and read on for 3 s: how far the drawn
//   playhead and the feed's position are from the counter's reading
//   (drawn_vs_counter_ms, feed_vs_counter_ms) and the counter's from the
//   sound the sink plays then (counter_vs_sink_ms, frames counted from the
//   first sound, each at the time parec read it), median and worst from 0.5 s
//   after the stall on (aim: within a video frame, 40 ms at 25 fps); positive
//   is ahead; feed_holds the display frames from then on at which the feed's
//   reading held (aim: none). Beside them what the server's own
//   timing says is heard, unsmoothed (the frames rendered, moved on by the
//   time since, less the latency the output reads from the stream's timing),
//   against the same sink (timing_vs_sink_ms): where it runs ahead with the
//   counter, the server's timing is ahead of what its sink plays; where it
//   does not, the reading is. ahead_ms is how long in all, from the stall's
//   end on, the counter stood more than a video frame ahead of the sink,
//   reading_ahead_ms the part of it the server's timing was not, and
//   ahead_last_ms when it last did (one late blip counts a display frame in
//   the first, and can stand late in the last); stood_ahead_ms is where the
//   counter stood at the stall's end against the sound that stopped (a null
//   sink plays what the stream held at once when it goes on). Aim: no
//   reading ahead.
// The bench stands in for the window: it moves the heard clock on once a
// display frame while the engine sounds.
// Needs pulseaudio, pactl and parec; skipped with a message without them.
#include <benchmark/benchmark.h>

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/timeline-view/PlayheadMotionClock.h"
#include "bench/BenchProcesses.h"
#include "bench/StagedWave.h"
#include "tests/Turnvale/playback/HelperPicture.h"
#include "tests/support/WaitingMainQueue.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace turnvale;
using namespace benchprocess;

constexpr std::int64_t kRate = 48000;
constexpr double kSeconds = 30;
constexpr double kVideoFps = 25;
constexpr auto kDisplayFrame = 16ms;
// The signal, a constant, and what of it counts as sound in 16-bit samples.
constexpr std::int16_t kLevel = 16384;
constexpr int kThreshold = 4;

// One 16-bit mono WAVE file of a constant, staged as essence 0.
struct StagedConstant : benchstaging::StagedWave {
    StagedConstant()
        : StagedWave("turnvale-heard-bench", static_cast<std::uint32_t>(kRate), 16,
            static_cast<std::uint32_t>(kSeconds * kRate), [](std::uint32_t) { return std::uint32_t{kLevel}; })
    {
    }
};

TimelineDocument constantDocument()
{
    TimelineDocument document;
    TimelineTrack track;
    TimelineClip clip;
    clip.timelineRange = TimelineTimeRange{RationalTime::zero, RationalTime(static_cast<std::int64_t>(kSeconds), 1)};
    clip.sourceStart = RationalTime::zero;
    TimelineSourceReference reference;
    reference.essenceIndex = 0;
    clip.sourceReferences = {reference};
    track.clips = {clip};
    document.tracks = {track};
    TimelineEssence essence;
    essence.sampleRateHz = kRate;
    document.essences = {essence};
    return document;
}

// The sink's monitor as parec gives it, read on a thread of its own: the
// frames of the left channel, each read's end stamped with its time.
class MonitorTap {
public:
    explicit MonitorTap(const std::string& server)
        : parec_({"parec", "--server=" + server, "--device=bench_null.monitor", "--format=s16le",
                     "--rate=" + std::to_string(kRate), "--channels=2", "--raw", "--latency-msec=2"},
            {}, true)
    {
        thread_ = std::jthread([this](std::stop_token stop) { read(stop); });
    }

    struct Read {
        std::size_t endFrame = 0; // frames recorded up to the end of this read
        Clock::time_point at;
    };

    // The time the given frame reached the monitor: that of the read it came
    // in, less the frames after it in that read.
    std::optional<Clock::time_point> timeOf(std::size_t frame) const
    {
        std::lock_guard guard(lock_);
        for (const Read& read : reads_) {
            if (read.endFrame > frame)
                return read.at
                    - std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(read.endFrame - 1 - frame) / kRate));
        }
        return std::nullopt;
    }
    std::size_t frameCount() const
    {
        std::lock_guard guard(lock_);
        return samples_.size();
    }
    // The frames recorded by `at`: those of the reads stamped no later.
    std::size_t framesBy(Clock::time_point at) const
    {
        std::lock_guard guard(lock_);
        std::size_t frames = 0;
        for (const Read& read : reads_) {
            if (read.at > at)
                break;
            frames = read.endFrame;
        }
        return frames;
    }
    // The first frame from `from` on that sounds, or none.
    std::optional<std::size_t> firstSound(std::size_t from) const
    {
        std::lock_guard guard(lock_);
        for (std::size_t i = from; i < samples_.size(); ++i)
            if (std::abs(samples_[i]) > kThreshold)
                return i;
        return std::nullopt;
    }
    // The `count`-th frame from `from` on that sounds (1 is the first), or none.
    std::optional<std::size_t> nthSound(std::size_t from, std::size_t count) const
    {
        std::lock_guard guard(lock_);
        for (std::size_t i = from; i < samples_.size(); ++i)
            if (std::abs(samples_[i]) > kThreshold && --count == 0)
                return i;
        return std::nullopt;
    }
    // How many frames in [from, to) sound.
    std::size_t soundingFrames(std::size_t from, std::size_t to) const
    {
        std::lock_guard guard(lock_);
        std::size_t count = 0;
        for (std::size_t i = from; i < std::min(to, samples_.size()); ++i)
            count += std::abs(samples_[i]) > kThreshold ? 1 : 0;
        return count;
    }
    // The last frame before `to` that sounds, or none.
    std::optional<std::size_t> lastSound(std::size_t from, std::size_t to) const
    {
        std::lock_guard guard(lock_);
        to = std::min(to, samples_.size());
        for (std::size_t i = to; i > from; --i)
            if (std::abs(samples_[i - 1]) > kThreshold)
                return i - 1;
        return std::nullopt;
    }
    bool waitForFrames(std::size_t frames, std::chrono::milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (frameCount() < frames) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    void read(std::stop_token stop)
    {
        std::string pending;
        while (!stop.stop_requested()) {
            pollfd fd{parec_.outputFd(), POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            char chunk[8192];
            const ssize_t n = ::read(parec_.outputFd(), chunk, sizeof chunk);
            const auto at = Clock::now();
            if (n <= 0)
                return;
            pending.append(chunk, static_cast<std::size_t>(n));
            std::lock_guard guard(lock_);
            std::size_t used = 0;
            for (; used + 4 <= pending.size(); used += 4)
                samples_.push_back(static_cast<std::int16_t>(
                    static_cast<std::uint8_t>(pending[used]) | (static_cast<std::uint8_t>(pending[used + 1]) << 8)));
            pending.erase(0, used);
            reads_.push_back({samples_.size(), at});
        }
    }

    Child parec_;
    mutable std::mutex lock_;
    std::vector<std::int16_t> samples_;
    std::vector<Read> reads_;
    std::jthread thread_;
};

// The engine on the device graph of the bench's sound server, loaded with the
// constant, and the monitor's tap.
struct Rig {
    PrivateSoundServer server;
    std::optional<StagedConstant> staged;
    // Plays the main thread: runs what is posted as it comes.
    testsupport::WaitingMainQueue queue;
    std::unique_ptr<RingBufferPlaybackEngine> engine;
    std::unique_ptr<MonitorTap> tap;
    std::string whyNot;

    Rig()
    {
        if (!server.ready()) {
            whyNot = server.whyNot();
            return;
        }
        ::setenv("PULSE_SERVER", server.server().c_str(), 1);
        staged.emplace();
        engine = std::make_unique<RingBufferPlaybackEngine>(makeDeviceAudioGraph(queue), queue);
        const auto outcome =
            engine->load(constantDocument(), "/bench.aaf", RationalTime::zero, {}, true, staged->cache);
        if (!outcome.ready()) {
            whyNot = "the engine declined the load: " + outcome.noPlayableContent()->message;
            return;
        }
        tap = std::make_unique<MonitorTap>(server.server());
        if (!tap->waitForFrames(kRate / 10, 5000ms))
            whyNot = "parec recorded nothing";
    }
    ~Rig()
    {
        tap.reset();
        if (engine) {
            engine->teardown();
            queue.runFor(200ms);
            engine.reset();
        }
        queue.runPending();
        ::unsetenv("PULSE_SERVER");
    }

    // Runs the main thread for `span`, moving the heard clock on once a
    // display frame as the window does; each display frame the video feed's
    // reading that holds while playing, once it has moved on, counts in
    // feedHolds.
    void playFor(std::chrono::milliseconds span)
    {
        const auto end = Clock::now() + span;
        bool moved = false;
        for (auto frame = Clock::now() + kDisplayFrame; frame < end; frame += kDisplayFrame) {
            queue.runFor(std::chrono::duration_cast<std::chrono::milliseconds>(frame - Clock::now()));
            engine->advanceHeardClock();
            const auto fed = engine->heardPositionNow();
            const bool held = !fed || fed->rate == 0;
            if (moved && held && engine->transport->storage.load() != 0)
                ++feedHolds;
            moved = moved || !held;
        }
        queue.runFor(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    }
    std::size_t feedHolds = 0;

    // Stopped at `seconds` with full rings.
    void armAt(double seconds)
    {
        engine->seek(rationalFromSeconds(seconds));
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline && engine->rings()[0]->writeIdx.load() < static_cast<std::uint64_t>(kRate))
            queue.runFor(5ms);
    }
};

Rig& rig()
{
    static Rig shared;
    return shared;
}

// The shared rig, or none once the benchmark is skipped with the reason.
Rig* readyRig(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.whyNot.empty()) {
        state.SkipWithError(r.whyNot.c_str());
        return nullptr;
    }
    return &r;
}

// The steady clock in seconds, as the helper's refreshes are timed.
double secondsNow() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// An underflow while playing: the server misses its turn for longer than the
// output holds.
void stallWhilePlaying(Rig& r, double seconds)
{
    r.armAt(seconds);
    r.engine->play();
    r.queue.runFor(300ms);
    ::kill(r.server.pid(), SIGSTOP);
    std::this_thread::sleep_for(150ms);
    ::kill(r.server.pid(), SIGCONT);
    r.queue.runFor(300ms);
    r.engine->pause();
}

// Grows the output's buffer and has fresh plays keep it, as underflows that recur
// do: a lone one grows the buffer of its play only, and two within a second of
// playing are one hiccup. Between the two stalls the output runs on (idling
// would not count) for 1.4 s.
void growOutputBuffer(Rig& r)
{
    stallWhilePlaying(r, 5);
    r.queue.runFor(800ms);
    stallWhilePlaying(r, 5);
    r.queue.runFor(600ms);
}

void PlayToFirstSound(benchmark::State& state)
{
    Rig* ready = readyRig(state);
    if (ready == nullptr)
        return;
    Rig& r = *ready;
    const bool idle = state.range(0) != 0;
    const bool grown = state.range(1) != 0;
    std::vector<double> figures;
    double seconds = 1;
    if (grown)
        growOutputBuffer(r);
    for (auto _ : state) {
        seconds = seconds >= 20 ? 1 : seconds + 1.7;
        if (grown)
            stallWhilePlaying(r, seconds);
        r.armAt(seconds);
        // After the grown buffer, the stopped sound's tail plays out before the
        // output may start short again: the play comes once it has.
        r.queue.runFor(idle ? 1600ms : grown ? 500ms : 300ms);
        const std::size_t from = r.tap->frameCount();
        const auto played = Clock::now();
        r.engine->play();
        std::optional<std::size_t> heard;
        const auto deadline = played + 3s;
        while (!heard && Clock::now() < deadline) {
            r.queue.runFor(2ms);
            heard = r.tap->firstSound(from);
        }
        r.engine->pause();
        r.queue.runFor(100ms);
        const auto at = heard ? r.tap->timeOf(*heard) : std::nullopt;
        if (!at) {
            state.SkipWithError("no sound reached the sink");
            return;
        }
        const double ms = millisecondsBetween(played, *at);
        figures.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["median_ms"] = median(figures);
    state.counters["max_ms"] = maximum(figures);
    state.counters["aim_ms"] = 50;
    state.counters["buffer_ms"] = r.engine->graph().outputBufferSeconds() * 1000;
}
BENCHMARK(PlayToFirstSound)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->ArgNames({"idle", "grown"})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::size_t soundingRun(const MonitorTap& tap, std::size_t first, std::size_t to, std::size_t silence);

void FreshPlays(benchmark::State& state)
{
    Rig* ready = readyRig(state);
    if (ready == nullptr)
        return;
    Rig& r = *ready;
    const bool idle = state.range(0) != 0;
    std::vector<double> firstSounds;
    std::vector<double> holes;
    double soundSeconds = 0;
    const std::uint64_t underflowsBefore = r.engine->graph().outputUnderflows();
    const std::size_t holdsBefore = r.feedHolds;
    double seconds = 1;
    for (auto _ : state) {
        seconds = seconds >= 20 ? 1 : seconds + 2.9;
        r.armAt(seconds);
        r.queue.runFor(idle ? 1600ms : 300ms);
        const std::size_t from = r.tap->frameCount();
        const auto played = Clock::now();
        r.engine->play();
        r.playFor(2000ms);
        r.engine->pause();
        r.queue.runFor(500ms);
        const std::size_t to = r.tap->frameCount();
        const auto first = r.tap->firstSound(from);
        const auto last = r.tap->lastSound(from, to);
        const auto at = first ? r.tap->timeOf(*first) : std::nullopt;
        if (!at || !last) {
            state.SkipWithError("no sound reached the sink");
            return;
        }
        firstSounds.push_back(millisecondsBetween(played, *at));
        soundSeconds += static_cast<double>(*last + 1 - *first) / kRate;
        // Every silence between the play's first and last sound is a hole.
        for (std::size_t frame = *first; frame < *last;) {
            const std::size_t run = soundingRun(*r.tap, frame, *last + 1, 0);
            const auto next = r.tap->firstSound(frame + run);
            if (!next || *next > *last)
                break;
            holes.push_back(static_cast<double>(*next - (frame + run)) * 1000 / kRate);
            frame = *next;
        }
        state.SetIterationTime(firstSounds.back() / 1000);
    }
    state.counters["holes_per_min"] = static_cast<double>(holes.size()) / (soundSeconds / 60);
    state.counters["feed_holds"] = static_cast<double>(r.feedHolds - holdsBefore);
    state.counters["hole_max_ms"] = maximum(holes);
    state.counters["first_sound_ms"] = median(firstSounds);
    state.counters["first_sound_max_ms"] = maximum(firstSounds);
    state.counters["underflows"] = static_cast<double>(r.engine->graph().outputUnderflows() - underflowsBefore);
    state.counters["buffer_ms"] = r.engine->graph().outputBufferSeconds() * 1000;
}
BENCHMARK(FreshPlays)->Arg(0)->Arg(1)->ArgName("idle")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void StopToLastSound(benchmark::State& state)
{
    Rig* ready = readyRig(state);
    if (ready == nullptr)
        return;
    Rig& r = *ready;
    std::vector<double> stops;
    std::vector<double> glides;
    std::vector<double> aheads;
    double seconds = 2;
    for (auto _ : state) {
        seconds = seconds >= 20 ? 2 : seconds + 2.3;
        r.armAt(seconds);
        r.queue.runFor(300ms);
        const RationalTime start = r.engine->currentPosition();
        const std::size_t from = r.tap->frameCount();
        r.engine->play();
        std::optional<std::size_t> sounded;
        const auto deadline = Clock::now() + 3s;
        while (!sounded && Clock::now() < deadline) {
            r.queue.runFor(2ms);
            sounded = r.tap->firstSound(from);
        }
        r.playFor(500ms);
        // Where the playhead is against what the sink plays now: the first
        // sound was the play position, and the sink plays in real time.
        const RationalTime playing = r.engine->advanceHeardClock();
        const auto playingAt = Clock::now();
        const auto soundedAt = sounded ? r.tap->timeOf(*sounded) : std::nullopt;
        if (soundedAt)
            aheads.push_back(
                ((playing - start).seconds() - std::chrono::duration<double>(playingAt - *soundedAt).count()) * 1000);
        r.playFor(500ms);
        const RationalTime atStop = r.engine->advanceHeardClock();
        r.engine->pause();
        // The stopped audio is heard well within this.
        r.playFor(400ms);
        const RationalTime parked = r.engine->advanceHeardClock();
        const std::size_t to = r.tap->frameCount();
        const auto first = r.tap->firstSound(from);
        const auto last = r.tap->lastSound(from, to);
        if (!first || !last) {
            state.SkipWithError("no sound reached the sink");
            return;
        }
        const double lastHeard = start.seconds() + static_cast<double>(*last + 1 - *first) / kRate;
        const double stopMs = (parked.seconds() - lastHeard) * 1000;
        stops.push_back(stopMs);
        glides.push_back((parked - atStop).seconds() * 1000);
        state.SetIterationTime(std::fabs(stopMs) / 1000);
    }
    std::vector<double> magnitudes;
    for (double s : stops) magnitudes.push_back(std::fabs(s));
    state.counters["stop_ms"] = median(stops);
    state.counters["stop_abs_max_ms"] = maximum(magnitudes);
    state.counters["glide_ms"] = median(glides);
    state.counters["playing_ahead_ms"] = median(aheads);
    state.counters["aim_ms"] = 1000 / kVideoFps;
}
BENCHMARK(StopToLastSound)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void ClockSteps(benchmark::State& state)
{
    Rig* ready = readyRig(state);
    if (ready == nullptr)
        return;
    Rig& r = *ready;
    const bool feed = state.range(0) != 0;
    std::vector<double> stalls;
    std::vector<double> backs;
    std::vector<double> slowest;
    std::vector<double> fastest;
    int pictureBacks = 0;
    int paceDrops = 0;
    for (auto _ : state) {
        r.armAt(3);
        r.queue.runFor(300ms);
        r.engine->play();
        r.playFor(500ms); // past the first sound
        std::optional<std::pair<Clock::time_point, double>> previous;
        int stalled = 0;
        int back = 0;
        double slow = 1e9;
        double fast = 0;
        // The feed's beat: half a video frame.
        const auto readEvery = feed ? std::chrono::duration_cast<Clock::duration>(0.5s / kVideoFps)
                                    : std::chrono::duration_cast<Clock::duration>(kDisplayFrame);
        const auto begin = Clock::now();
        auto nextFrame = begin + kDisplayFrame;
        // On the feed's beat, the helper's own frame choice follows it.
        picturetest::HelperPicture picture(kVideoFps, [&r] { return r.engine->heardPositionNow(); }, secondsNow());
        std::optional<std::int64_t> lastPicture;
        double lastRate = 0;
        for (int tick = 1; tick <= static_cast<int>(3s / readEvery); ++tick) {
            const auto due = begin + tick * readEvery;
            while (Clock::now() < due) {
                r.queue.runPending();
                if (Clock::now() >= nextFrame) {
                    r.engine->advanceHeardClock();
                    nextFrame += kDisplayFrame;
                }
                if (feed) {
                    const auto shown = picture.shown(secondsNow());
                    if (lastPicture && shown && *shown < *lastPicture)
                        ++pictureBacks;
                    lastPicture = shown;
                }
                std::this_thread::sleep_for(1ms);
            }
            double seconds = 0;
            if (feed) {
                const auto snapshot = r.engine->heardPositionNow();
                seconds = snapshot ? snapshot->seconds : 0;
                if (snapshot && snapshot->rate < lastRate)
                    ++paceDrops;
                lastRate = snapshot ? snapshot->rate : 0;
                picture.feed(secondsNow());
            } else {
                seconds = r.engine->advanceHeardClock().seconds();
                nextFrame = Clock::now() + kDisplayFrame;
            }
            const auto at = Clock::now();
            // Readings a display frame apart; a late tick's successor may come
            // right after it and is not judged.
            if (previous && at - previous->first >= 12ms) {
                const double elapsed = std::chrono::duration<double>(at - previous->first).count();
                if (seconds < previous->second)
                    ++back;
                else if (seconds == previous->second)
                    ++stalled;
                const double pace = (seconds - previous->second) / elapsed;
                slow = std::min(slow, pace);
                fast = std::max(fast, pace);
            }
            previous = std::make_pair(at, seconds);
        }
        r.engine->pause();
        r.playFor(200ms);
        stalls.push_back(stalled);
        backs.push_back(back);
        slowest.push_back(slow);
        fastest.push_back(fast);
        state.SetIterationTime(stalled * 0.016);
    }
    state.counters["stalls"] = maximum(stalls);
    state.counters["back"] = maximum(backs);
    state.counters["slowest_pace"] = *std::min_element(slowest.begin(), slowest.end());
    state.counters["fastest_pace"] = maximum(fastest);
    if (feed) {
        state.counters["pace_drops"] = paceDrops;
        state.counters["picture_back"] = pictureBacks;
    }
}
BENCHMARK(ClockSteps)->Arg(0)->Arg(1)->ArgName("feed")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs the main thread for up to `span`, with the window's display frame:
// the heard clock moves on, then `tick` checks the play region's end, until
// it returns true.
bool tickFor(Rig& r, std::chrono::milliseconds span, const std::function<bool()>& tick)
{
    const auto begin = Clock::now();
    for (int n = 1; Clock::now() - begin < span; ++n) {
        const auto due = begin + n * kDisplayFrame;
        while (Clock::now() < due) r.queue.runFor(1ms);
        r.engine->advanceHeardClock();
        if (tick())
            return true;
    }
    return false;
}

constexpr double kRegionSeconds = 0.5;

// Frames the sink played from `first` on before a silence of at least
// `silence` frames, or the end of the recording.
std::size_t soundingRun(const MonitorTap& tap, std::size_t first, std::size_t to, std::size_t silence)
{
    std::size_t last = first;
    for (std::size_t frame = first; frame < to;) {
        const auto next = tap.firstSound(frame + 1);
        if (!next || *next >= to || *next - last - 1 > silence)
            break;
        last = *next;
        frame = *next;
    }
    return last + 1 - first;
}

void SelectionEnd(benchmark::State& state)
{
    Rig* ready = readyRig(state);
    if (ready == nullptr)
        return;
    Rig& r = *ready;
    const bool bounded = state.range(0) != 0;
    std::vector<double> past;
    double seconds = 2;
    for (auto _ : state) {
        seconds = seconds >= 20 ? 2 : seconds + 2.3;
        const RationalTime in = rationalFromSeconds(seconds);
        const RationalTime out = rationalFromSeconds(seconds + kRegionSeconds);
        r.engine->setPlaybackEnd(bounded ? std::optional(out) : std::nullopt);
        r.armAt(seconds);
        r.queue.runFor(300ms);
        const std::size_t from = r.tap->frameCount();
        r.engine->play();
        tickFor(r, 3s, [&] { return r.engine->currentPosition() >= out; });
        r.engine->pause();
        r.queue.runFor(400ms);
        const std::size_t to = r.tap->frameCount();
        const auto first = r.tap->firstSound(from);
        if (!first) {
            state.SkipWithError("no sound reached the sink");
            return;
        }
        // The region's last frame is its length of sound after the first.
        const auto regionFrames = static_cast<std::size_t>(std::llround((out - in).seconds() * kRate));
        const auto end = r.tap->nthSound(*first, regionFrames);
        const std::size_t after = end ? r.tap->soundingFrames(*end + 1, to) : 0;
        const double ms = static_cast<double>(after) * 1000 / kRate;
        past.push_back(ms);
        state.SetIterationTime(std::max(ms, 0.0) / 1000);
    }
    r.engine->setPlaybackEnd(std::nullopt);
    state.counters["past_out_ms"] = median(past);
    state.counters["past_out_max_ms"] = maximum(past);
    state.counters["aim_ms"] = 1;
}
BENCHMARK(SelectionEnd)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("bounded")
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void LoopSeam(benchmark::State& state)
{
    Rig* ready = readyRig(state);
    if (ready == nullptr)
        return;
    Rig& r = *ready;
    const bool early = state.range(0) != 0;
    std::vector<double> seams;
    double underruns = 0;
    const double seconds = kSeconds - kRegionSeconds;
    const RationalTime in = rationalFromSeconds(seconds);
    const RationalTime out = rationalFromSeconds(kSeconds);
    for (auto _ : state) {
        r.engine->setPlaybackEnd(early ? std::optional(out) : std::nullopt);
        r.armAt(seconds);
        r.queue.runFor(300ms);
        const std::size_t from = r.tap->frameCount();
        const std::uint64_t underrunsBefore = r.engine->counters->snapshot().underrunCallbacks;
        r.engine->play();
        // The window's loop: back to the start, playing on.
        tickFor(r, 3s, [&] {
            // As the window does, the end of the pass before a restart,
            // still heard, is not crossed again.
            if ((early && r.engine->reachedPlaybackEnd())
                || (!r.engine->readsLastPass() && r.engine->currentPosition() >= out)) {
                r.engine->seek(in);
                r.engine->play();
            }
            return false;
        });
        r.engine->pause();
        r.queue.runFor(400ms);
        underruns += static_cast<double>(r.engine->counters->snapshot().underrunCallbacks - underrunsBefore);
        const std::size_t to = r.tap->frameCount();
        const auto first = r.tap->firstSound(from);
        if (!first) {
            state.SkipWithError("no sound reached the sink");
            return;
        }
        // Every silence between two sounds is a seam.
        for (std::size_t frame = *first; frame < to;) {
            const std::size_t run = soundingRun(*r.tap, frame, to, 0);
            const auto next = r.tap->firstSound(frame + run);
            if (!next || *next >= to)
                break;
            seams.push_back(static_cast<double>(*next - (frame + run)) * 1000 / kRate);
            frame = *next;
        }
    }
    r.engine->setPlaybackEnd(std::nullopt);
    if (seams.empty()) {
        state.SkipWithError("no seam was recorded");
        return;
    }
    state.counters["seams"] = static_cast<double>(seams.size());
    state.counters["seam_ms"] = median(seams);
    state.counters["seam_max_ms"] = maximum(seams);
    state.counters["seam_min_ms"] = *std::min_element(seams.begin(), seams.end());
    // Rings the render found short while looping.
    state.counters["ring_underruns_per_seam"] = underruns / static_cast<double>(seams.size());
}
BENCHMARK(LoopSeam)->Arg(1)->Arg(0)->ArgName("early")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The window's drawn playhead: the heard position of each display frame
// through its motion clock, anchored anew at each arm the reading counts in.
struct DrawnPlayhead {
    PlayheadMotionClock clock;
    std::optional<std::uint64_t> epoch;

    double at(const RingBufferPlaybackEngine& engine, Clock::time_point now)
    {
        const std::uint64_t arm = engine.heardArmGeneration();
        if (epoch != arm)
            clock.anchorSeconds.reset();
        epoch = arm;
        const double rate = engine.transport->storage.load() != 0 ? static_cast<double>(engine.playbackDirection()) : 0;
        return clock.advance(
            engine.currentPosition().seconds(), std::chrono::duration<double>(now.time_since_epoch()).count(), rate);
    }
};

// One display frame's readings.
struct Shown {
    Clock::time_point at;
    double counter = 0;
    double drawn = 0;
    double feed = 0;
    double feedRate = 0;
};

// Runs the window's display frame for `span`: the heard clock moved on, the
// readings kept, then `tick` (the end's check).
std::vector<Shown> showFor(
    Rig& r, DrawnPlayhead& drawn, std::chrono::milliseconds span, const std::function<void()>& tick)
{
    std::vector<Shown> shown;
    tickFor(r, span, [&] {
        const auto now = Clock::now();
        Shown frame{now, r.engine->currentPosition().seconds(), drawn.at(*r.engine, now), 0};
        const auto fed = r.engine->heardPositionNow();
        frame.feed = fed ? fed->seconds : 0;
        frame.feedRate = fed ? fed->rate : 0;
        shown.push_back(frame);
        tick();
        return false;
    });
    return shown;
}

void LoopRestartShown(benchmark::State& state)
{
    Rig* ready = readyRig(state);
    if (ready == nullptr)
        return;
    Rig& r = *ready;
    const bool grown = state.range(0) != 0;
    const double loopSeconds = state.range(1) > 0 ? static_cast<double>(state.range(1)) / kVideoFps : kRegionSeconds;
    const RationalTime in = rationalFromSeconds(12);
    const RationalTime out = rationalFromSeconds(12 + loopSeconds);
    std::vector<double> counterBack, drawnBack, feedBack, short_;
    const std::int64_t lastFrame = VideoSyncController::frameAt(kVideoFps, out.seconds() - 1.0 / kRate);
    int picturePastOut = 0;
    int pictureBacks = 0;
    if (grown)
        growOutputBuffer(r);
    for (auto _ : state) {
        r.engine->setPlaybackEnd(out);
        r.armAt(in.seconds());
        r.queue.runFor(300ms);
        const std::size_t from = r.tap->frameCount();
        r.engine->play();
        DrawnPlayhead drawn;
        picturetest::HelperPicture picture(kVideoFps, [&r] { return r.engine->heardPositionNow(); }, secondsNow());
        std::optional<std::int64_t> lastPicture;
        bool restarted = false;
        const auto shown = showFor(r, drawn, 2600ms, [&] {
            const double now = secondsNow();
            picture.feed(now);
            if (const auto frame = picture.shown(now)) {
                if (*frame > lastFrame)
                    ++picturePastOut;
                if (lastPicture && *frame < *lastPicture && !restarted)
                    ++pictureBacks;
                if (lastPicture && *frame < *lastPicture)
                    restarted = false;
                lastPicture = frame;
            }
            if (r.engine->reachedPlaybackEnd()) {
                r.engine->seek(in);
                r.engine->play();
                restarted = true;
            }
        });
        r.engine->pause();
        r.queue.runFor(400ms);
        r.engine->setPlaybackEnd(std::nullopt);
        const std::size_t to = r.tap->frameCount();
        const auto first = r.tap->firstSound(from);
        if (!first) {
            state.SkipWithError("no sound reached the sink");
            return;
        }
        // Each restart's first sound: the first after a silence.
        std::vector<Clock::time_point> restarts;
        for (std::size_t frame = *first; frame < to;) {
            const std::size_t run = soundingRun(*r.tap, frame, to, 0);
            const auto next = r.tap->firstSound(frame + run);
            if (!next || *next >= to)
                break;
            if (const auto at = r.tap->timeOf(*next))
                restarts.push_back(*at);
            frame = *next;
        }
        // Where each series went back, against the restart heard nearest it.
        const auto backs = [&](double Shown::*value, std::vector<double>& into) {
            for (std::size_t i = 1; i < shown.size(); ++i) {
                if (shown[i].*value >= shown[i - 1].*value - 0.1)
                    continue;
                double nearest = 1e9;
                for (const auto& heard : restarts) {
                    const double ms = millisecondsBetween(heard, shown[i].at);
                    if (std::fabs(ms) < std::fabs(nearest))
                        nearest = ms;
                }
                if (std::fabs(nearest) < 400)
                    into.push_back(nearest);
                if (value == &Shown::drawn)
                    short_.push_back((out.seconds() - shown[i - 1].drawn) * 1000);
            }
        };
        backs(&Shown::counter, counterBack);
        backs(&Shown::drawn, drawnBack);
        backs(&Shown::feed, feedBack);
        state.SetIterationTime(0.001);
    }
    if (drawnBack.empty()) {
        state.SkipWithError("no restart was seen");
        return;
    }
    state.counters["seams"] = static_cast<double>(drawnBack.size());
    state.counters["counter_back_ms"] = median(counterBack);
    state.counters["drawn_back_ms"] = median(drawnBack);
    state.counters["drawn_back_min_ms"] = *std::min_element(drawnBack.begin(), drawnBack.end());
    state.counters["drawn_back_max_ms"] = maximum(drawnBack);
    state.counters["feed_back_ms"] = median(feedBack);
    state.counters["drawn_short_of_out_ms"] = median(short_);
    state.counters["picture_past_out"] = picturePastOut;
    state.counters["picture_backs"] = pictureBacks;
    state.counters["buffer_ms"] = r.engine->graph().outputBufferSeconds() * 1000;
}
BENCHMARK(LoopRestartShown)
    ->Args({0, 0})
    ->Args({0, 3})
    ->Args({0, 10})
    ->Args({0, 15})
    ->Args({1, 0})
    ->Args({1, 3})
    ->ArgNames({"grown", "frames"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void AfterStall(benchmark::State& state)
{
    Rig* ready = readyRig(state);
    if (ready == nullptr)
        return;
    Rig& r = *ready;
    const auto stall = std::chrono::milliseconds(state.range(0));
    std::size_t feedHolds = 0;
    std::vector<double> drawnVsCounter, feedVsCounter, counterVsSink, timingVsSink, aheadFor, readingAheadFor,
        lastAheadAt, stoodAhead;
    double seconds = 2;
    for (auto _ : state) {
        seconds = seconds >= 20 ? 2 : seconds + 6.1;
        r.armAt(seconds);
        r.queue.runFor(300ms);
        const std::size_t from = r.tap->frameCount();
        r.engine->play();
        DrawnPlayhead drawn;
        showFor(r, drawn, 1000ms, [] {});
        // The window's display frame goes on through the stall.
        ::kill(r.server.pid(), SIGSTOP);
        const auto stalled = showFor(r, drawn, stall, [] {});
        ::kill(r.server.pid(), SIGCONT);
        const auto resumed = Clock::now();
        // What the server's timing says is heard at each display frame (none
        // before the first render).
        std::vector<std::optional<double>> timing;
        const auto shown = showFor(r, drawn, 3000ms, [&] {
            const ClockAnchor::Value anchor = r.engine->clockAnchor->load();
            if (anchor.nanos == 0) {
                timing.emplace_back();
                return;
            }
            const double since = static_cast<double>(steadyNanos() - anchor.nanos) * 1e-9;
            const double rendered = seconds + static_cast<double>(anchor.frames) / kRate;
            timing.emplace_back(std::min(rendered, rendered + since - r.engine->graph().presentationLatencySeconds()));
        });
        r.engine->pause();
        r.queue.runFor(600ms);
        const auto first = r.tap->firstSound(from);
        if (!first) {
            state.SkipWithError("no sound reached the sink");
            return;
        }
        const auto sinkAt = [&](Clock::time_point at) {
            return seconds + static_cast<double>(r.tap->soundingFrames(*first, r.tap->framesBy(at))) / kRate;
        };
        // How long the counter stood more than a video frame ahead of the
        // sink in all (each display frame ahead counts until the next), how
        // much of that the server's timing did not (the reading's share), and
        // when it last did: a late blip and a stretch differ in the first.
        constexpr double kVideoFrameMs = 1000 / kVideoFps;
        double aheadTotal = 0;
        double readingAhead = 0;
        double lastAhead = 0;
        Clock::time_point before = resumed;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const Shown& frame = shown[i];
            const double sink = sinkAt(frame.at);
            const double ahead = (frame.counter - sink) * 1000;
            const std::optional<double> timingAhead =
                timing[i] ? std::optional((*timing[i] - sink) * 1000) : std::nullopt;
            if (ahead > kVideoFrameMs) {
                const double span = millisecondsBetween(before, frame.at);
                aheadTotal += span;
                if (!timingAhead || *timingAhead <= kVideoFrameMs)
                    readingAhead += span;
                lastAhead = millisecondsBetween(resumed, frame.at);
            }
            before = frame.at;
            if (frame.at - resumed < 500ms)
                continue;
            feedHolds += frame.feedRate == 0 ? 1 : 0;
            drawnVsCounter.push_back((frame.drawn - frame.counter) * 1000);
            feedVsCounter.push_back((frame.feed - frame.counter) * 1000);
            counterVsSink.push_back(ahead);
            if (timingAhead)
                timingVsSink.push_back(*timingAhead);
        }
        aheadFor.push_back(aheadTotal);
        readingAheadFor.push_back(readingAhead);
        lastAheadAt.push_back(lastAhead);
        // Where the counter stood when the server went on, against the sound
        // that had stopped.
        if (!stalled.empty())
            stoodAhead.push_back((stalled.back().counter - sinkAt(resumed)) * 1000);
        state.SetIterationTime(0.001);
    }
    const auto worst = [](const std::vector<double>& values) {
        double w = 0;
        for (double v : values) w = std::fabs(v) > std::fabs(w) ? v : w;
        return w;
    };
    state.counters["drawn_vs_counter_ms"] = median(drawnVsCounter);
    state.counters["drawn_vs_counter_worst_ms"] = worst(drawnVsCounter);
    state.counters["feed_vs_counter_ms"] = median(feedVsCounter);
    state.counters["feed_vs_counter_worst_ms"] = worst(feedVsCounter);
    state.counters["counter_vs_sink_ms"] = median(counterVsSink);
    state.counters["counter_vs_sink_worst_ms"] = worst(counterVsSink);
    state.counters["timing_vs_sink_ms"] = median(timingVsSink);
    state.counters["timing_vs_sink_worst_ms"] = worst(timingVsSink);
    state.counters["ahead_ms"] = maximum(aheadFor);
    state.counters["reading_ahead_ms"] = maximum(readingAheadFor);
    state.counters["ahead_last_ms"] = maximum(lastAheadAt);
    state.counters["stood_ahead_ms"] = maximum(stoodAhead);
    state.counters["feed_holds"] = static_cast<double>(feedHolds);
    state.counters["aim_ms"] = 1000 / kVideoFps;
    state.counters["buffer_ms"] = r.engine->graph().outputBufferSeconds() * 1000;
}
BENCHMARK(AfterStall)
    ->Arg(300)
    ->Arg(1500)
    ->Arg(3000)
    ->ArgName("stall_ms")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
