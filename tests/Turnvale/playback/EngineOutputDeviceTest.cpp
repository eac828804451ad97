// The engine on the real output (a null sink of the test's own server) when the server
// ends its stream while it plays, as `pacmd kill-sink-input` does, when the server stops
// a while and goes on, and when its sink is starved. What the output gave the server is
// held against what the engine renders offline, by the server's own account; what the
// sink's monitor recorded is judged by the one rule. Waits are bounded.
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/FreshPlayLength.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/playback/RingRender.h"
#include "tests/Turnvale/platform/audio/DeviceHandOver.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/platform/audio/RenderFault.h"
#include "tests/Turnvale/playback/EngineDryRuns.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace turnvale;
using namespace playbacktest;

namespace {

constexpr std::int64_t kRampRate = 48000;
// The left channel's period; the right channel's is another (a prime), so the pair
// repeats only after about a billion frames.
constexpr std::int64_t kRampSpan = 32767;
constexpr std::int64_t kRightSpan = 32749;
constexpr std::int64_t kRampFrames = 20 * kRampRate;
constexpr auto kWindowFrame = std::chrono::milliseconds(16);

// Two ramps, a track panned left and one panned right: frame k holds 1 + k mod 32767 on
// the left and -(1 + k mod 32749) on the right (in 16-bit steps), so neither channel is
// ever silent, every frame of the play differs from every other, and each channel alone
// tells which frame it is within 16,000 frames of the one due: a stretch of what was
// given or heard tells which frames each channel was, and a fault in one track is told
// as that track's.
TimelineDocument rampDocument(StagedEssences& staged)
{
    std::vector<std::int16_t> left(static_cast<std::size_t>(kRampFrames));
    std::vector<std::int16_t> right(static_cast<std::size_t>(kRampFrames));
    for (std::int64_t k = 0; k < kRampFrames; ++k) {
        left[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(1 + k % kRampSpan);
        right[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(-(1 + k % kRightSpan));
    }
    staged.stage(0, kRampRate, 1, left);
    staged.stage(1, kRampRate, 1, right);
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, kRampFrames, kRampRate, 0)}, "Ramp L"),
        trackOf(1, {clipAt(0, kRampFrames, kRampRate, 1)}, "Ramp R")};
    document.essences = {essenceAt(0, kRampRate), essenceAt(1, kRampRate)};
    return document;
}

// What the engine gives of the ramp, played from `from` for `frames`, on a graph
// without a device (stereo, interleaved); with `mutedAt`, the right track muted at that
// frame of the play; with `end`, the play region ending there.
std::vector<float> rampPlayedFrom(RationalTime from, std::int64_t frames,
    std::optional<std::int64_t> mutedAt = std::nullopt, std::optional<RationalTime> end = std::nullopt)
{
    StagedEssences staged;
    const TimelineDocument document = rampDocument(staged);
    EngineHarness h;
    EXPECT_TRUE(h->load(document, "/ramp.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    if (end)
        h->setPlaybackEnd(*end);
    if (!mutedAt)
        return h.played(from, frames);
    std::vector<float> played = h.played(from, *mutedAt);
    auto states = TrackMonitorState::makeStates(document);
    states[1].isMuted = true;
    h->setMonitorStates(states);
    std::vector<float> left, right;
    for (std::int64_t done = *mutedAt; done < frames; done += 9600) {
        EXPECT_TRUE(h.fillAhead(9600));
        h.pull(std::min<std::int64_t>(9600, frames - done), 512, left, right);
        for (std::size_t k = 0; k < left.size(); ++k) {
            played.push_back(left[k]);
            played.push_back(right[k]);
        }
    }
    return played;
}

// The ramp at full level from timeline frame `first`, `frames` of it (stereo,
// interleaved): what the engine gives of it but where it fades.
std::vector<float> rampFrom(std::int64_t first, std::int64_t frames)
{
    std::vector<float> ramp;
    for (std::int64_t k = first; k < first + frames; ++k) {
        ramp.push_back(static_cast<float>(1 + k % kRampSpan) / 32768.0f);
        ramp.push_back(-static_cast<float>(1 + k % kRightSpan) / 32768.0f);
    }
    return ramp;
}

// The left channel of a stereo recording.
std::vector<float> leftOf(const std::vector<float>& recorded)
{
    std::vector<float> left;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) left.push_back(recorded[i]);
    return left;
}

std::int64_t samplesOf(RationalTime time)
{
    return static_cast<std::int64_t>(std::llround(time.seconds() * kRampRate));
}

// The ramp frame (mod 32767) a frame of the left channel holds. None for silence.
std::optional<std::int64_t> rampFrameOf(float left)
{
    if (left == 0.0f)
        return std::nullopt;
    return std::llround(static_cast<double>(left) * 32768) - 1;
}

std::vector<turnvale::test::DrySpan> drySpans(
    const EngineCounters::Snapshot& counted, std::uint64_t first, std::uint64_t last)
{
    return turnvale::test::drySpans(counted, first, last, kRampRate);
}
using turnvale::test::dryRunsSoFar;

// `frames` as the nearest distance on the ramp's circle.
std::int64_t wrappedOnRamp(std::int64_t frames)
{
    const std::int64_t wrapped = ((frames % kRampSpan) + kRampSpan) % kRampSpan;
    return wrapped >= kRampSpan / 2 ? wrapped - kRampSpan : wrapped;
}

// At another output rate the resampler gives the ramp at the time each frame stands for:
// a frame's left channel tells that time, in the ramp's frames, to within a fiftieth of a
// frame, away from where the channel wraps (the resampler's filter rings for some 60
// frames either side of the jump).
constexpr double kWrapReach = 128;

bool nearAWrap(double time)
{
    const double within = time - std::floor(time / kRampSpan) * kRampSpan;
    return within < kWrapReach || within > kRampSpan - 1 - kWrapReach;
}

// The ramp's left sample at `time` (the timeline, in frames).
double rampLevelAt(double time) { return (1 + (time - std::floor(time / kRampSpan) * kRampSpan)) / 32768; }

// The time on the timeline a left sample of the ramp at full level stands for, the one
// nearest `near`; none for silence, or near a wrap.
std::optional<double> rampTimeNear(float left, double near)
{
    if (left <= 0.0f)
        return std::nullopt;
    const double within = static_cast<double>(left) * 32768 - 1;
    if (within < kWrapReach || within > kRampSpan - 1 - kWrapReach)
        return std::nullopt;
    return near + std::remainder(within - near, static_cast<double>(kRampSpan));
}

// Frames given at another rate than the ramp's, read from a play's frame `from` (well
// within it: past its fade in) up to `to`: each frame the ramp at full level one `step`
// of the timeline later than the one before, then, if it ends before `to`, faded out
// once (its level under the ramp's at the time it stands for falling to nothing, no
// faster than a fade), then nothing but silence (the resampler's last ringing of the
// fade aside). `near`: about where on the timeline frame `from` is.
struct ResampledEnding {
    std::size_t fadeFrom = 0;
    std::size_t fadeTo = 0;
    double lastHeard = 0; // the timeline time the fade's last frame stands for
    std::string fault;
};

ResampledEnding resampledEndingOf(
    const std::vector<float>& given, std::size_t from, std::size_t to, double near, double step)
{
    constexpr double kMostOff = 0.1; // frames of the timeline
    constexpr double kMostGainStep = 0.011;
    constexpr double kFaded = 5e-4;   // under this a fade has ended
    constexpr float kRinging = 1e-4f; // what the filter leaves of an ended fade
    ResampledEnding ending;
    const std::size_t frames = std::min(to, given.size() / 2);
    std::optional<std::pair<std::size_t, double>> known; // the last frame read whole
    std::size_t j = from;
    for (; j < frames; ++j) {
        const double due = known ? known->second + static_cast<double>(j - known->first) * step : near;
        if (known && nearAWrap(due))
            continue;
        const std::optional<double> time = rampTimeNear(given[2 * j], due);
        if (!time) {
            if (known)
                break; // the sound fades, or stops
            continue;
        }
        if (known && std::fabs(*time - due) > kMostOff) {
            // Faded (lower than the ramp there), or not the frame due: the frames after
            // it tell which.
            const std::optional<double> next =
                j + 1 < frames ? rampTimeNear(given[2 * j + 2], *time + step) : std::nullopt;
            if (*time < due && !(next && std::fabs(*next - (*time + step)) <= kMostOff))
                break;
            ending.fault = "at frame " + std::to_string(j) + " the play goes on " + std::to_string(*time - due)
                + " frames of the timeline from the frame due (frames lost or given again)";
            return ending;
        }
        known = std::pair{j, *time};
    }
    if (!known) {
        ending.fault = "no frame of the play was read at full level";
        return ending;
    }
    ending.fadeFrom = j;
    ending.fadeTo = j;
    if (j == frames) {
        // Whole to the end of what was given.
        ending.lastHeard = known->second + static_cast<double>(j - 1 - known->first) * step;
        return ending;
    }
    double gainBefore = 1;
    std::optional<double> lastFaded;
    for (; j < frames; ++j) {
        const double time = known->second + static_cast<double>(j - known->first) * step;
        if (nearAWrap(time))
            continue;
        const double gain = given[2 * j] / rampLevelAt(time);
        if (gain < kFaded)
            break;
        if (gain > gainBefore + 2e-3 || gainBefore - gain > kMostGainStep) {
            ending.fault = "at frame " + std::to_string(j) + ", " + std::to_string(j - ending.fadeFrom)
                + " frames into its fade, its level went from " + std::to_string(gainBefore) + " to "
                + std::to_string(gain) + ": not one fade";
            return ending;
        }
        gainBefore = gain;
        lastFaded = time;
    }
    ending.fadeTo = j;
    if (gainBefore > kMostGainStep) {
        ending.fault = "at frame " + std::to_string(j) + " the sound stopped with no fade: its level fell from "
            + std::to_string(gainBefore) + " to silence in one frame";
        return ending;
    }
    ending.lastHeard = lastFaded.value_or(known->second);
    for (; j < frames; ++j)
        if (std::fabs(given[2 * j]) >= kRinging || std::fabs(given[2 * j + 1]) >= kRinging) {
            ending.fault = "sound given " + std::to_string(j - ending.fadeTo)
                + " frames after the play's fade ended (at frame " + std::to_string(j) + ", level "
                + std::to_string(std::max(std::fabs(given[2 * j]), std::fabs(given[2 * j + 1])))
                + "): more than one fade";
            return ending;
        }
    return ending;
}

// Where on the timeline a play given at another rate began, by its fade in: frames given
// from `from` (its first sound on) read against `offline`, the same play as the engine
// renders it at the ramp's rate from timeline frame `start` as a fresh arm, whose level
// under the ramp rises as its master and track gains rise together; a render taken up
// again rises by the master's alone (the square root). Whichever rise the frames follow
// tells the frame each stands for since the play began. `near`: about where it began.
// None where it cannot be read.
std::optional<double> resampledStartOf(const std::vector<float>& given, std::size_t from, double near, double step,
    const std::vector<float>& offline, std::int64_t start)
{
    const std::size_t frames = given.size() / 2;
    std::size_t first = from;
    while (first < frames && given[2 * first] == 0.0f) ++first;
    // The fresh arm's rise, frame by frame.
    std::vector<double> rise;
    for (std::size_t m = 0; 2 * m < offline.size(); ++m) {
        const double gain = offline[2 * m] / rampLevelAt(static_cast<double>(start) + static_cast<double>(m));
        if (gain >= 1 - 1e-9)
            break;
        rise.push_back(gain);
    }
    if (rise.size() < 100)
        return std::nullopt;
    // The frames since the play began at which a rise reaches `gain`.
    const auto framesAt = [&](double gain, bool square) {
        const auto level = [&](std::size_t m) { return square ? rise[m] : std::sqrt(rise[m]); };
        std::size_t m = 0;
        while (m + 1 < rise.size() && level(m + 1) < gain) ++m;
        const double low = level(m);
        const double high = m + 1 < rise.size() ? level(m + 1) : 1.0;
        return static_cast<double>(m) + (high > low ? (gain - low) / (high - low) : 0.0);
    };
    // A frame at full level past the fade in, and the time it stands for.
    std::optional<std::pair<std::size_t, double>> whole;
    for (std::size_t j = first + static_cast<std::size_t>(static_cast<double>(rise.size()) / step) + 64;
         j + 1 < frames && j < first + 20000 && !whole; ++j) {
        const double due = near + static_cast<double>(j - first) * step;
        const std::optional<double> time = rampTimeNear(given[2 * j], due);
        const std::optional<double> next = time ? rampTimeNear(given[2 * j + 2], *time + step) : std::nullopt;
        if (time && next && std::fabs(*next - *time - step) < 0.1)
            whole = std::pair{j, *time};
    }
    if (!whole)
        return std::nullopt;
    // Where the play began by each rise; the one the frames follow gives one answer.
    std::optional<double> best;
    double bestSpread = 0;
    for (const bool square : {true, false}) {
        std::vector<double> starts;
        for (std::size_t j = first; j < whole->first; ++j) {
            const double time = whole->second - static_cast<double>(whole->first - j) * step;
            if (nearAWrap(time))
                continue;
            const double gain = given[2 * j] / rampLevelAt(time);
            if (gain < 0.1 || gain > 0.9)
                continue;
            starts.push_back(time - framesAt(gain, square));
        }
        if (starts.size() < 10)
            continue;
        std::sort(starts.begin(), starts.end());
        const double spread = starts.back() - starts.front();
        if (!best || spread < bestSpread) {
            best = starts[starts.size() / 2];
            bestSpread = spread;
        }
    }
    return best;
}

} // namespace

