// The engine on the real output (a null sink of the test's own PulseAudio server)
// when the server ends its stream while it plays, as `pacmd kill-sink-input` does,
// and when the server stops a while and goes on. What the sink heard is recorded
// from its monitor. Waits are bounded.
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace turnvale;
using namespace playbacktest;

namespace {

constexpr std::int64_t kRampRate = 48000;
constexpr std::int64_t kRampSpan = 32768;
constexpr auto kWindowFrame = std::chrono::milliseconds(16);

// A ramp whose frame k holds k mod 32768, so a stretch of what the sink heard tells
// which frames they were.
TimelineDocument rampDocument()
{
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 20 * kRampRate, kRampRate, 0)}, "Ramp")};
    document.essences = {essenceAt(0, kRampRate)};
    return document;
}

// The left channel of a stereo recording.
std::vector<float> leftOf(const std::vector<float>& recorded)
{
    std::vector<float> left;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) left.push_back(recorded[i]);
    return left;
}

// The ramp frame (mod 32768) of the first sound of `left`: the sound rises with the
// start's gain slew, so the ramp's slope is read further on, over a stretch that
// does not wrap, and carried back to the first sound. None without such a stretch.
std::optional<std::int64_t> firstRampFrame(const std::vector<float>& left)
{
    std::size_t first = 0;
    while (first < left.size() && left[first] == 0.0f) ++first;
    constexpr std::size_t kSettle = 4800;
    constexpr std::size_t kStretch = 2000;
    for (std::size_t from = first + kSettle; from + kStretch < left.size(); from += kStretch) {
        const float a = left[from];
        const float b = left[from + kStretch];
        if (!(b > a) || a == 0.0f)
            continue; // wraps inside the stretch, or a hole
        const double slope = (static_cast<double>(b) - static_cast<double>(a)) / kStretch;
        const auto at = static_cast<std::int64_t>(std::llround(static_cast<double>(a) / slope));
        return ((at - static_cast<std::int64_t>(from - first)) % kRampSpan + kRampSpan) % kRampSpan;
    }
    return std::nullopt;
}

std::int64_t samplesOf(RationalTime time)
{
    return static_cast<std::int64_t>(std::llround(time.seconds() * kRampRate));
}

// The ramp frame (mod 32768) a frame of the left channel holds: the mono track is
// panned to the centre, each side at 0.707. None for silence.
std::optional<std::int64_t> rampFrameOf(float left)
{
    if (left == 0.0f)
        return std::nullopt;
    return std::llround(static_cast<double>(left / 0.707f) * kRampSpan);
}

// `frames` as the nearest distance on the ramp's circle.
std::int64_t wrappedOnRamp(std::int64_t frames)
{
    const std::int64_t wrapped = ((frames % kRampSpan) + kRampSpan) % kRampSpan;
    return wrapped >= kRampSpan / 2 ? wrapped - kRampSpan : wrapped;
}

// What the output hands its server, as its write tap sees it, while judged: each ramp
// frame given is the next after the one given before it or further on, never one given
// already. A block repeated by the writer shows here, whatever the sink does next.
class GivenRamp {
public:
    static void tap(void* context, const float* interleaved, std::size_t samples)
    {
        auto& self = *static_cast<GivenRamp*>(context);
        std::lock_guard guard(self.mutex_);
        for (std::size_t i = 0; i + 1 < samples; i += 2) {
            const std::optional<std::int64_t> frame = rampFrameOf(interleaved[i]);
            if (!self.judging_ || !frame) {
                self.previous_.reset();
                continue;
            }
            ++self.judged_;
            if (self.previous_) {
                const std::int64_t step = wrappedOnRamp(*frame - *self.previous_ - 1);
                if (step < -1 && self.repeats_++ < 5)
                    self.said_ += " " + std::to_string(-step) + " frames given again after ramp frame "
                        + std::to_string(*self.previous_) + ";";
            }
            self.previous_ = frame;
        }
    }
    void judge(bool on)
    {
        std::lock_guard guard(mutex_);
        judging_ = on;
        previous_.reset();
    }
    std::uint64_t judged() const
    {
        std::lock_guard guard(mutex_);
        return judged_;
    }
    // None when every frame judged was given once, in order.
    std::optional<std::string> repeats() const
    {
        std::lock_guard guard(mutex_);
        if (repeats_ == 0)
            return std::nullopt;
        return std::to_string(repeats_) + " blocks given again:" + said_;
    }

private:
    mutable std::mutex mutex_;
    bool judging_ = false;
    std::optional<std::int64_t> previous_;
    std::size_t repeats_ = 0;
    std::uint64_t judged_ = 0;
    std::string said_;
};

} // namespace