// The stream is ended while the engine plays: the engine is told, as of any change of
// the output, stops its transport where the sound was heard up to and holds there;
// the next play is given the server from that very frame, and heard.
TEST(EngineOutputDevice, AStreamTheServerEndsWhilePlayingParksTheTransportAndTheNextPlayIsGivenFromThere)
{
    // Ended through PulseAudio's command-line socket, which PipeWire has not.
    turnvale::test::PrivatePulseServer server;
    ASSERT_TRUE(server.answers()) << "a private PulseAudio server could not be started";
    turnvale::test::PulseServerOverride useIt(server.server());
    StagedEssences staged;
    const TimelineDocument document = rampDocument(staged);
    PumpedMainQueue queue;
    turnvale::test::GivenStream given(60, kRampRate);
    auto engine = std::make_unique<RingBufferPlaybackEngine>(turnvale::test::tappedDeviceGraph(queue, given), queue);
    ASSERT_EQ(engine->graph().outputFormat().sampleRateHz, kRampRate) << "no output at 48 kHz on the private server";
    ASSERT_TRUE(engine->load(document, "/ramp.aaf", RationalTime::zero, {}, true, staged.cache).ready());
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
    const std::uint64_t givenAtFirstPlay = given.frames();
    const std::uint64_t dryAtFirstPlay = dryRunsSoFar(*engine);
    ASSERT_TRUE(engine->play());
    // A new stream on a null sink may wait a second before the sink takes from it.
    runFor(std::chrono::seconds(10), [&] { return engine->currentPosition() > RationalTime(3, 2); });
    ASSERT_GT(engine->currentPosition(), RationalTime(3, 2)) << "the play was not heard moving on";
    // The server's commands run off the window's thread, which goes on meanwhile: the
    // engine's producer runs there, and a play kept from it runs dry.
    const auto offTheWindow = [&](auto command) {
        auto answer = std::async(std::launch::async, command);
        runFor(std::chrono::seconds(30),
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return answer.get();
    };
    const std::vector<unsigned int> streams =
        offTheWindow([&] { return turnvale::test::sinkInputsOn(server.server()); });
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_TRUE(offTheWindow([&] { return turnvale::test::killSinkInput(server.server(), streams[0]); }));
    runFor(std::chrono::seconds(10), [&] { return !changes.empty(); });

    ASSERT_EQ(changes.size(), 1u) << "the ended stream went unnoticed";
    EXPECT_TRUE(changes[0].wasPlaying);
    EXPECT_TRUE(changes[0].outputRunning); // a new stream, on the same sink
    EXPECT_EQ(engine->transport->storage.load(), 0u);
    const std::uint64_t givenToTheEndedStream = given.frames();
    const RationalTime parked = engine->currentPosition();
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(engine->currentPosition(), parked) << "the transport did not hold where it stopped";

    turnvale::test::MonitorRecorder recorder(
        2.0, kRampRate, turnvale::test::PrivatePulseServer::sinkName, server.server());
    runFor(std::chrono::seconds(10), [&] { return recorder.isRecording(); });
    ASSERT_TRUE(recorder.isRecording());
    const std::uint64_t givenAtNextPlay = given.frames();
    const std::uint64_t dryAtNextPlay = dryRunsSoFar(*engine);
    ASSERT_TRUE(engine->play());
    runFor(std::chrono::milliseconds(700));
    const std::uint64_t givenAtPause = given.frames();
    engine->pause();
    const std::vector<float> recorded = recorder.finish();
    engine->teardown();
    engine->graph().stop();
    // The first play, up to where the server ended its stream, then the next one from
    // where the transport parked: each as the engine renders it offline.
    const turnvale::test::FramesPlay first(rampPlayedFrom(
        RationalTime(1, 1), static_cast<std::int64_t>(givenToTheEndedStream - givenAtFirstPlay) + kRampRate));
    const turnvale::test::FramesPlay next(rampPlayedFrom(parked, kRampRate));
    const EngineCounters::Snapshot counted = engine->counters->snapshot();
    turnvale::test::expectTheHandOverWhole(turnvale::test::settledAccount(engine->graph()), given,
        {{first, static_cast<std::size_t>(givenAtFirstPlay), static_cast<std::size_t>(givenToTheEndedStream),
             drySpans(counted, dryAtFirstPlay, dryAtNextPlay)},
            {next, static_cast<std::size_t>(givenAtNextPlay), static_cast<std::size_t>(givenAtPause),
                drySpans(counted, dryAtNextPlay, counted.dryRuns)}},
        true, {{&recorded, &recorder}});
    ASSERT_TRUE(turnvale::test::readAgainst(recorded, next).first.has_value()) << "the next play was not heard";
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
    // The server's null sink plays at `sinkRate`, the output with it.
    explicit EngineShownOnPrivateServer(unsigned int sinkRate = kRampRate)
        : server{turnvale::test::PrivatePulseServer::Start::now, turnvale::test::PrivatePulseServer::defaultKind(),
            turnvale::test::PrivatePulseServer::Rewinds::never, sinkRate},
          sinkRate_(sinkRate)
    {
    }

    // When a reading was taken: between the clock's two readings about it. A reading the
    // machine held up in between is judged against all that time, never dropped.
    struct ReadAt {
        Clock::time_point from;
        Clock::time_point to;
    };
    template <typename Read>
    static auto timed(ReadAt& at, Read read)
    {
        at.from = Clock::now();
        auto value = read();
        at.to = Clock::now();
        return value;
    }

    // One display frame, or a look of the feed between two: what the window and the
    // feed read, what the output's account said and where the recording stood, each
    // with the time it was read.
    struct Shown {
        bool displayFrame = false;
        std::int64_t counter = 0; // timeline samples, at a display frame
        ReadAt counterAt;
        double feedRate = 0;
        std::int64_t fed = 0; // timeline samples
        ReadAt fedAt;
        // Where the server's own timing put the sound, by the output's account as it
        // stood (toldBy).
        std::optional<OutputAccount> account;
        ReadAt accountAt;
        bool playing = false;
        std::size_t recorded = 0;
        ReadAt recordedAt;
        std::uint64_t rendered = 0; // frames the render had counted
        std::uint64_t underflows = 0; // the server's underflow notices the output had counted
    };

    void SetUp() override
    {
        ASSERT_TRUE(server.answers()) << "a private server could not be started";
        useIt.emplace(server.server());
        if (server.kind() == turnvale::test::PrivatePulseServer::Kind::pipewire)
            graphCycles.emplace(server.folder());
        const TimelineDocument document = rampDocument(staged);
        engine = std::make_unique<RingBufferPlaybackEngine>(turnvale::test::tappedDeviceGraph(queue, given, &standingPlayedClock), queue);
        ASSERT_EQ(engine->graph().outputFormat().sampleRateHz, sinkRate_)
            << "no output at " << sinkRate_ << " Hz on the private server";
        ASSERT_TRUE(engine->load(document, "/ramp.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        // The sink's latency then stays a millisecond or two: its monitor hears each
        // frame when the sink plays it.
        recorder.emplace(30, sinkRate_, turnvale::test::PrivatePulseServer::sinkName, server.server(), 2);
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
        frame.displayFrame = displayFrame;
        if (displayFrame)
            frame.counter = samplesOf(timed(frame.counterAt, [&] { return engine->advanceHeardClock(); }));
        const std::optional<HeardPosition> fed = timed(frame.fedAt, [&] { return engine->heardPositionNow(); });
        frame.feedRate = fed ? fed->rate : 0;
        frame.fed = fed ? std::llround(fed->seconds * kRampRate) : 0;
        if (!displayFrame)
            frame.counterAt = frame.fedAt;
        frame.account = timed(frame.accountAt, [&] { return engine->graph().outputAccount(); });
        frame.playing = engine->transport->storage.load() != 0;
        frame.recorded = timed(frame.recordedAt, [&] { return recorder->recordedFrames(); });
        frame.rendered = engine->clockAnchor->load().frames;
        frame.underflows = engine->graph().outputUnderflows();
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
            loopBack();
        }
    }

    // A loop from `in` to `out`, as the window loops a selection: the play region ends
    // at `out`, and once the engine has rendered it the transport goes back to `in`.
    struct Loop {
        RationalTime in;
        RationalTime out;
    };
    // Where each play began, its frames among those given, and the engine's dry runs
    // counted before it.
    struct Played {
        RationalTime from;
        std::uint64_t givenFrom = 0;
        std::uint64_t givenTo = 0;
        std::uint64_t dryRunsFrom = 0;
        // Played in a loop: the passes after the first, each re-arming the clock.
        std::optional<Loop> loop = std::nullopt;
        std::vector<turnvale::test::ClockArm> arms = {};
        // The play's first frames, faded in, that are judged apart: given before givenFrom.
        std::uint64_t fadedIn = 0;
    };
    void loop(const Loop& selection)
    {
        looping = selection;
        engine->setPlaybackEnd(selection.out);
    }
    void loopBack()
    {
        if (!looping || engine->transport->storage.load() == 0
            || engine->playbackEndReach() == RingBufferPlaybackEngine::EndReach::none)
            return;
        if (!plays.empty() && plays.back().loop) {
            Played& played = plays.back();
            const std::int64_t first = samplesOf(looping->out) - samplesOf(played.from);
            const std::int64_t pass = samplesOf(looping->out) - samplesOf(looping->in);
            played.arms.push_back(
                {static_cast<std::uint64_t>(first + pass * static_cast<std::int64_t>(played.arms.size() - 1)),
                    dryRunsSoFar(*engine)});
        }
        engine->seek(looping->in);
        EXPECT_TRUE(engine->play());
        ++loopsBack;
    }

    // What the engine renders offline of a play, `frames` of it: the ramp from where it
    // began, or, looped, to the Out point and then pass after pass.
    static std::vector<float> offlineOf(const Played& played, std::int64_t frames)
    {
        if (!played.loop)
            return rampPlayedFrom(played.from, frames);
        std::vector<float> all = rampPlayedFrom(
            played.from, samplesOf(played.loop->out) - samplesOf(played.from), std::nullopt, played.loop->out);
        const std::vector<float> pass = rampPlayedFrom(
            played.loop->in, samplesOf(played.loop->out) - samplesOf(played.loop->in), std::nullopt, played.loop->out);
        while (static_cast<std::int64_t>(all.size()) < 2 * frames) all.insert(all.end(), pass.begin(), pass.end());
        return all;
    }
    // How far a play parked at `parked` stands from the frame after `lastHeard`: in a
    // loop the frame after the last of a pass is its Out point, or the In point the next
    // pass goes on from (where the window had gone back when it stopped), one and the same.
    static std::int64_t parkedOff(const Played& played, const RationalTime& parked, std::int64_t lastHeard)
    {
        const std::int64_t off = samplesOf(parked) - lastHeard - 1;
        if (played.loop && lastHeard + 1 == samplesOf(played.loop->out)
            && samplesOf(parked) == samplesOf(played.loop->in))
            return 0;
        return off;
    }
    // The timeline sample the play's frame `frame` is.
    static std::int64_t timelineOf(const Played& played, std::uint64_t frame)
    {
        const auto k = static_cast<std::int64_t>(frame);
        if (!played.loop)
            return samplesOf(played.from) + k;
        const std::int64_t first = samplesOf(played.loop->out) - samplesOf(played.from);
        const std::int64_t pass = samplesOf(played.loop->out) - samplesOf(played.loop->in);
        return k < first ? samplesOf(played.from) + k : samplesOf(played.loop->in) + (k - first) % pass;
    }

    // A step on the main thread while the server stands: it holds the thread less than
    // 100 ms by the kernel's account, however it holds it (blocked or running), the
    // window's frames shown after it.
    void expectNotHeld(const char* what, const std::function<void()>& step)
    {
        constexpr auto kMostHeld = milliseconds(100);
        const std::optional<turnvale::test::HeldFor> heldFor = turnvale::test::heldThread(step);
        ASSERT_TRUE(heldFor.has_value()) << "the kernel told no account of the main thread's time";
        std::printf("with the server stopped, %s %s\n", what, turnvale::test::describedHeld(*heldFor).c_str());
        EXPECT_LT(heldFor->held, kMostHeld) << "with the server stopped, " << what << " "
                                            << turnvale::test::describedHeld(*heldFor);
    }

    // Plays from `from`, noting where its frames begin among those given.
    void play(RationalTime from)
    {
        engine->seek(from);
        showFor(milliseconds(300));
        plays.push_back({from, given.frames(), 0, dryRunsSoFar(*engine)});
        ASSERT_TRUE(engine->play());
    }
    // Pauses, noting where the play's frames end among those given (its slew to silence
    // not yet begun).
    void pause()
    {
        if (!plays.empty() && plays.back().givenTo == 0)
            plays.back().givenTo = given.frames();
        engine->pause();
    }

    // Once the output has stopped: what it gave of each play is the ramp as the engine
    // renders it offline from where the play began, by the server's own account, and
    // what the sink was heard to play is judged by the one rule.
    void judgeTheHandOver(
        const std::vector<float>& recorded, turnvale::test::Stalls stalls = turnvale::test::Stalls::theTestMakesThem)
    {
        pause();
        engine->teardown();
        engine->graph().stop();
        std::vector<std::unique_ptr<turnvale::test::FramesPlay>> offline;
        std::vector<turnvale::test::GivenPart> parts;
        const EngineCounters::Snapshot counted = engine->counters->snapshot();
        // At another rate than the ramp's, what was given is the resampler's: the test
        // reads it otherwise, and here the account and what the sink heard are judged.
        for (std::size_t i = 0; i < plays.size() && sinkRate_ == kRampRate; ++i) {
            const Played& played = plays[i];
            std::vector<float> frames = offlineOf(
                played, static_cast<std::int64_t>(played.fadedIn + played.givenTo - played.givenFrom) + kRampRate);
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(2 * played.fadedIn));
            offline.push_back(std::make_unique<turnvale::test::FramesPlay>(std::move(frames)));
            const std::uint64_t dryRunsTo = i + 1 < plays.size() ? plays[i + 1].dryRunsFrom : counted.dryRuns;
            std::vector<turnvale::test::ClockArm> arms = {{0, played.dryRunsFrom}};
            arms.insert(arms.end(), played.arms.begin(), played.arms.end());
            std::vector<turnvale::test::DrySpan> dry = played.loop
                ? turnvale::test::drySpansOfArms(counted, arms, kRampRate)
                : drySpans(counted, played.dryRunsFrom, dryRunsTo);
            for (turnvale::test::DrySpan& span : dry) {
                span.from -= std::min(span.from, played.fadedIn);
                if (span.to != turnvale::test::DrySpan{}.to)
                    span.to -= std::min(span.to, played.fadedIn);
            }
            parts.push_back({*offline.back(), static_cast<std::size_t>(played.givenFrom),
                static_cast<std::size_t>(played.givenTo), dry});
        }
        // Most of these tests stall the server, starve its sink or stop it. Between a
        // loop's passes the output may give silence (a seam).
        const bool looped = std::any_of(plays.begin(), plays.end(), [](const Played& p) { return p.loop.has_value(); });
        turnvale::test::expectTheHandOverWhole(turnvale::test::settledAccount(engine->graph()), given, parts, !looped,
            {{&recorded, &*recorder}}, graphCycles ? &*graphCycles : nullptr, stalls);
    }

    // The output's period, in seconds: a render's frames as the output wrote them.
    double periodSeconds() const
    {
        return static_cast<double>(given.longestWrite()) / engine->graph().outputFormat().sampleRateHz;
    }

    // Plays from `seconds` until the heard position has moved on a quarter second.
    void playHeard(double seconds)
    {
        play(rationalFromSeconds(seconds));
        const RationalTime moved = rationalFromSeconds(seconds + 0.25);
        showFor(std::chrono::seconds(10), [&] { return engine->currentPosition() > moved; });
        ASSERT_GT(engine->currentPosition(), moved) << "the play was not heard moving on";
    }

    // A recorder held up longer than this (in frames, 50 ms) says too little of where
    // the sink stood meanwhile.
    static constexpr std::size_t kRecorderLagFrames = kRampRate / 20;

    // The last look whose reading `at` was done by `t`; none before the first.
    template <typename Member>
    std::optional<std::size_t> lastReadBy(Clock::time_point t, Member at) const
    {
        const auto after = std::partition_point(
            shown.begin(), shown.end(), [&](const Shown& look) { return (look.*at).to <= t; });
        if (after == shown.begin())
            return std::nullopt;
        return static_cast<std::size_t>(after - shown.begin() - 1);
    }

    // Where the sink stood at `t`, in frames of the recording: at least what was
    // recorded by then, and what a later reading of the recording (within half a second,
    // as the recorder may be held up that long on a busy machine) says, going back at the
    // sink's pace from as late as it may have been read. None where that is further on
    // than the recording by then, and the time since, by more than kRecorderLag: the
    // recorder was held up, and says too little of where the sink stood meanwhile.
    std::optional<std::size_t> sinkAt(Clock::time_point t, std::size_t recordedFrames) const
    {
        const std::optional<std::size_t> k = lastReadBy(t, &Shown::recordedAt);
        if (!k)
            return std::nullopt;
        const double seconds = std::chrono::duration<double>(t - shown[*k].recordedAt.to).count();
        const double recordedBy = static_cast<double>(shown[*k].recorded);
        double position = recordedBy;
        for (std::size_t later = *k + 1;
             later < shown.size() && shown[later].recordedAt.to - t < milliseconds(500); ++later)
            position = std::max(position,
                static_cast<double>(shown[later].recorded)
                    - std::chrono::duration<double>(shown[later].recordedAt.to - t).count() * kRampRate);
        if (position - recordedBy > static_cast<double>(kRecorderLagFrames) + seconds * kRampRate)
            return std::nullopt;
        return std::min(static_cast<std::size_t>(position), recordedFrames);
    }

    // Where the server's timing put the sound at `now`, by the output's account: the frame
    // given (counted among all the output gave) its latest reading of the read index had
    // the sink at, carried on at the sink's pace while it read on, less the sink's
    // latency. None before it told one.
    static std::optional<std::uint64_t> toldBy(const std::optional<OutputAccount>& account, Clock::time_point now)
    {
        if (!account || !account->serverReading)
            return std::nullopt;
        const OutputAccount::Reading& reading = *account->serverReading;
        double read = static_cast<double>(reading.readFrames);
        const std::int64_t since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() - reading.atNanos;
        if (reading.playing && since > 0)
            read += static_cast<double>(since) * 1e-9 * kRampRate;
        read = std::min(read, static_cast<double>(account->streamGivenFrames)) - reading.sinkSeconds * kRampRate;
        return account->givenFrames - account->streamGivenFrames + static_cast<std::uint64_t>(std::max(read, 0.0));
    }

    // Where the sound was at `t`, as a frame of the ramp: as the sink played it (the last
    // frame played by then, with sound on both sides of it), and as the server's timing,
    // by the output's account as it stood then, put it. Neither is known where there was
    // silence, nor what the sink played where the recorder was held up (sinkAt).
    struct Sound {
        std::optional<std::int64_t> played;
        std::optional<std::int64_t> told;
    };
    Sound soundAt(Clock::time_point t, const std::vector<float>& left, const std::vector<float>& kept) const
    {
        Sound sound;
        if (const std::optional<std::size_t> sink = sinkAt(t, left.size());
            sink && *sink >= 2 && *sink + 1 < left.size() && rampFrameOf(left[*sink]))
            sound.played = rampFrameOf(left[*sink - 1]);
        const std::uint64_t keptFrom = given.keptFrom();
        if (const std::optional<std::size_t> k = lastReadBy(t, &Shown::accountAt))
            if (const std::optional<std::uint64_t> told = toldBy(shown[*k].account, t);
                told && *told >= keptFrom && 2 * (*told - keptFrom) < kept.size())
                sound.told = rampFrameOf(kept[2 * (*told - keptFrom)]);
        return sound;
    }

    // How far a reading of the timeline sample `position`, taken over `read`, stood from
    // the sound (offTheSound) at the time it was read: the nearest it came to it over
    // that time, so that a reading the machine held up is neither dropped nor blamed for
    // the sound moving on meanwhile. None where the sound is not known then.
    std::optional<double> offWhenRead(std::int64_t position, ReadAt read, const std::vector<float>& left,
        const std::vector<float>& kept, double stoodMs = 0) const
    {
        const std::optional<double> first = offTheSound(position, soundAt(read.from, left, kept), stoodMs);
        const std::optional<double> last = offTheSound(position, soundAt(read.to, left, kept), stoodMs);
        if (!first || !last)
            return std::nullopt;
        if ((*first > 0) != (*last > 0))
            return 0.0;
        return std::fabs(*first) < std::fabs(*last) ? first : last;
    }

    // How far the timeline sample `position` stands from the sound, in milliseconds
    // (ahead of it above zero): from what the sink played, less `stoodMs` where it is
    // ahead (the sink stood untold: see stoodBefore); or where the server's own timing is
    // off from that, from where it put the sound when that is nearer, as the output can
    // tell no better than the server does. None without what the sink played.
    static std::optional<double> offTheSound(std::int64_t position, const Sound& sound, double stoodMs = 0)
    {
        if (!sound.played)
            return std::nullopt;
        const double ahead = static_cast<double>(wrappedOnRamp(position - *sound.played)) * 1000 / kRampRate;
        const double played = ahead > 0 ? std::max(0.0, ahead - stoodMs) : ahead;
        if (!sound.told)
            return played;
        const double told = static_cast<double>(wrappedOnRamp(position - *sound.told)) * 1000 / kRampRate;
        return std::fabs(told) < std::fabs(played) ? told : played;
    }
    // How long the sink stood (played nothing, or silence, and went on from where it
    // stopped: PipeWire's graph held off on a busy machine) in the second before look k,
    // in milliseconds, by what it played: the most the time since an earlier look runs
    // ahead of what the sink played since. Until the server tells of it, a reading runs
    // on meanwhile, that much ahead of the sound.
    // From when look k's readings stand for a running output's: half a second (kSettle)
    // after `start` (the output running again), or after the look that first counted the
    // latest underflow the server told since `underflowsAtStart` (the machine stalled the
    // output anew, and the reading takes up the sound again). Readings before are not
    // judged: the machine did not give the case there, by the server's own notices.
    static constexpr auto kSettle = milliseconds(500);
    Clock::time_point settledFrom(std::size_t k, Clock::time_point start, std::uint64_t underflowsAtStart) const
    {
        if (shown[k].underflows <= underflowsAtStart)
            return start + kSettle;
        std::size_t first = k;
        while (first > 0 && shown[first - 1].underflows == shown[k].underflows) --first;
        return std::max(start, shown[first].counterAt.from) + kSettle;
    }

    // The sounds are each look's at its reading of the window's position (counterAt).
    double stoodBefore(std::size_t k, const std::vector<Sound>& sounds) const
    {
        double stood = 0;
        if (!sounds[k].played)
            return stood;
        const Clock::time_point at = shown[k].counterAt.to;
        for (std::size_t j = k; j-- > 0 && at - shown[j].counterAt.to <= std::chrono::seconds(1);) {
            if (!sounds[j].played)
                continue;
            const double elapsed = std::chrono::duration<double>(at - shown[j].counterAt.to).count() * kRampRate;
            const std::int64_t behindPace =
                wrappedOnRamp(std::llround(elapsed) - (*sounds[k].played - *sounds[j].played));
            stood = std::max(stood, static_cast<double>(behindPace) * 1000 / kRampRate);
        }
        return stood;
    }

    // How far the server's timing put the sound from what the sink played, in
    // milliseconds (ahead of it above zero).
    static std::optional<double> serverOff(const Sound& sound)
    {
        if (!sound.played || !sound.told)
            return std::nullopt;
        return static_cast<double>(wrappedOnRamp(*sound.told - *sound.played)) * 1000 / kRampRate;
    }

    turnvale::test::PrivatePulseServer server;
    unsigned int sinkRate_;
    std::optional<turnvale::test::PulseServerOverride> useIt;
    std::optional<Loop> looping;
    std::size_t loopsBack = 0;
    StagedEssences staged;
    PumpedMainQueue queue;
    // What the output gave its server, judged where a test asks.
    turnvale::test::GivenStream given{60, static_cast<double>(kRampRate)};
    std::vector<Played> plays;
    // On PipeWire, the graph's own count of late cycles, told with what the sink lost.
    std::optional<turnvale::test::GraphXruns> graphCycles;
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

// The server stops for three seconds while the engine plays (SIGSTOP, then SIGCONT), the
// window's display frame going on through it, after a hiccup of its own (400 ms) has
// grown the output's buffer and its latency has been read at that length, as on a
// machine where the server stalls now and then; the underflow grows the buffer again,
// to a length never read. Half a second after the output runs again, the heard
// position the window reads is within a video frame (40 ms at 25 fps) of the sound the
// sink plays, and stays so; and the video feed's reading never holds while the sound
// goes on past it. The sound is the ramp frame the sink played at each display frame:
// where the recording stood then, read back from where it stood a little later at the
// sink's pace (the recorder writes in fragments, and late on a busy machine). Where the
// server's own timing puts the sound elsewhere (PipeWire's, after its daemon stood,
// counts as still queued what its graph dropped), the output can tell no better: the
// reading is judged from where that timing put the sound then, when that is nearer,
// and how far it was is told. Where the sink stood untold (PipeWire's graph held off on
// a busy machine, its timing running on), the reading runs on too: ahead of the sound,
// it is judged past the time the sink stood in the second before, by what it played. A
// hold is the reading waiting for a sound behind it, after a hole the sink played.
// Each reading is judged against the sound at the time it was read, however late the
// machine let the test take it. The play goes on until 20 display frames
// have been judged, for as long as the ramp lasts; fewer make no case, and fail.
TEST_F(EngineShownOnPrivateServer, HalfASecondAfterTheServerGoesOnTheHeardPositionIsWithinAFrameOfTheSound)
{
    constexpr double kFrameSeconds = 1.0 / 25;
    constexpr std::size_t kEnoughJudged = 20;
    // The play reaches 9.5 s of the 20 s ramp by then: 10 s more keeps it on the ramp.
    constexpr auto kLongest = std::chrono::seconds(10);
    playHeard(1);
    for (const auto stall : {milliseconds(400), milliseconds(3000)}) {
        showFor(std::chrono::seconds(2));
        ::kill(server.pid(), SIGSTOP);
        showFor(stall);
        ::kill(server.pid(), SIGCONT);
    }
    const Clock::time_point resumed = Clock::now();
    const std::uint64_t underflowsAtResume = engine->graph().outputUnderflows();

    struct Judged {
        // The reading from the sound, or from the server's timing where that is nearer,
        // less the time the sink stood before it where it is ahead; from what the sink
        // played alone; the server's timing from it; and the longest the sink stood.
        double worstMs = 0;
        std::string worst;
        double worstPlayedMs = 0;
        double serverOffMs = 0;
        std::string serverOff;
        double stoodMs = 0;
        std::size_t judged = 0;
        std::size_t held = 0;
        std::string firstHeld;
    };
    const auto judge = [&](const std::vector<float>& left, const std::vector<float>& kept) {
        Judged outcome;
        const auto judgedFrom = [&](std::size_t k) {
            return shown[k].counterAt.from >= settledFrom(k, resumed, underflowsAtResume);
        };
        std::vector<Sound> sounds(shown.size());
        for (std::size_t k = 0; k < shown.size(); ++k)
            if (shown[k].counterAt.to + std::chrono::seconds(1) >= resumed + kSettle)
                sounds[k] = soundAt(shown[k].counterAt.to, left, kept);
        for (std::size_t k = 0; k < shown.size(); ++k) {
            if (!judgedFrom(k))
                continue;
            // Held, it waits for a sound behind it (after a hole the sink played), or is
            // within a frame of it.
            if (const std::optional<double> off = offWhenRead(shown[k].fed, shown[k].fedAt, left, kept);
                shown[k].feedRate == 0 && off && *off < -kFrameSeconds * 1000 && outcome.held++ == 0)
                outcome.firstHeld = secondsAfter(shown[k].fedAt.from, resumed);
            const Sound& sound = sounds[k];
            if (!shown[k].displayFrame || !sound.played)
                continue;
            const double stood = stoodBefore(k, sounds);
            const std::optional<double> off = offWhenRead(shown[k].counter, shown[k].counterAt, left, kept, stood);
            if (!off)
                continue;
            ++outcome.judged;
            outcome.stoodMs = std::max(outcome.stoodMs, stood);
            if (std::fabs(*off) > std::fabs(outcome.worstMs)) {
                outcome.worstMs = *off;
                outcome.worst = secondsAfter(shown[k].counterAt.from, resumed);
            }
            const double played =
                static_cast<double>(wrappedOnRamp(shown[k].counter - *sound.played)) * 1000 / kRampRate;
            if (std::fabs(played) > std::fabs(outcome.worstPlayedMs))
                outcome.worstPlayedMs = played;
            if (const std::optional<double> server = serverOff(sound);
                server && std::fabs(*server) > std::fabs(outcome.serverOffMs)) {
                outcome.serverOffMs = *server;
                outcome.serverOff = secondsAfter(shown[k].counterAt.from, resumed);
            }
        }
        return outcome;
    };
    showFor(kSettle + milliseconds(3500));
    while (judge(leftOf(recorder->recordedSoFar()), given.kept()).judged < kEnoughJudged
        && Clock::now() < resumed + kLongest)
        showFor(std::chrono::seconds(1));
    const double gathered = std::chrono::duration<double>(Clock::now() - resumed).count();
    const std::uint64_t underflowsAfter = engine->graph().outputUnderflows() - underflowsAtResume;
    pause();
    recorder->stop();
    const std::vector<float> recorded = recorder->finish();
    const Judged judged = judge(leftOf(recorded), given.kept());
    judgeTheHandOver(recorded);

    std::printf("heard position from %.1f s after the server went on: worst %.1f ms from the sound or the server's "
                "timing, past the time the sink stood before it (%s), %.1f ms from the sound; the server's timing at "
                "most %.1f ms from the sound (%s); the sink stood up to %.1f ms in a second; %zu display frames "
                "judged in %.1f s, %zu looks held behind the sound; %llu underflows after it\n",
        std::chrono::duration<double>(kSettle).count(), judged.worstMs, judged.worst.c_str(), judged.worstPlayedMs,
        judged.serverOffMs, judged.serverOff.c_str(), judged.stoodMs, judged.judged, gathered, judged.held,
        static_cast<unsigned long long>(underflowsAfter));
    ASSERT_GE(judged.judged, kEnoughJudged)
        << "the machine did not give the test its case: only " << judged.judged << " display frames in "
        << std::lround(gathered) << " s after the stall could be judged (the server told " << underflowsAfter
        << " underflows after it went on, each a stall of the machine's after which the reading takes up the "
           "sound again, or the recording was held up)";
    EXPECT_LE(std::fabs(judged.worstMs), kFrameSeconds * 1000)
        << "the heard position was " << std::fabs(judged.worstMs) << " ms "
        << (judged.worstMs < 0 ? "behind" : "ahead of")
        << " the sound and of where the server's timing put it (past the time the sink stood before), " << judged.worst
        << " the server went on";
    EXPECT_EQ(judged.held, 0u) << "the feed's reading held while the sound went on past it, first " << judged.firstHeld
                               << " the server went on";
}

// A hiccup of the server (SIGSTOP for 400 ms) makes an underflow, which grows the
// output's buffer for that play; the latency, read at the short length before it, is
// read at that length too (a length never read at is heard at another's figure, by
// design: a fresh play on a length no play before it was read at is tried again). Once stopped and
// idle, the next play starts on the short buffer again (the output's played time stands,
// so no underflow of the machine's recurs after it; a hiccup that made no underflow, or
// one of the machine's that grows the play's buffer at once, is told, and nothing
// judged). Its heard position moves on
// within a video frame of its first sound reaching the sink, and from then on the
// feed's reading never holds while the sound goes on past it: a latency still that of
// the longer buffer holds the start, and one taken down by the whole length the buffer
// shrank puts the sound past the render, where the reading stands at each render. A
// reading may hold ahead of the sound, waiting for it after a hole the sink played;
// one the sound went past by more than a video frame, by what the sink played and by
// where the server's own timing put it, at the time it was read, fails: before the
// reading first moved on and after alike.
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
    // The lengths the latency had a figure for before the fresh play.
    std::vector<double> knownBefore;
    const auto knownAt = [](const std::vector<double>& lengths, double length) {
        return std::any_of(
            lengths.begin(), lengths.end(), [&](double known) { return std::fabs(known - length) < 1e-6; });
    };
    const auto knownLengths = [&] {
        const std::optional<OutputAccount> account = engine->graph().outputAccount();
        return account ? account->latencyKnownAtLengths : std::vector<double>{};
    };
    const auto made = [&] { return startedWith > 0 && startedWith < grownBuffer && knownAt(knownBefore, startedWith); };
    for (int attempt = 0; attempt < kMostTries && !made(); ++attempt) {
        playHeard(1 + 4 * attempt);
        ::kill(server.pid(), SIGSTOP);
        showFor(milliseconds(400));
        ::kill(server.pid(), SIGCONT);
        // The latency is read at the grown length within a fifth of a second (or two,
        // as the underflow is told once the output runs again).
        showFor(milliseconds(700));
        showFor(
            std::chrono::seconds(2), [&] { return knownAt(knownLengths(), engine->graph().outputBufferSeconds()); });
        grownBuffer = engine->graph().outputBufferSeconds();
        pause();
        // Stopped until the output idles.
        showFor(milliseconds(1600));
        knownBefore = knownLengths();
        atPlay = engine->graph().outputUnderflows();
        recordedAtPlay = recorder->recordedFrames();
        from = shown.size();
        play(rationalFromSeconds(3 + 4 * attempt));
        // The output takes up the play's length once it wakes.
        showFor(milliseconds(100));
        startedWith = engine->graph().outputBufferSeconds();
        showFor(milliseconds(1400));
        pause();
        tried += " " + std::to_string(std::lround(startedWith * 1000)) + " ms after "
            + std::to_string(std::lround(grownBuffer * 1000)) + " ms (latency "
            + (knownAt(knownBefore, startedWith) ? "read" : "never read") + " at that length before);";
    }
    const std::uint64_t underflowsInPlay = engine->graph().outputUnderflows() - atPlay;
    recorder->stop();
    const std::vector<float> recorded = recorder->finish();
    const std::vector<float> left = leftOf(recorded);
    judgeTheHandOver(recorded);
    ASSERT_TRUE(made()) << "in " << kMostTries
                        << " tries no fresh play started shorter than the latency was read at after the hiccup, on a "
                           "length it had been read at before (the hiccup grew no buffer, the machine grew the fresh "
                           "play's at once, or no play had lasted on that length until it was read):"
                        << tried;

    while (from < shown.size() && !shown[from].playing) ++from;
    std::size_t firstSound = recordedAtPlay;
    while (firstSound < left.size() && left[firstSound] == 0.0f) ++firstSound;
    ASSERT_LT(firstSound, left.size()) << "the fresh play was not heard";
    // When the sink was first known to have played the fresh play's first sound; when the
    // reading first moved on. Every reading that held is judged against the sound at the
    // time it was read, before it moved on and after.
    std::optional<Clock::time_point> heard;
    std::optional<Clock::time_point> moved;
    const std::vector<float> kept = given.kept();
    struct Held {
        std::size_t looks = 0;
        double worstMs = 0;
        Clock::time_point worstAt;
    };
    Held atStart;
    Held after;
    std::size_t notJudged = 0;
    for (std::size_t k = from; k < shown.size() && shown[k].playing; ++k) {
        if (const std::optional<std::size_t> sink = sinkAt(shown[k].recordedAt.to, left.size());
            !heard && sink && *sink > firstSound)
            heard = shown[k].recordedAt.to;
        if (shown[k].feedRate > 0) {
            moved = moved.value_or(shown[k].fedAt.from);
            continue;
        }
        // After an underflow the server told in the fresh play (the machine stalled its
        // output), the reading takes up the sound again: not judged for half a second.
        if (shown[k].underflows > atPlay
            && shown[k].fedAt.from < settledFrom(k, shown[from].fedAt.from, atPlay)) {
            ++notJudged;
            continue;
        }
        const std::optional<double> off = offWhenRead(shown[k].fed, shown[k].fedAt, left, kept);
        if (!off || *off >= -kFrameSeconds * 1000)
            continue;
        Held& held = moved ? after : atStart;
        if (held.looks++ == 0 || *off < held.worstMs) {
            held.worstMs = *off;
            held.worstAt = shown[k].fedAt.from;
        }
    }
    ASSERT_TRUE(heard.has_value()) << "the fresh play's first sound was not recorded in time";
    std::printf("the fresh play, on a buffer of %.0f ms (%.0f ms after the hiccup), was first heard %s Play, its "
                "reading moved on %s it; %zu looks held behind the sound before, %zu after; %llu underflows, %zu "
                "held looks within half a second after one not judged\n",
        startedWith * 1000, grownBuffer * 1000, secondsAfter(*heard, shown[from].fedAt.from).c_str(),
        moved ? secondsAfter(*moved, *heard).c_str() : "never", atStart.looks, after.looks,
        static_cast<unsigned long long>(underflowsInPlay), notJudged);
    ASSERT_TRUE(moved.has_value()) << "the fresh play's heard position never moved on";
    EXPECT_EQ(atStart.looks, 0u) << "the reading held while the play's sound went on, up to " << -atStart.worstMs
                                 << " ms behind it as it was read, " << secondsAfter(atStart.worstAt, *heard)
                                 << " the sound was first heard";
    EXPECT_EQ(after.looks, 0u) << "the reading held while the sound went on past it, up to " << -after.worstMs
                               << " ms behind it as it was read, " << secondsAfter(after.worstAt, *moved)
                               << " it moved on";
}

// How a Stop is staged: after the stream was lengthened for the play; on a short stream
// (the play's first render given, the stream not yet lengthened); while it is being
// lengthened; shortly before a loop's Out point (by `beforeOut` as heard, the render gone
// back to the In point: the loop's return is queued); with the server stopped across it;
// or after the stream was lengthened, the writer then held, once its fade is given, for
// longer than the stream holds (as a busy machine holds it): the stream runs dry in the
// silence after the fade, which is no hole heard. Or, the stream lengthened, between two
// runs of the writer (held in its render): `changes` changes of the transport, Stop,
// Play and so on, ending in a Stop (a held key's repeats); or a Play made while the
// writer holds the cut it took of a Stop, which the next Stop then ends.
struct StopCase {
    const char* name;
    unsigned int sinkRate;
    enum class When {
        lengthened,
        onAShortStream,
        whileLengthening,
        beforeALoopsOut,
        withTheServerStopped,
        writerHeldOnceFaded,
        changesWhileTheWriterIsHeld,
        playedWhileTheWriterHoldsItsCut
    } when;
    double beforeOut = 0; // seconds
    unsigned int changes = 0;
};

void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

class EngineStopsOnPrivateServer : public EngineShownOnPrivateServer, public testing::WithParamInterface<StopCase> {
protected:
    EngineStopsOnPrivateServer() : EngineShownOnPrivateServer(GetParam().sinkRate) {}

    turnvale::test::FaultyGraph& faulty() { return dynamic_cast<turnvale::test::FaultyGraph&>(engine->graph()); }
    // Whether the writer came to be held (FaultyGraph) within five seconds.
    bool holdUntilHeld()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!faulty().held() && Clock::now() < deadline) queue.runFor(milliseconds(1));
        return faulty().held();
    }

    // The output's account once it holds a reading of the read index taken after `t`.
    std::optional<OutputAccount> readAfter(Clock::time_point t)
    {
        const auto after = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        std::optional<OutputAccount> account;
        showFor(std::chrono::seconds(2), [&] {
            account = engine->graph().outputAccount();
            return account && account->serverReading && account->serverReading->atNanos > after;
        });
        return account;
    }
    // Where the sink had read by the server's reading, in frames given in all.
    static std::optional<std::uint64_t> readBy(const std::optional<OutputAccount>& account)
    {
        if (!account || !account->serverReading)
            return std::nullopt;
        return account->givenFrames - account->streamGivenFrames + account->serverReading->readFrames;
    }
};