// The stream is ended while the engine plays: the engine is told, as of any change of
// the output, stops its transport where the sound was heard up to and holds there;
// the next play is heard on the sink from that very frame.
TEST(EngineOutputDevice, AStreamTheServerEndsWhilePlayingParksTheTransportAndTheNextPlayIsHeardFromThere)
{
    // Ended through PulseAudio's command-line socket, which PipeWire has not.
    turnvale::test::PrivatePulseServer server;
    ASSERT_TRUE(server.answers()) << "a private PulseAudio server could not be started";
    turnvale::test::PulseServerOverride useIt(server.server());
    StagedEssences staged;
    staged.stageRamp(0, kRampRate, 20 * kRampRate);
    PumpedMainQueue queue;
    auto engine = std::make_unique<RingBufferPlaybackEngine>(makeDeviceAudioGraph(queue), queue);
    ASSERT_EQ(engine->graph().outputFormat().sampleRateHz, kRampRate) << "no output at 48 kHz on the private server";
    ASSERT_TRUE(engine->load(rampDocument(), "/ramp.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    std::vector<RingBufferPlaybackEngine::OutputChange> changes;
    engine->onOutputChange = [&](const RingBufferPlaybackEngine::OutputChange& change) { changes.push_back(change); };
    // The window's display frame moves the heard clock on.
    const auto runFor = [&](std::chrono::milliseconds span, const std::function<bool()>& done = {}) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end && !(done && done())) {
            queue.runFor(kWindowFrame);
            engine->advanceHeardClock();
        }
    };

    engine->seek(RationalTime(1, 1));
    runFor(std::chrono::milliseconds(300));
    ASSERT_TRUE(engine->play());
    // A new stream on a null sink may wait a second before the sink takes from it.
    runFor(std::chrono::seconds(10), [&] { return engine->currentPosition() > RationalTime(3, 2); });
    ASSERT_GT(engine->currentPosition(), RationalTime(3, 2)) << "the play was not heard moving on";
    const std::vector<unsigned int> streams = turnvale::test::sinkInputsOn(server.server());
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_TRUE(turnvale::test::killSinkInput(server.server(), streams[0]));
    runFor(std::chrono::seconds(10), [&] { return !changes.empty(); });

    ASSERT_EQ(changes.size(), 1u) << "the ended stream went unnoticed";
    EXPECT_TRUE(changes[0].wasPlaying);
    EXPECT_TRUE(changes[0].outputRunning); // a new stream, on the same sink
    EXPECT_EQ(engine->transport->storage.load(), 0u);
    const RationalTime parked = engine->currentPosition();
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(engine->currentPosition(), parked) << "the transport did not hold where it stopped";

    turnvale::test::MonitorRecorder recorder(
        2.0, kRampRate, turnvale::test::PrivatePulseServer::sinkName, server.server());
    runFor(std::chrono::seconds(10), [&] { return recorder.isRecording(); });
    ASSERT_TRUE(recorder.isRecording());
    const std::uint64_t underflowsBefore = engine->graph().outputUnderflows();
    ASSERT_TRUE(engine->play());
    runFor(std::chrono::milliseconds(700));
    engine->pause();
    const std::vector<float> left = leftOf(recorder.finish());
    const std::optional<std::int64_t> heardFrom = firstRampFrame(left);
    ASSERT_TRUE(heardFrom.has_value()) << "the next play was not heard";
    // The ramp is read a little after the first sound and carried back to it.
    if (engine->graph().outputUnderflows() != underflowsBefore)
        std::printf("the output underflowed while recording: where the play was heard from is not checked\n");
    else if (const auto lost = recorder.losses(); !lost.empty())
        std::printf("the recorder lost %s: where the play was heard from is not checked\n",
            turnvale::test::describedLosses(lost).c_str());
    else
        EXPECT_EQ(*heardFrom, samplesOf(parked) % kRampSpan) << "parked at " << parked.seconds() << " s";

    engine->teardown();
    queue.runFor(std::chrono::milliseconds(200));
    engine.reset();
    queue.runPending();
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the output has played, on a clock that stands still: every underflow falls
// in one hiccup, which grows the buffer of its play only, so that a fresh play starts
// on the short buffer however busy the machine is.
std::int64_t standingPlayedClock() noexcept { return 1'000'000'000'000; }

// The ramp played by the engine on a private server's null sink, its monitor recorded
// throughout; the window's display frame moves the heard clock on, and the video
// feed looks at the heard position between two display frames too, as on its own beat.
class EngineShownOnPrivateServer : public testing::Test {
protected:
    EngineShownOnPrivateServer()
        : server{turnvale::test::PrivatePulseServer::Start::now, turnvale::test::PrivatePulseServer::defaultKind()}
    {
    }

    // One display frame, or a look of the feed between two: what the window and the
    // feed read, and where the recording stood. A look the machine held up between its
    // readings (longer than kTimelyLook) does not tell where the sound was as it read.
    static constexpr auto kTimelyLook = milliseconds(4);
    struct Shown {
        Clock::time_point at;
        bool timely = true;
        bool displayFrame = false;
        std::int64_t counter = 0; // timeline samples, at a display frame
        double feedRate = 0;
        bool playing = false;
        std::size_t recorded = 0;
        std::uint64_t underflows = 0;
        std::uint64_t rendered = 0; // frames the render had counted
    };

    void SetUp() override
    {
        ASSERT_TRUE(server.answers()) << "a private server could not be started";
        useIt.emplace(server.server());
        staged.stageRamp(0, kRampRate, 20 * kRampRate);
        engine = std::make_unique<RingBufferPlaybackEngine>(
            makeDeviceAudioGraph(queue, nullptr, &standingPlayedClock), queue);
        engine->graph().setOutputWriteTap(&GivenRamp::tap, &given);
        ASSERT_EQ(engine->graph().outputFormat().sampleRateHz, kRampRate) << "no output at 48 kHz on the private server";
        ASSERT_TRUE(engine->load(rampDocument(), "/ramp.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        // The sink's latency then stays a millisecond or two: its monitor hears each
        // frame when the sink plays it.
        recorder.emplace(30, kRampRate, turnvale::test::PrivatePulseServer::sinkName, server.server(), 2);
        showFor(std::chrono::seconds(10), [&] { return recorder->isRecording(); });
        ASSERT_TRUE(recorder->isRecording());
    }

    void TearDown() override
    {
        if (!engine)
            return;
        engine->teardown();
        queue.runFor(milliseconds(200));
        engine.reset();
        queue.runPending();
    }

    void look(bool displayFrame)
    {
        Shown frame;
        const Clock::time_point from = Clock::now();
        frame.displayFrame = displayFrame;
        if (displayFrame)
            frame.counter = samplesOf(engine->advanceHeardClock());
        const std::optional<HeardPosition> fed = engine->heardPositionNow();
        frame.feedRate = fed ? fed->rate : 0;
        frame.playing = engine->transport->storage.load() != 0;
        frame.recorded = recorder->recordedFrames();
        frame.underflows = engine->graph().outputUnderflows();
        frame.rendered = engine->clockAnchor->load().frames;
        frame.at = Clock::now();
        frame.timely = frame.at - from <= kTimelyLook;
        shown.push_back(frame);
    }

    void showFor(Clock::duration span, const std::function<bool()>& done = {})
    {
        const auto end = Clock::now() + span;
        while (Clock::now() < end && !(done && done())) {
            queue.runFor(kWindowFrame / 2);
            look(false);
            queue.runFor(kWindowFrame / 2);
            look(true);
        }
    }

    // Plays from `seconds` until the heard position has moved on a quarter second.
    void playHeard(double seconds)
    {
        engine->seek(rationalFromSeconds(seconds));
        showFor(milliseconds(300));
        ASSERT_TRUE(engine->play());
        const RationalTime moved = rationalFromSeconds(seconds + 0.25);
        showFor(std::chrono::seconds(10), [&] { return engine->currentPosition() > moved; });
        ASSERT_GT(engine->currentPosition(), moved) << "the play was not heard moving on";
    }

    // A recorder held up longer than this (in frames, 50 ms) says too little of where
    // the sink stood meanwhile.
    static constexpr std::size_t kRecorderLagFrames = kRampRate / 20;

    // Where the sink stood at look k: the recording then, or what a later look's
    // recording (within half a second, as the recorder may be held up that long on a
    // busy machine) says it was, going back at the sink's pace.
    std::size_t sinkAt(std::size_t k, std::size_t recordedFrames) const
    {
        double position = static_cast<double>(shown[k].recorded);
        for (std::size_t later = k + 1; later < shown.size() && shown[later].at - shown[k].at < milliseconds(500);
             ++later)
            position = std::max(position,
                static_cast<double>(shown[later].recorded)
                    - std::chrono::duration<double>(shown[later].at - shown[k].at).count() * kRampRate);
        return std::min(static_cast<std::size_t>(position), recordedFrames);
    }

    // Underflows counted after `from`: holes of the machine's making, about which the
    // reading may hold.
    std::vector<Clock::time_point> underflowsAfter(Clock::time_point from, std::uint64_t countedThen) const
    {
        std::vector<Clock::time_point> holes;
        for (std::size_t k = 1; k < shown.size(); ++k)
            if (shown[k].at > from && shown[k].underflows > shown[k - 1].underflows
                && shown[k].underflows > countedThen)
                holes.push_back(shown[k].at);
        return holes;
    }
    static bool near(const std::vector<Clock::time_point>& holes, Clock::time_point at)
    {
        return std::any_of(holes.begin(), holes.end(),
            [&](Clock::time_point hole) { return at > hole - milliseconds(200) && at < hole + milliseconds(700); });
    }

    turnvale::test::PrivatePulseServer server;
    std::optional<turnvale::test::PulseServerOverride> useIt;
    StagedEssences staged;
    PumpedMainQueue queue;
    // What the output gave its server, judged where a test asks.
    GivenRamp given;
    std::unique_ptr<RingBufferPlaybackEngine> engine;
    std::optional<turnvale::test::MonitorRecorder> recorder;
    std::vector<Shown> shown;
};

// The server's thread named `name` (none when not found).
std::optional<pid_t> threadOf(pid_t process, const std::string& name)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return std::nullopt;
}

// PipeWire's data loop: the thread of its daemon that is not the main one.
std::optional<pid_t> dataLoopOf(pid_t process)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error))
        if (const auto thread = static_cast<pid_t>(std::stol(task.path().filename().string())); thread != process)
            return thread;
    return std::nullopt;
}

// The processors this process may run on.
cpu_set_t ourProcessors()
{
    cpu_set_t ours;
    CPU_ZERO(&ours);
    ::sched_getaffinity(0, sizeof ours, &ours);
    return ours;
}

// Holds thread `held` off a processor for `span`, then lets it run a millisecond in
// `every` for `slow`, as a loaded machine starves a thread: it is moved onto the last
// processor this process may run on, where a real-time thread spins, and `meanwhile`
// runs. False when the system refuses either.
bool holdOff(pid_t held, Clock::duration span, Clock::duration slow, Clock::duration every,
    const std::function<void()>& meanwhile)
{
    const cpu_set_t ours = ourProcessors();
    int processor = CPU_SETSIZE - 1;
    while (processor > 0 && !CPU_ISSET(processor, &ours)) --processor;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    cpu_set_t was;
    if (::sched_getaffinity(held, sizeof was, &was) != 0 || ::sched_setaffinity(held, sizeof one, &one) != 0)
        return false;
    std::atomic<int> state{0}; // 1 spinning, -1 refused
    std::thread spinner([&] {
        sched_param priority{};
        // Above the held thread, which may be real-time itself (PipeWire's data loop).
        priority.sched_priority = ::sched_get_priority_max(SCHED_FIFO);
        if (::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) != 0
            || ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) != 0) {
            state.store(-1);
            return;
        }
        state.store(1);
        const auto spin = [](Clock::time_point until) {
            while (Clock::now() < until) {}
        };
        spin(Clock::now() + span);
        for (const auto end = Clock::now() + slow; Clock::now() < end;) {
            spin(Clock::now() + every - milliseconds(1));
            // Blocked, the thread held off runs meanwhile.
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    while (state.load() == 0) std::this_thread::yield();
    if (state.load() == 1)
        meanwhile();
    spinner.join();
    ::sched_setaffinity(held, sizeof was, &was);
    return state.load() == 1;
}

std::string secondsAfter(Clock::time_point at, Clock::time_point from)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s after", std::chrono::duration<double>(at - from).count());
    return text;
}

} // namespace