// A Stop ends the play in one fade and then silence, and the next Play goes on from the
// frame after the last one heard, however it is staged (StopCase) and at another output
// rate too. What the output gave is read frame for frame against the play as the engine
// renders it offline: the play's frames whole, then its next frames faded out once (the
// cut's fade where a cut dropped what the stream held, otherwise the render's own
// fade-out), then nothing but silence until the next play, whose first frame is the one
// after the frame faded last, where the clock parked. At another rate the resampler's
// frames are read as the ramp at the time each stands for. Where a cut was made, its
// fade begins no sooner than the short length (less two periods) past where the sink
// stood when the cut was handed over, by the server's reading after it carried back to
// then, and its sound ends no more than the short length, the fade and a period past
// where the sink had read by that reading. Parked nearer a loop's Out than two fades, the
// next play is read frame for frame up to the Out point. After
// a Stop on a lengthened stream, a seek while playing is cut too. The account and what
// the sink heard are judged as ever; the holes the stopped server made are its own.
TEST_P(EngineStopsOnPrivateServer, EndsInOneFadeThenSilenceAndTheNextPlayGoesOnFromTheFrameAfterTheLastHeard)
{
    using When = StopCase::When;
    const StopCase& row = GetParam();
    const double rate = sinkRate_;
    const bool atTheRampsRate = sinkRate_ == kRampRate;
    // The timeline's frames each frame given stands for.
    const double step = static_cast<double>(kRampRate) / rate;
    const Loop selection{RationalTime(1, 1), RationalTime(2, 1)};
    const std::uint64_t passFrames = static_cast<std::uint64_t>(samplesOf(selection.out) - samplesOf(selection.in));
    showFor(std::chrono::seconds(2), [&] { return given.longestWrite() > 0; });
    const std::uint64_t periodFrames = given.longestWrite();
    ASSERT_GT(periodFrames, 0u) << "the output wrote nothing in 2 s before the play";
    const std::uint64_t shortFrames = kBufferCount * periodFrames;
    const auto fadeFrames = static_cast<std::uint64_t>(std::llround(0.02 * rate));

    // The cuts made and the output's latest cut before the Stop, and the length the
    // stream kept.
    std::size_t cuts = 0;
    std::uint64_t cutSerial = 0;
    double playing = 0;
    const auto stop = [&] {
        cuts = given.cuts();
        cutSerial = engine->graph().lastOutputCut().serial;
        playing = engine->graph().outputBufferSeconds();
        pause();
    };
    std::string staged;
    switch (row.when) {
    case When::lengthened:
    case When::withTheServerStopped:
    case When::writerHeldOnceFaded:
    case When::changesWhileTheWriterIsHeld:
    case When::playedWhileTheWriterHoldsItsCut: {
        playHeard(1);
        showFor(std::chrono::seconds(1));
        ASSERT_GT(
            engine->graph().outputBufferSeconds(), (kBufferCount + 0.5) * static_cast<double>(periodFrames) / rate)
            << "the play was not lengthened: there is nothing to cut";
        if (row.when == When::lengthened) {
            stop();
            break;
        }
        if (row.when == When::changesWhileTheWriterIsHeld) {
            faulty().holdAfterSound(1);
            const bool held = holdUntilHeld();
            if (held) {
                stop();
                for (unsigned int k = 1; k < row.changes; ++k) {
                    if (k % 2 == 1) {
                        EXPECT_TRUE(engine->play());
                    } else {
                        engine->pause();
                    }
                }
            }
            faulty().release();
            ASSERT_TRUE(held) << "the play's sound was not rendered within 5 s";
            staged = " (after " + std::to_string(row.changes) + " changes between two runs of the writer)";
            break;
        }
        if (row.when == When::playedWhileTheWriterHoldsItsCut) {
            // The Play's cancel is answered while the writer holds the cut it took, and
            // the writer goes on once it is.
            faulty().holdAtCutTaken();
            stop();
            const bool held = holdUntilHeld();
            const std::uint64_t dryAtPlay = dryRunsSoFar(*engine);
            if (held) {
                EXPECT_TRUE(engine->play());
            }
            faulty().release();
            ASSERT_TRUE(held) << "the writer took no cut of the Stop within 5 s";
            showFor(std::chrono::seconds(3), [&] { return engine->graph().lastOutputCut().serial > cutSerial; });
            showFor(milliseconds(500));
            const std::vector<turnvale::test::GivenStream::Fade> fades = given.fadesKept();
            ASSERT_FALSE(fades.empty()) << "the Stop's cut dropped nothing: the case was not made";
            const std::vector<float> kept = given.kept();
            const auto fadeEnd = given.keptFrom() + fades.back().to;
            Played& stopped = plays.back();
            const turnvale::test::PlayEnding ending = turnvale::test::playEndingOf(kept,
                turnvale::test::FramesPlay(
                    offlineOf(stopped, static_cast<std::int64_t>(fadeEnd - stopped.givenFrom) + kRampRate)),
                static_cast<std::size_t>(stopped.givenFrom), fadeEnd);
            ASSERT_EQ(ending.fault, "") << "the stop whose cut the writer held: " << ending.fault;
            stopped.givenTo = ending.fadeFrom;
            const std::int64_t next = timelineOf(stopped, ending.lastFaded) + 1;
            const turnvale::test::PlayStart start = turnvale::test::playStartOf(
                kept, turnvale::test::FramesPlay(rampFrom(next, kRampRate)), fadeEnd, given.frames());
            ASSERT_EQ(start.fault, "") << "the Play made while the writer held the Stop's cut: " << start.fault;
            ASSERT_EQ(start.first, 0u) << "the Play made while the writer held the Stop's cut began " << start.first
                                       << " frames after the frame after the last heard";
            plays.push_back({RationalTime(next, kRampRate), start.wholeAt, 0, dryAtPlay, std::nullopt, {},
                start.wholeFrom});
            stop();
            staged = " (after a Play made while the writer held the cut of the Stop before)";
            break;
        }
        if (row.when == When::writerHeldOnceFaded) {
            const std::uint64_t toldBefore = shown.back().account ? shown.back().account->underflowNotices : 0;
            faulty().holdAtSilence();
            stop();
            const bool held = holdUntilHeld();
            if (held)
                showFor(milliseconds(300));
            faulty().release();
            ASSERT_TRUE(held) << "the stop's fade was not rendered within 5 s";
            showFor(milliseconds(300));
            const std::optional<OutputAccount> account = engine->graph().outputAccount();
            ASSERT_TRUE(account && account->underflowNotices > toldBefore)
                << "the stream did not run dry while the writer was held: the case was not made";
            break;
        }
        // Every process that answers a client stopped just before the Stop, and let go
        // 1.5 s later, however the test ends.
        struct GoesOn {
            turnvale::test::PrivatePulseServer& server;
            ~GoesOn() { server.resumeAnswering(); }
        } goesOn{server};
        const std::string notStopped = server.stopAnswering();
        ASSERT_TRUE(notStopped.empty()) << "the test could not stop the server: " << notStopped;
        stop();
        showFor(milliseconds(1500));
        break;
    }
    case When::onAShortStream:
    case When::whileLengthening: {
        // The writer is held once the play's first render is made, or half the length it
        // is being lengthened to, and the Stop made meanwhile: the stream as it stood then.
        faulty().holdAfterSound(row.when == When::onAShortStream ? 1 : kPlayingBufferCount / 2 * periodFrames);
        play(RationalTime(1, 1));
        const bool held = holdUntilHeld();
        if (held)
            stop();
        faulty().release();
        ASSERT_TRUE(held) << "the play's sound was not rendered within 5 s";
        break;
    }
    case When::beforeALoopsOut: {
        loop(selection);
        play(selection.in);
        plays.back().loop = selection;
        const std::int64_t shortOfOut = samplesOf(selection.out) - std::llround(row.beforeOut * kRampRate);
        bool stopped = false;
        const auto deadline = Clock::now() + std::chrono::seconds(8);
        while (!stopped && Clock::now() < deadline) {
            queue.runFor(milliseconds(1));
            loopBack();
            engine->advanceHeardClock();
            const std::int64_t heard = samplesOf(engine->currentPosition());
            if (loopsBack > 0 && engine->readsLastPass() && heard >= shortOfOut && heard < samplesOf(selection.out)) {
                stop();
                stopped = true;
                staged = " (heard " + std::to_string((samplesOf(selection.out) - heard) * 1000 / kRampRate)
                    + " ms before the Out point)";
            }
        }
        ASSERT_TRUE(stopped) << "in 8 s of the loop the heard position was never within " << row.beforeOut * 1000
                             << " ms of its Out point with the render gone back to the In point";
        break;
    }
    }

    // The cut, if any: where it stands against the server's readings.
    showFor(std::chrono::seconds(3), [&] { return engine->graph().lastOutputCut().serial > cutSerial; });
    ASSERT_GT(engine->graph().lastOutputCut().serial, cutSerial) << "the output never took up the Stop";
    const std::uint64_t most = shortFrames + fadeFrames + periodFrames;
    const auto cutStands = [&](const char* what, std::size_t cutsBefore) -> std::optional<turnvale::test::GivenStream::Fade> {
        if (given.cuts() <= cutsBefore)
            return std::nullopt;
        const std::vector<turnvale::test::GivenStream::Fade> fades = given.fadesKept();
        if (fades.empty()) {
            ADD_FAILURE() << what << ": the cut is not among the frames the test kept";
            return std::nullopt;
        }
        const std::uint64_t at = given.keptFrom() + fades.back().from;
        const std::uint64_t soundEnds = given.keptFrom() + fades.back().to;
        // Handed over when the tap saw it; read by the server after the test saw it.
        const Clock::time_point made = given.lastCutMadeAt().value_or(Clock::now());
        const std::optional<OutputAccount> after = readAfter(Clock::now());
        if (const std::optional<std::uint64_t> read = readBy(after)) {
            std::printf("%s%s: its sound ended %.1f ms past where the sink had read by the server's reading after it\n",
                what, staged.c_str(), (static_cast<double>(soundEnds) - static_cast<double>(*read)) * 1000.0 / rate);
            // A server that ran dry on its own stood meanwhile: what its sink may yet take at
            // once is kept, and the stop is as late as the server's stand.
            if (after->holesTheServerMade > 0)
                std::printf("%s: the server made %llu holes of its own; the bound is not judged\n", what,
                    static_cast<unsigned long long>(after->holesTheServerMade));
            else
                EXPECT_LE(soundEnds, *read + most)
                    << what << ": its sound goes on " << soundEnds - *read
                    << " frames past where the sink had read after the cut, more than the short length, the fade "
                       "and a period ("
                    << most << ")";
        } else {
            ADD_FAILURE() << what << ": the server told no reading of its read index after the cut";
        }
        // Where the sink stood once the cut was handed over, by the reading after it carried
        // back at the sink's pace to then (a sink that stood meanwhile was further on: the
        // bound errs towards passing), within two periods of its reads.
        if (const std::optional<std::uint64_t> read = readBy(after); read && after->serverReading->playing) {
            const double since = static_cast<double>(after->serverReading->atNanos
                                     - std::chrono::duration_cast<std::chrono::nanoseconds>(made.time_since_epoch()).count())
                * 1e-9 * rate;
            const double sinkThen = static_cast<double>(*read) - std::max(since, 0.0);
            EXPECT_GE(static_cast<double>(at + 2 * periodFrames), sinkThen + static_cast<double>(shortFrames))
                << what << ": its fade begins " << static_cast<double>(at) - sinkThen
                << " frames past where the sink stood once it was made, short of the short length (" << shortFrames
                << "): sound it was playing dropped";
        }
        return fades.back();
    };
    cutStands("the stop", cuts);
    showFor(std::chrono::seconds(3), [&] { return !engine->isSounding(); });
    ASSERT_FALSE(engine->isSounding()) << "the stop's sound was not heard to its end";
    if (row.when == When::lengthened) {
        // Back to the length fresh plays start with: the short one, unless underflows
        // that recurred hold a longer one (a lone hiccup holds none), never more than the
        // play's.
        EXPECT_LE(engine->graph().outputBufferSeconds(), playing + 1e-9) << "the stop lengthened the stream";
        if (engine->graph().outputPaceBreaks() <= 1) {
            EXPECT_NEAR(engine->graph().outputBufferSeconds(), static_cast<double>(shortFrames) / rate, 1e-9)
                << "the stop left the stream longer than the short length: a grain or the next play is heard after it";
        }
    }
    showFor(milliseconds(300));

    // One fade, then silence up to the next play; the clock parked on the frame after the
    // last heard.
    const RationalTime parked = engine->currentPosition();
    const std::uint64_t nextFrom = given.frames();
    const std::uint64_t keptFrom = given.keptFrom();
    ASSERT_EQ(keptFrom, 0u);
    {
        const std::vector<float> kept = given.kept();
        Played& stopped = plays.back();
        if (atTheRampsRate) {
            const turnvale::test::FramesPlay play(
                offlineOf(stopped, static_cast<std::int64_t>(nextFrom - stopped.givenFrom) + kRampRate));
            const turnvale::test::PlayEnding ending =
                turnvale::test::playEndingOf(kept, play, static_cast<std::size_t>(stopped.givenFrom),
                    static_cast<std::size_t>(nextFrom), stopped.loop ? passFrames : 0);
            EXPECT_EQ(ending.fault, "") << "the stop" << staged << ": " << ending.fault;
            stopped.givenTo = ending.fadeFrom;
            if (ending.fault.empty()) {
                const std::int64_t lastHeard = timelineOf(stopped, ending.lastFaded);
                EXPECT_EQ(parkedOff(stopped, parked, lastHeard), 0)
                    << "the stop" << staged << " parked " << samplesOf(parked) - lastHeard - 1
                    << " frames off the frame after the last heard (the timeline's frame " << lastHeard << ")";
            }
        } else {
            // Past the play's fade in, its frames stand for the timeline at full level.
            std::size_t first = static_cast<std::size_t>(stopped.givenFrom);
            while (2 * first < kept.size() && kept[2 * first] == 0.0f) ++first;
            const auto skip = static_cast<std::size_t>(std::ceil(0.05 * rate));
            const ResampledEnding ending = resampledEndingOf(kept, first + skip, static_cast<std::size_t>(nextFrom),
                static_cast<double>(samplesOf(stopped.from)) + static_cast<double>(skip) * step, step);
            EXPECT_EQ(ending.fault, "") << "the stop: " << ending.fault;
            EXPECT_LT(ending.fadeFrom, nextFrom) << "the stop's play never ended before the next";
            stopped.givenTo = ending.fadeFrom;
            if (ending.fault.empty()) {
                EXPECT_NEAR(static_cast<double>(samplesOf(parked)), ending.lastHeard + 1, 2)
                    << "the stop parked " << static_cast<double>(samplesOf(parked)) - ending.lastHeard - 1
                    << " frames off the frame after the last heard";
            }
        }
    }

    // Played again, from where it parked: its first frame is that one, faded in (as a
    // fresh arm, where the play was taken back to the frame after the last heard, or as
    // the render taken up again, where it stopped there), then the play whole.
    const std::size_t stoppedPlay = plays.size() - 1;
    const std::size_t recordedAtReplay = recorder->recordedFrames();
    plays.push_back({parked, nextFrom, 0, dryRunsSoFar(*engine), plays.back().loop});
    ASSERT_TRUE(engine->play());
    showFor(milliseconds(800));
    // Parked nearer a loop's Out point than its fade in and the fade before the Out take,
    // the play to there is never at full level: it is read frame for frame as the engine
    // renders it offline from where it parked.
    const std::int64_t beforeOut = plays.back().loop ? samplesOf(plays.back().loop->out) - samplesOf(parked) : 0;
    if (atTheRampsRate && beforeOut > 0 && beforeOut < static_cast<std::int64_t>(2 * fadeFrames + 16)) {
        const std::vector<float> kept = given.kept();
        const std::vector<float> play = rampPlayedFrom(parked, beforeOut, std::nullopt, plays.back().loop->out);
        auto first = static_cast<std::size_t>(nextFrom);
        while (2 * first + 1 < kept.size() && kept[2 * first] == 0.0f && kept[2 * first + 1] == 0.0f) ++first;
        ASSERT_GE(kept.size(), 2 * first + play.size()) << "the next play was not given to the loop's Out point";
        const auto differs = std::mismatch(play.begin(), play.end(), kept.begin() + static_cast<std::ptrdiff_t>(2 * first));
        EXPECT_EQ(differs.first, play.end())
            << "the next play, " << beforeOut << " frames before the loop's Out point, is not the play from where it parked: "
            << (differs.first - play.begin()) / 2 << " frames into it";
        plays.back().givenFrom = first;
    } else if (atTheRampsRate) {
        const turnvale::test::PlayStart start = turnvale::test::playStartOf(given.kept(),
            turnvale::test::FramesPlay(rampFrom(samplesOf(parked), kRampRate)), static_cast<std::size_t>(nextFrom),
            static_cast<std::size_t>(given.frames()));
        EXPECT_EQ(start.fault, "") << "the next play: " << start.fault;
        EXPECT_EQ(start.first, 0u) << "the next play began " << start.first << " frames after where it parked";
        if (start.fault.empty() && start.first == 0) {
            plays.back().givenFrom = start.wholeAt;
            plays.back().fadedIn = start.wholeFrom;
        }
    } else {
        const std::vector<float> kept = given.kept();
        const std::optional<double> start =
            resampledStartOf(kept, static_cast<std::size_t>(nextFrom), static_cast<double>(samplesOf(parked)), step,
                rampPlayedFrom(parked, 2 * kRampRate / 10), samplesOf(parked));
        ASSERT_TRUE(start.has_value()) << "the next play's start could not be read";
        EXPECT_NEAR(*start, static_cast<double>(samplesOf(parked)), 2)
            << "the next play began " << *start - static_cast<double>(samplesOf(parked))
            << " frames from where it parked";
        std::size_t first = static_cast<std::size_t>(nextFrom);
        while (2 * first < kept.size() && kept[2 * first] == 0.0f) ++first;
        const auto skip = static_cast<std::size_t>(std::ceil(0.05 * rate));
        const ResampledEnding whole = resampledEndingOf(kept, first + skip, kept.size() / 2,
            static_cast<double>(samplesOf(parked)) + static_cast<double>(skip) * step, step);
        EXPECT_EQ(whole.fault, "") << "the next play: " << whole.fault;
    }

    if (row.when == When::lengthened && atTheRampsRate) {
        // A seek while playing, then Play: the old place ends in one fade, the cut's where
        // it dropped what the output held (a stream no longer than the short length and
        // the fade, or late readings, leave nothing to drop), otherwise the render's own
        // fade-out, and the new place follows. The test lets the silence after the fade be
        // given before the play, to tell the two places apart.
        cuts = given.cuts();
        cutSerial = engine->graph().lastOutputCut().serial;
        engine->seek(RationalTime(8, 1));
        const std::uint64_t fadedBy = given.frames() + 2 * periodFrames;
        showFor(std::chrono::seconds(1), [&] {
            return engine->graph().lastOutputCut().serial > cutSerial && given.frames() >= fadedBy;
        });
        ASSERT_GE(given.frames(), fadedBy) << "the output gave nothing after the seek";
        const std::uint64_t seekGiven = given.frames();
        ASSERT_TRUE(engine->play());
        const std::optional<turnvale::test::GivenStream::Fade> seek = cutStands("the seek", cuts);
        std::printf("the seek %s\n", seek ? "cut what the output held" : "cut nothing: the render faded out");
        Played& left = plays.back();
        std::vector<float> frames =
            offlineOf(left, static_cast<std::int64_t>(left.fadedIn + seekGiven - left.givenFrom) + kRampRate);
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(2 * left.fadedIn));
        const turnvale::test::PlayEnding ending = turnvale::test::playEndingOf(given.kept(),
            turnvale::test::FramesPlay(std::move(frames)), static_cast<std::size_t>(left.givenFrom),
            static_cast<std::size_t>(seekGiven));
        EXPECT_EQ(ending.fault, "") << "the place left by the seek: " << ending.fault;
        left.givenTo = ending.fadeFrom;
        plays.push_back({RationalTime(8, 1), seekGiven, 0, dryRunsSoFar(*engine)});
        showFor(std::chrono::seconds(1));
    }
    recorder->stop();
    const std::vector<float> recorded = recorder->finish();
    judgeTheHandOver(recorded,
        row.when == When::withTheServerStopped ? turnvale::test::Stalls::theTestMakesThem
                                               : turnvale::test::Stalls::none);
    if (row.when == When::withTheServerStopped && atTheRampsRate
        && server.kind() == turnvale::test::PrivatePulseServer::Kind::pulseaudio) {
        // A server that stood across the cut played what it had been given meanwhile,
        // whatever the output took it to have played: what the sink played of the stop is
        // what it alone shows. It too ends in one fade, then silence (a hole the server
        // left as it went on, having taken all it held, is its own), and the clock parked
        // on the frame after the last it played. PulseAudio's null sink plays all it held
        // when it goes on; PipeWire's graph loses blocks as it does (the server's, told by
        // the one rule), and what its sink played of the stop is not read.
        const Played& stopped = plays[stoppedPlay];
        const turnvale::test::PlayEnding heard = turnvale::test::playEndingOf(recorded,
            turnvale::test::FramesPlay(
                offlineOf(stopped, static_cast<std::int64_t>(nextFrom - stopped.givenFrom) + kRampRate)),
            0, recordedAtReplay, 0, true);
        EXPECT_EQ(heard.fault, "") << "the stop, as the sink played it: " << heard.fault;
        if (heard.fault.empty()) {
            const std::int64_t lastHeard = timelineOf(stopped, heard.lastFaded);
            EXPECT_EQ(parkedOff(stopped, parked, lastHeard), 0)
                << "the stop parked " << samplesOf(parked) - lastHeard - 1
                << " frames off the frame after the last the sink played (the timeline's frame " << lastHeard << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, EngineStopsOnPrivateServer,
    testing::Values(StopCase{"AfterThePlayWasLengthened", kRampRate, StopCase::When::lengthened},
        StopCase{"OnAnOutputOfAnotherRate", 44100, StopCase::When::lengthened},
        StopCase{"OnAShortStream", kRampRate, StopCase::When::onAShortStream},
        StopCase{"WhileTheStreamIsLengthened", kRampRate, StopCase::When::whileLengthening},
        StopCase{"WithinTheShortLengthOfALoopsOut", kRampRate, StopCase::When::beforeALoopsOut, 0.02},
        StopCase{"BeforeALoopsOutWithItsReturnQueued", kRampRate, StopCase::When::beforeALoopsOut, 0.15},
        StopCase{"WithTheServerStoppedAcrossIt", kRampRate, StopCase::When::withTheServerStopped},
        StopCase{"AndTheWriterHeldOnceItsFadeIsGiven", kRampRate, StopCase::When::writerHeldOnceFaded},
        StopCase{"PlayAndStopAgainBetweenTwoRunsOfTheWriter", kRampRate, StopCase::When::changesWhileTheWriterIsHeld, 0, 3},
        StopCase{"AsTheLastOfFiveChangesBetweenTwoRunsOfTheWriter", kRampRate,
            StopCase::When::changesWhileTheWriterIsHeld, 0, 5},
        StopCase{"AfterAPlayMadeWhileTheWriterHeldTheCutOfTheStopBefore", kRampRate,
            StopCase::When::playedWhileTheWriterHoldsItsCut}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Space pressed again and again, as a held key repeats or a bouncing key presses: the
// transport toggled every 5, 20 and 100 ms for a second each, the last change a Stop,
// and played once more from where it parked. Every change is taken up, however many fall
// between two runs of the writer: what the output gave from the first play on is that
// play heard once, in order (each stop one fade, each play on from the frame after the
// last heard, faded in), and the last play is heard.
TEST_F(EngineShownOnPrivateServer, ATransportToggledFasterThanTheOutputWritesIsHeardOnceInOrder)
{
    play(RationalTime(1, 1));
    showFor(milliseconds(500));
    const std::uint64_t from = plays.back().givenFrom;
    for (const milliseconds every : {milliseconds(5), milliseconds(20), milliseconds(100)}) {
        const auto end = Clock::now() + std::chrono::seconds(1);
        bool on = true;
        while (Clock::now() < end || on) {
            if (on) {
                engine->pause();
            } else {
                ASSERT_TRUE(engine->play());
            }
            on = !on;
            queue.runFor(every);
        }
        showFor(std::chrono::seconds(3), [&] { return !engine->isSounding(); });
        ASSERT_FALSE(engine->isSounding()) << "toggled every " << every.count() << " ms: the last stop was not heard to its end";
        ASSERT_TRUE(engine->play());
        showFor(milliseconds(300));
    }
    engine->pause();
    showFor(std::chrono::seconds(3), [&] { return !engine->isSounding(); });
    showFor(milliseconds(200));
    const std::vector<float> kept = given.kept();
    const std::size_t lastPlay = kept.size() / 2 - static_cast<std::size_t>(kRampRate) / 2;
    const turnvale::test::HeardInOrder heard = turnvale::test::heardOnceInOrderOf(
        kept, turnvale::test::FramesPlay(rampFrom(samplesOf(RationalTime(1, 1)), 20 * kRampRate)),
        static_cast<std::size_t>(from - given.keptFrom()), kept.size() / 2);
    EXPECT_EQ(heard.fault, "");
    EXPECT_GT(heard.heard, static_cast<std::uint64_t>(kRampRate / 2)) << "too little of the play was heard";
    const std::vector<float> tail(kept.begin() + static_cast<std::ptrdiff_t>(2 * lastPlay), kept.end());
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](float v) { return v != 0.0f; }))
        << "the play after the last toggling was not given";
    recorder->stop();
}