// The server stops for a second and a half while the engine plays (SIGSTOP, then
// SIGCONT), the window's display frame going on through it, after a hiccup of its own
// (400 ms) has grown the output's buffer and its latency has been read at that length,
// as on a machine where the server stalls now and then. Half a second after the
// output runs again, the heard position the window reads is within a video frame (40 ms
// at 25 fps) of the sound the sink plays, and stays so; and the video feed's reading
// never holds while the sound goes on. The sound is the ramp frame the sink played at
// each display frame: where the recording stood then, read back from where it stood a
// little later at the sink's pace (the recorder writes in fragments, and late on a busy
// machine). Underflows the machine makes after the output ran again are holes the
// reading may hold at: the display frames about them are told and not judged, and so
// are looks the machine held up. The play goes on until 20 display frames have been
// judged, for as long as the ramp lasts; fewer make no case, and fail.
TEST_F(EngineShownOnPrivateServer, HalfASecondAfterTheServerGoesOnTheHeardPositionIsWithinAFrameOfTheSound)
{
    constexpr double kFrameSeconds = 1.0 / 25;
    constexpr auto kSettle = milliseconds(500);
    constexpr std::size_t kEnoughJudged = 20;
    // The play reaches 8 s of the 20 s ramp by then: 10 s more keeps it on the ramp.
    constexpr auto kLongest = std::chrono::seconds(10);
    playHeard(1);
    for (const auto stall : {milliseconds(400), milliseconds(1500)}) {
        showFor(std::chrono::seconds(2));
        ::kill(server.pid(), SIGSTOP);
        showFor(stall);
        ::kill(server.pid(), SIGCONT);
    }
    const Clock::time_point resumed = Clock::now();
    const std::uint64_t underflowsAtResume = engine->graph().outputUnderflows();

    struct Judged {
        double worstMs = 0;
        std::string worst;
        std::size_t judged = 0;
        std::size_t held = 0;
        std::string firstHeld;
        std::size_t machineHoles = 0;
    };
    const auto judge = [&](const std::vector<float>& left) {
        Judged outcome;
        // The first render after the output ran again may count the stall's own underflow.
        const std::vector<Clock::time_point> machineHoles =
            underflowsAfter(resumed + milliseconds(300), underflowsAtResume);
        outcome.machineHoles = machineHoles.size();
        for (std::size_t k = 0; k < shown.size(); ++k) {
            if (shown[k].at < resumed + kSettle || near(machineHoles, shown[k].at))
                continue;
            if (shown[k].feedRate == 0 && outcome.held++ == 0)
                outcome.firstHeld = secondsAfter(shown[k].at, resumed);
            if (!shown[k].displayFrame || !shown[k].timely)
                continue;
            const std::size_t sink = sinkAt(k, left.size());
            // The last frame played by then, with sound on both sides of it; where the
            // recorder was held up (its recording then behind where the sink stood by more
            // than kRecorderLag), where the sink stood is not known well enough.
            if (sink < 2 || sink + 1 >= left.size()
                || sink - std::min(sink, shown[k].recorded) > kRecorderLagFrames)
                continue;
            const std::optional<std::int64_t> heard = rampFrameOf(left[sink - 1]);
            if (!heard || !rampFrameOf(left[sink]))
                continue;
            ++outcome.judged;
            const double ms = static_cast<double>(wrappedOnRamp(shown[k].counter - *heard)) * 1000 / kRampRate;
            if (std::fabs(ms) > std::fabs(outcome.worstMs)) {
                outcome.worstMs = ms;
                outcome.worst = secondsAfter(shown[k].at, resumed);
            }
        }
        return outcome;
    };
    showFor(kSettle + milliseconds(3500));
    while (judge(leftOf(recorder->recordedSoFar())).judged < kEnoughJudged && Clock::now() < resumed + kLongest)
        showFor(std::chrono::seconds(1));
    const double gathered = std::chrono::duration<double>(Clock::now() - resumed).count();
    engine->pause();
    recorder->stop();
    const Judged judged = judge(leftOf(recorder->finish()));

    std::printf("heard position against the sound from %.1f s after the server went on: worst %.1f ms (%s), %zu "
                "display frames judged in %.1f s, %zu looks held; %zu underflows of the machine's after it\n",
        std::chrono::duration<double>(kSettle).count(), judged.worstMs, judged.worst.c_str(), judged.judged, gathered,
        judged.held, judged.machineHoles);
    ASSERT_GE(judged.judged, kEnoughJudged) << "the machine held the display frames or the recording up: only "
                                            << judged.judged << " display frames in " << std::lround(gathered)
                                            << " s after the stall could be judged";
    EXPECT_LE(std::fabs(judged.worstMs), kFrameSeconds * 1000) << "at " << judged.worst << " the server went on";
    EXPECT_EQ(judged.held, 0u) << "the feed's reading held while the sound went on, first " << judged.firstHeld
                               << " the server went on";
}