// A mute while playing, after the stream was lengthened for the play: what the output
// held past the short length is rendered again with the mute and put in its place, so
// that by the server's own reading of its read index, taken after the cut, the mute is
// heard no more than the short length and a period ahead of the sink; and what the
// output gave is the play unbroken, as the engine renders it offline with the mute made
// at the first frame put back. The server plays it so, as the recording shows.
TEST_F(EngineShownOnPrivateServer, AMuteWhilePlayingIsHeardAfterTheShortLengthAndThePlayGoesOnUnbroken)
{
    playHeard(1);
    showFor(std::chrono::seconds(1));
    const double period = periodSeconds();
    ASSERT_GT(engine->graph().outputBufferSeconds(), (kBufferCount + 0.5) * period)
        << "the play was not lengthened: there is nothing to cut";
    const std::size_t cuts = given.cuts();
    StagedEssences again;
    auto states = TrackMonitorState::makeStates(rampDocument(again));
    ASSERT_EQ(states.size(), 2u);
    states[1].isMuted = true;
    engine->setMonitorStates(states);
    showFor(std::chrono::seconds(2), [&] { return given.cuts() > cuts; });
    ASSERT_GT(given.cuts(), cuts) << "the mute cut nothing of what the output held";
    const auto seen = Clock::now();
    const std::vector<turnvale::test::GivenStream::Fade> fades = given.fadesKept();
    ASSERT_FALSE(fades.empty());
    const turnvale::test::GivenStream::Fade splice = fades.back();
    EXPECT_EQ(splice.from, splice.to) << "the mute's cut faded out what was given";
    std::optional<OutputAccount> account;
    showFor(std::chrono::seconds(2), [&] {
        account = engine->graph().outputAccount();
        return account && account->serverReading
            && account->serverReading->atNanos
            > std::chrono::duration_cast<std::chrono::nanoseconds>(seen.time_since_epoch()).count();
    });
    ASSERT_TRUE(account && account->serverReading) << "the server told no reading of its read index after the cut";
    const std::uint64_t read = account->givenFrames - account->streamGivenFrames + account->serverReading->readFrames;
    const std::uint64_t heardFrom = given.keptFrom() + splice.from;
    const auto most = static_cast<std::uint64_t>(std::llround((kBufferCount + 1) * period * kRampRate));
    std::printf("the mute: heard from %.1f ms past where the sink had read after the cut\n",
        (static_cast<double>(heardFrom) - static_cast<double>(read)) * 1000.0 / kRampRate);
    EXPECT_LE(heardFrom, read + most) << "the mute is heard " << heardFrom - read
                                      << " frames past where the sink had read after the cut, more than the short "
                                         "length and a period ("
                                      << most << ")";
    showFor(std::chrono::seconds(1));
    recorder->stop();
    const std::vector<float> recorded = recorder->finish();
    pause();
    engine->teardown();
    engine->graph().stop();

    // The play as given up to the cut, against the ramp rendered offline from where it
    // began: the frame given last before the cut tells where the mute was made.
    const Played& played = plays.back();
    const std::vector<float> kept = given.kept();
    const turnvale::test::FramesPlay unmuted(rampPlayedFrom(played.from, static_cast<std::int64_t>(heardFrom - played.givenFrom) + kRampRate));
    const std::size_t lastBefore = static_cast<std::size_t>(heardFrom - given.keptFrom() - 1);
    const std::optional<std::uint64_t> frame = unmuted.frameOf(kept.data(), kept.size() / 2, lastBefore, std::nullopt);
    ASSERT_TRUE(frame.has_value()) << "the frame given before the cut is none of the play's";
    const turnvale::test::FramesPlay play(rampPlayedFrom(played.from,
        static_cast<std::int64_t>(given.frames() - played.givenFrom) + kRampRate, static_cast<std::int64_t>(*frame + 1)));
    const EngineCounters::Snapshot counted = engine->counters->snapshot();
    turnvale::test::expectTheHandOverWhole(turnvale::test::settledAccount(engine->graph()), given,
        {{play, static_cast<std::size_t>(played.givenFrom), static_cast<std::size_t>(given.frames()),
            drySpans(counted, played.dryRunsFrom, counted.dryRuns)}},
        true, {{&recorded, &*recorder}}, graphCycles ? &*graphCycles : nullptr, turnvale::test::Stalls::none);
}

// The server's null sink is starved while the engine plays, the rest of the server
// going on: its thread (PipeWire's data loop, which drives its graph) is held off a
// processor for three seconds, then runs a millisecond in every 10 or 20 for a second
// and a half, as on a loaded machine. Whatever the sink does meanwhile, the output
// gives the server the play whole, as the engine renders it offline, and the server
// takes it; what the sink plays is judged by the one rule. On PulseAudio a null sink
// plays all the time it stood as soon as it runs, taking what the stream holds and what
// the writer gives it meanwhile, faster than real time (how much is told), and each
// stretch it finds the stream empty is an underflow the output counts. PipeWire's graph
// loses what it takes in while it catches up, and tells no client of it: what the sink
// lost is told with the server's own counts. Where the server's readings show the sink
// ran ahead of its pace (on PipeWire often with no underflow told), the engine's graph
// tells the engine of it as a pace break, at which the heard position goes to the sound.
TEST_F(EngineShownOnPrivateServer, ASinkCatchingUpOnTimeItStoodIsGivenThePlayWholeAndItsHolesAreCounted)
{
    const cpu_set_t ours = ourProcessors();
    ASSERT_GE(CPU_COUNT(&ours), 2) << "one processor: holding it off would hold the test too";
    const bool onPipeWire = server.kind() == turnvale::test::PrivatePulseServer::Kind::pipewire;
    const std::optional<pid_t> sink = onPipeWire ? dataLoopOf(server.pid()) : threadOf(server.pid(), "null-sink");
    ASSERT_TRUE(sink) << "the server's null sink has no thread of its own";
    playHeard(1);
    // Pace breaks the engine's graph told beyond its underflows: the sink ran ahead.
    const auto ranAhead = [&] { return engine->graph().outputPaceBreaks() - engine->graph().outputUnderflows(); };
    const std::uint64_t ranAheadBefore = ranAhead();
    const std::size_t heldFrom = shown.size();
    for (const auto every : {milliseconds(10), milliseconds(20)}) {
        showFor(milliseconds(700));
        const std::uint64_t before = engine->graph().outputUnderflows();
        const std::uint64_t ranAheadFrom = ranAhead();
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
        const double seconds = std::chrono::duration<double>(last.fedAt.from - first.fedAt.from).count();
        const double rendered = static_cast<double>(last.rendered - first.rendered) / kRampRate;
        const double length = engine->graph().outputBufferSeconds();
        const std::uint64_t underflows = engine->graph().outputUnderflows() - before;
        std::printf("the sink let run 1 ms in %lld after 3 s held off: the %.3f s after rendered %.3f s, on a length "
                    "of %.0f ms; %llu underflow(s), %llu time(s) told ahead of its pace\n",
            static_cast<long long>(every.count()), seconds, rendered, length * 1000,
            static_cast<unsigned long long>(underflows), static_cast<unsigned long long>(ranAhead() - ranAheadFrom));
        if (!onPipeWire) {
            EXPECT_GT(underflows, 0u) << "the time the sink stood was not counted as a hole";
        }
    }
    pause();
    recorder->stop();
    const std::vector<float> recorded = recorder->finish();
    judgeTheHandOver(recorded);
    const turnvale::test::ReadStream heard =
        turnvale::test::readAgainst(recorded, turnvale::test::FramesPlay(given.kept()));
    std::printf("%zu holes heard, %zu frames in all\n", heard.holes, heard.holeFrames);
    EXPECT_GT(heard.holes, 0u) << "the sink played no hole";
    // The times the server's readings, as the output's account showed them, put the sink
    // ahead of its pace, by the test's own reckoning.
    std::vector<turnvale::test::SinkReading> readings;
    for (std::size_t k = heldFrom; k < shown.size(); ++k) {
        const std::optional<OutputAccount>& account = shown[k].account;
        if (!account || !account->serverReading)
            continue;
        const OutputAccount::Reading& reading = *account->serverReading;
        const turnvale::test::SinkReading seen{
            account->streams, reading.readFrames, reading.sinkSeconds, reading.atNanos};
        if (readings.empty() || readings.back().stream != seen.stream || readings.back().atNanos != seen.atNanos)
            readings.push_back(seen);
    }
    const std::size_t readAhead = turnvale::test::timesRanAhead(readings, kRampRate);
    std::printf("the server's readings put the sink ahead of its pace at %zu reading(s) after it stood%s\n", readAhead,
        readAhead > 0 ? "" : ": its pace breaks not judged");
    // A busy machine now and then keeps the sink slower than its pace after the hold, and
    // it never catches up: its pace breaks are judged where its readings showed it ran
    // ahead.
    if (readAhead > 0) {
        EXPECT_GT(ranAhead(), ranAheadBefore)
            << "the server's readings showed the sink ahead of its pace at " << readAhead
            << " reading(s) after it stood, and the engine's graph told no pace break beyond its underflows: the heard "
               "position chases the sound instead of going to it";
    }
}