// A hiccup of the server (SIGSTOP for 400 ms) makes an underflow, which grows the
// output's buffer for that play; the latency is read at that length. Once stopped and
// idle, the next play starts on the short buffer again (the output's played time stands,
// so no underflow of the machine's recurs after it; a hiccup that made no underflow, or
// one of the machine's that grows the play's buffer at once, is told, and nothing
// judged). Its heard position moves on
// within a video frame of its first sound reaching the sink, and from then on neither
// the window's reading nor the feed's holds while the sound goes on: a latency still
// that of the longer buffer holds the start, and one taken down by the whole length
// the buffer shrank puts the sound past the render, where the reading stands at each
// render. Underflows the machine makes meanwhile are told, and the looks about them
// not judged.
TEST_F(EngineShownOnPrivateServer, AFreshPlayAfterTheBufferShrankMovesOnWithItsFirstSoundAndNeverHolds)
{
    constexpr double kFrameSeconds = 1.0 / 25;
    // A busy machine may make the hiccup grow no buffer, or grow the fresh play's at
    // once: the hiccup and the fresh play are tried again, while the ramp and the
    // recording last.
    constexpr int kMostTries = 4;
    double grownBuffer = 0;
    double startedWith = 0;
    std::uint64_t atPlay = 0;
    std::size_t recordedAtPlay = 0;
    std::size_t from = 0;
    std::string tried;
    for (int attempt = 0; attempt < kMostTries && !(startedWith > 0 && startedWith < grownBuffer); ++attempt) {
        playHeard(1 + 4 * attempt);
        ::kill(server.pid(), SIGSTOP);
        showFor(milliseconds(400));
        ::kill(server.pid(), SIGCONT);
        // The latency is read at the grown length within a fifth of a second (or two,
        // as the underflow is told once the output runs again).
        showFor(milliseconds(700));
        grownBuffer = engine->graph().outputBufferSeconds();
        engine->pause();
        // Stopped until the output idles.
        showFor(milliseconds(1600));
        atPlay = engine->graph().outputUnderflows();
        recordedAtPlay = recorder->recordedFrames();
        from = shown.size();
        engine->seek(rationalFromSeconds(3 + 4 * attempt));
        showFor(milliseconds(300));
        ASSERT_TRUE(engine->play());
        // The output takes up the play's length once it wakes.
        showFor(milliseconds(100));
        startedWith = engine->graph().outputBufferSeconds();
        showFor(milliseconds(1400));
        engine->pause();
        tried += " " + std::to_string(std::lround(startedWith * 1000)) + " ms after "
            + std::to_string(std::lround(grownBuffer * 1000)) + " ms;";
    }
    recorder->stop();
    const std::vector<float> left = leftOf(recorder->finish());
    ASSERT_LT(startedWith, grownBuffer) << "in " << kMostTries
                                        << " tries no fresh play started shorter than the latency was read at (the "
                                           "hiccup grew no buffer, or the machine grew the play's at once):"
                                        << tried;

    while (from < shown.size() && !shown[from].playing) ++from;
    std::size_t firstSound = recordedAtPlay;
    while (firstSound < left.size() && left[firstSound] == 0.0f) ++firstSound;
    ASSERT_LT(firstSound, left.size()) << "the fresh play was not heard";
    std::optional<Clock::time_point> heard;
    // The last look that held before the reading moved on, and the first that moved.
    Clock::time_point lastHeld = shown[from].at;
    std::optional<Clock::time_point> moved;
    const std::vector<Clock::time_point> machineHoles = underflowsAfter(shown[from].at, atPlay);
    std::size_t held = 0;
    std::string firstHeld;
    for (std::size_t k = from; k < shown.size() && shown[k].playing; ++k) {
        if (!heard && sinkAt(k, left.size()) > firstSound)
            heard = shown[k].at;
        if (!moved) {
            if (shown[k].feedRate > 0)
                moved = shown[k].at;
            else
                lastHeld = shown[k].at;
            continue;
        }
        if (shown[k].feedRate == 0 && !near(machineHoles, shown[k].at) && held++ == 0)
            firstHeld = secondsAfter(shown[k].at, *moved);
    }
    ASSERT_TRUE(heard.has_value()) << "the fresh play's first sound was not recorded in time";
    std::printf("the fresh play, on a buffer of %.0f ms (%.0f ms after the hiccup), was first heard %s Play, its "
                "reading moved on %s it; %zu looks held after; %zu underflows of the machine's\n",
        startedWith * 1000, grownBuffer * 1000, secondsAfter(*heard, shown[from].at).c_str(),
        moved ? secondsAfter(*moved, *heard).c_str() : "never", held, machineHoles.size());
    ASSERT_TRUE(moved.has_value()) << "the fresh play's heard position never moved on";
    EXPECT_LE(std::chrono::duration<double>(lastHeld - *heard).count(), kFrameSeconds)
        << "the reading held while the play's sound went on, until " << secondsAfter(lastHeld, *heard) << " it";
    EXPECT_EQ(held, 0u) << "the reading held while the sound went on, first " << firstHeld << " it moved on";
}