// The server stops (SIGSTOP) while the engine plays, and stays stopped: stopping the play
// and then closing the document (the engine torn down, its output stopped) each hold
// the main thread less than 100 ms (expectNotHeld), as nothing the server does may hold
// the window.
// The ended stream waits, silent, for the server's answer: once the server goes on it
// tells the stream's write index, for which the test, not the output, waits; what was
// given is then judged as ever.
TEST_F(EngineShownOnPrivateServer, WithTheServerStoppedStoppingThePlayAndClosingTheDocumentNeverHoldTheWindow)
{
    playHeard(1);
    showFor(milliseconds(500));
    const std::string notStopped = server.stopAnswering();
    if (!notStopped.empty()) {
        server.resumeAnswering();
        FAIL() << "the test could not stop the server: " << notStopped;
    }
    showFor(milliseconds(300));
    expectNotHeld("stopping the play", [&] { pause(); });
    showFor(milliseconds(300));
    expectNotHeld("closing the document", [&] { engine->teardown(); });
    const std::optional<OutputAccount> whileStopped = engine->graph().outputAccount();
    showFor(milliseconds(300));
    server.resumeAnswering();
    recorder->stop();
    const std::vector<float> recorded = recorder->finish();
    std::printf("%llu streams then waited for the server's answer\n",
        static_cast<unsigned long long>(whileStopped ? whileStopped->endingStreams : 0));
    ASSERT_TRUE(whileStopped.has_value()) << "the output told no account";
    EXPECT_GT(whileStopped->endingStreams, 0u) << "a stopped server told the write index of the stream ended";
    judgeTheHandOver(recorded);
}

// With every process of the server that answers a client stopped, closing the document,
// opening it again, pressing Play and launching (a fresh engine on a fresh graph, loading
// the document) each hold the main thread less than 100 ms (expectNotHeld): the output
// comes up off the main thread and joins when the server answers. Meanwhile the engine tells the window no
// output is running, and Play leaves the transport as it was; once the server goes on the
// output joins, is told running, and the document plays, judged at the hand-over as ever.
// Should a build wait for the server on the main thread, a thread lets the server go on
// after a few seconds, and the wait is measured rather than hung.
TEST_F(EngineShownOnPrivateServer, WithTheServerStoppedOpeningLaunchingAndPressingPlayNeverHoldTheWindowAndTheDocumentPlaysOnceItGoesOn)
{
    const turnvale::test::WindowOpeningWait windowBound;
    std::vector<RingBufferPlaybackEngine::OutputChange> told;
    engine->onOutputChange = [&](const RingBufferPlaybackEngine::OutputChange& change) { told.push_back(change); };
    showFor(milliseconds(300));
    const std::string notStopped = server.stopAnswering();
    if (!notStopped.empty()) {
        server.resumeAnswering();
        FAIL() << "the test could not stop the server: " << notStopped;
    }
    std::atomic<bool> judged{false};
    std::thread letGo([&] {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!judged.load() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
        server.resumeAnswering();
    });
    const auto held = [&](const char* what, const std::function<void()>& step) {
        expectNotHeld(what, step);
        showFor(milliseconds(100));
    };
    // Opened again, it is staged again: closing let the staging go.
    StagedEssences reopenedStaged;
    const TimelineDocument document = rampDocument(reopenedStaged);
    held("closing the document", [&] { engine->teardown(); });
    bool opened = false;
    held("opening it", [&] {
        opened = engine->load(document, "/ramp.aaf", RationalTime::zero, {}, true, reopenedStaged.cache).ready();
    });
    EXPECT_TRUE(opened) << "the document did not open while the server stood";
    bool played = true;
    held("pressing Play", [&] { played = engine->play(); });
    EXPECT_FALSE(played) << "Play said it played with no output";
    EXPECT_EQ(engine->transport->storage.load(), 0u) << "Play changed the transport with no output";
    {
        // A program of its own: its own staging, and its own record of what it gave.
        StagedEssences launchedStaged;
        const TimelineDocument launchedDocument = rampDocument(launchedStaged);
        turnvale::test::GivenStream launchedGiven{1, static_cast<double>(kRampRate)};
        std::unique_ptr<RingBufferPlaybackEngine> launched;
        bool launchedOpened = false;
        held("launching", [&] {
            launched = std::make_unique<RingBufferPlaybackEngine>(
                turnvale::test::tappedDeviceGraph(queue, launchedGiven), queue);
            launchedOpened =
                launched->load(launchedDocument, "/ramp.aaf", RationalTime::zero, {}, true, launchedStaged.cache).ready();
        });
        EXPECT_TRUE(launchedOpened) << "the document did not open in a program launched while the server stood";
        held("quitting the launched program", [&] { launched.reset(); });
    }
    const bool toldNotRunning = std::any_of(
        told.begin(), told.end(), [](const RingBufferPlaybackEngine::OutputChange& change) { return !change.outputRunning; });
    EXPECT_TRUE(toldNotRunning) << "the window was not told the output was not there";
    judged.store(true);
    letGo.join();
    showFor(std::chrono::seconds(20), [&] { return engine->graph().isRunning(); });
    ASSERT_TRUE(engine->graph().isRunning()) << "the output did not join within 20 s of the server going on";
    EXPECT_TRUE(!told.empty() && told.back().outputRunning) << "the window was not told the output joined";
    playHeard(1);
    showFor(milliseconds(500));
    recorder->stop();
    const std::vector<float> recorded = recorder->finish();
    judgeTheHandOver(recorded);
}