// The server's null sink is starved while the engine plays, the rest of the server
// going on: its thread (PipeWire's data loop, which drives its graph) is held off a
// processor for three seconds, then runs a millisecond in every 10 or 20 for a second
// and a half, as on a loaded machine. What the sink then plays is heard in order:
// nothing repeated or changed, on either server. On PulseAudio a null sink plays all
// the time it stood as soon as it runs, taking what the stream holds and what the
// writer gives it meanwhile, faster than real time (how much is told); each stretch
// it finds the stream empty is a hole the output counts as an underflow, and the
// server drops nothing written, so no frame of the timeline is lost between its
// holes. PipeWire's graph loses what it takes in while it catches up, and tells no
// client of it: what it lost is told. Where the recorder lost frames, what it heard
// around them is told and not judged.
TEST_F(EngineShownOnPrivateServer, ASinkCatchingUpOnTimeItStoodPlaysInOrderAndPulseAudioLosesNoFrameBetweenItsHoles)
{
    const cpu_set_t ours = ourProcessors();
    ASSERT_GE(CPU_COUNT(&ours), 2) << "one processor: holding it off would hold the test too";
    const bool onPipeWire = server.kind() == turnvale::test::PrivatePulseServer::Kind::pipewire;
    const std::optional<pid_t> sink = onPipeWire ? dataLoopOf(server.pid()) : threadOf(server.pid(), "null-sink");
    ASSERT_TRUE(sink) << "the server's null sink has no thread of its own";
    playHeard(1);
    const std::size_t soundFrom = recorder->recordedFrames() + kRampRate / 2; // after the start's slew
    given.judge(true);
    for (const auto every : {milliseconds(10), milliseconds(20)}) {
        showFor(milliseconds(700));
        const std::uint64_t before = engine->graph().outputUnderflows();
        std::size_t from = 0;
        const bool held = holdOff(*sink, std::chrono::seconds(3), milliseconds(1500), every, [&] {
            showFor(std::chrono::seconds(3));
            from = shown.size();
            showFor(milliseconds(1400));
        });
        ASSERT_TRUE(held) << "the system refused to move the sink's thread or to run a real-time thread";
        showFor(milliseconds(600));
        const Shown& first = shown[from];
        const Shown& last = shown.back();
        const double seconds = std::chrono::duration<double>(last.at - first.at).count();
        const double rendered = static_cast<double>(last.rendered - first.rendered) / kRampRate;
        const double length = engine->graph().outputBufferSeconds();
        const std::uint64_t underflows = engine->graph().outputUnderflows() - before;
        std::printf("the sink let run 1 ms in %lld after 3 s held off: the %.3f s after rendered %.3f s, on a length "
                    "of %.0f ms; %llu underflow(s)\n",
            static_cast<long long>(every.count()), seconds, rendered, length * 1000,
            static_cast<unsigned long long>(underflows));
        if (!onPipeWire) {
            EXPECT_GT(underflows, 0u) << "the time the sink stood was not counted as a hole";
        }
    }
    const std::size_t soundTo = recorder->recordedFrames();
    given.judge(false); // the pause's slew is no repeat
    engine->pause();
    const std::optional<std::string> givenAgain = given.repeats();
    EXPECT_FALSE(givenAgain) << "the output gave the server frames again: " << givenAgain.value_or("");
    EXPECT_GT(given.judged(), static_cast<std::uint64_t>(kRampRate)) << "the output's writes were not seen";
    recorder->stop();
    const std::vector<float> left = leftOf(recorder->finish());
    const std::vector<turnvale::test::RecorderLoss> lost = recorder->losses();
    const std::size_t margin = recorder->lossMarginFrames();
    const auto recorderLostAt = [&](std::size_t from, std::size_t to) {
        return turnvale::test::recorderLossesAt(lost, from, to, margin).any();
    };
    // The ramp's frame 0 is silent too: a step of one over a silent frame is no loss.
    std::optional<std::int64_t> previous;
    std::size_t previousAt = 0;
    std::size_t silent = 0;
    std::size_t holes = 0;
    std::size_t notJudged = 0;
    std::string serversLosses; // the first few
    std::size_t serversLost = 0;
    std::size_t serversBreaks = 0;
    for (std::size_t i = soundFrom; i < std::min(soundTo, left.size()); ++i) {
        const std::optional<std::int64_t> frame = rampFrameOf(left[i]);
        if (!frame) {
            ++silent;
            continue;
        }
        if (previous) {
            holes += silent > 1 ? 1 : 0;
            const std::int64_t step = wrappedOnRamp(*frame - *previous - 1);
            const std::string where = "after " + std::to_string(silent) + " silent frames at "
                + std::to_string(static_cast<double>(i) / kRampRate) + " s of the recording";
            if (std::llabs(step) <= 1) {
                // the next frame, give or take the rounding
            } else if (recorderLostAt(previousAt, i)) {
                ++notJudged;
            } else if (step < 0 && onPipeWire && !givenAgain) {
                // Holding the daemon's data loop, pipewire-pulse now and then plays a
                // stretch again that the output gave it once: told, with that proof.
                std::printf("%lld frames repeated %s, though the output gave each once, in order\n",
                    static_cast<long long>(-step), where.c_str());
            } else if (step < 0) {
                ADD_FAILURE() << -step << " frames repeated " << where;
            } else if (onPipeWire) {
                serversLost += static_cast<std::size_t>(step);
                if (serversBreaks++ < 5)
                    serversLosses += " " + std::to_string(step) + " frames " + where + ";";
            } else {
                ADD_FAILURE() << step << " frames lost " << where << ": the server drops nothing written";
            }
        }
        previous = frame;
        previousAt = i;
        silent = 0;
    }
    std::printf("%zu holes heard; %zu breaks about the recorder's losses not judged (%s); the graph lost %zu frames "
                "at %zu breaks, first:%s\n",
        holes, notJudged, turnvale::test::describedLosses(lost).c_str(), serversLost, serversBreaks,
        serversLosses.c_str());
    EXPECT_GT(holes, 0u) << "the sink played no hole";
}