// With every process of the server that answers a client stopped and its connection
// queue full (as the clients that kept asking it fill it in a minute or so; the test
// fills it at once), the server is there and has not answered: its output is coming up,
// never "no output". Closing the document and opening it again opens it, and so does a
// launch (a fresh engine on a fresh graph, its device search asked at the full queue);
// the window is told the output is not running. Each opening waits up to 2 s for the
// output, so that the probes refused at the full queue have answered; what the window
// waits is another test's. Once the server goes on the output joins, is told running,
// and the document plays, judged at the hand-over as ever. Should a build never let the
// server go, a thread lets it go on after 30 s.
TEST_F(EngineShownOnPrivateServer, WithTheServerStoppedAndItsConnectionQueueFullADocumentOpensAndPlaysOnceItGoesOn)
{
    const turnvale::test::OpeningWait probesAnswer(milliseconds(2000));
    std::vector<RingBufferPlaybackEngine::OutputChange> told;
    engine->onOutputChange = [&](const RingBufferPlaybackEngine::OutputChange& change) { told.push_back(change); };
    showFor(milliseconds(300));
    const std::string notStopped = server.stopAnswering();
    if (!notStopped.empty()) {
        server.resumeAnswering();
        FAIL() << "the test could not stop the server: " << notStopped;
    }
    std::optional<turnvale::test::FullConnectionQueue> full(std::in_place, server.server());
    if (!full->whyNot().empty()) {
        server.resumeAnswering();
        FAIL() << "the test could not fill the stopped server's connection queue: " << full->whyNot();
    }
    std::printf("the stopped server's connection queue is full at %zu connections\n", full->queued());
    std::atomic<bool> judged{false};
    std::atomic<bool> wentOn{false};
    std::thread letGo([&] {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!judged.load() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
        wentOn.store(true);
        server.resumeAnswering();
    });
    const auto opens = [](const std::function<RingBufferPlaybackEngine::LoadOutcome()>& load) {
        try {
            const RingBufferPlaybackEngine::LoadOutcome outcome = load();
            return outcome.ready()            ? std::string()
                : outcome.noPlayableContent() ? outcome.noPlayableContent()->message
                                              : std::string("it was not ready");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };
    StagedEssences reopenedStaged;
    const TimelineDocument document = rampDocument(reopenedStaged);
    engine->teardown();
    const std::string reopenRefused =
        opens([&] { return engine->load(document, "/ramp.aaf", RationalTime::zero, {}, true, reopenedStaged.cache); });
    EXPECT_EQ(reopenRefused, "") << "the document did not open again with the server stopped and its queue full";
    EXPECT_TRUE(engine->graph().outputComingUp()) << "the output of a server that has not answered was declined";
    std::string launchRefused;
    bool launchComingUp = false;
    {
        StagedEssences launchedStaged;
        const TimelineDocument launchedDocument = rampDocument(launchedStaged);
        turnvale::test::GivenStream launchedGiven{1, static_cast<double>(kRampRate)};
        auto launched =
            std::make_unique<RingBufferPlaybackEngine>(turnvale::test::tappedDeviceGraph(queue, launchedGiven), queue);
        launchRefused = opens([&] {
            return launched->load(launchedDocument, "/ramp.aaf", RationalTime::zero, {}, true, launchedStaged.cache);
        });
        launchComingUp = launched->graph().outputComingUp();
    }
    EXPECT_EQ(launchRefused, "")
        << "a program launched with the server stopped and its queue full refused the document";
    EXPECT_TRUE(launchComingUp) << "a program launched with the server stopped and its queue full declined its output";
    showFor(milliseconds(500));
    const bool toldNotRunning = std::any_of(told.begin(), told.end(),
        [](const RingBufferPlaybackEngine::OutputChange& change) { return !change.outputRunning; });
    EXPECT_TRUE(toldNotRunning) << "the window was not told the output was not there";
    EXPECT_TRUE(engine->graph().outputComingUp()) << "the output of a server that has not answered was declined";
    const bool wasStopped = !wentOn.load();
    judged.store(true);
    letGo.join();
    full.reset();
    ASSERT_TRUE(wasStopped) << "the server was let go before the test had judged";
    showFor(std::chrono::seconds(20), [&] { return engine->graph().isRunning(); });
    ASSERT_TRUE(engine->graph().isRunning()) << "the output did not join within 20 s of the server going on";
    EXPECT_TRUE(!told.empty() && told.back().outputRunning) << "the window was not told the output joined";
    playHeard(1);
    showFor(milliseconds(500));
    recorder->stop();
    const std::vector<float> recorded = recorder->finish();
    judgeTheHandOver(recorded);
}
