// A looped selection on the real output (a null sink of the test's own server, of
// the kind the run is against), as the window loops it: re-armed at the In point
// once the engine has rendered the Out point. What the output gave the server is held
// against the passes as the engine renders them offline, and what the sink heard is
// recorded from its monitor. Waits are bounded; a run that cannot show its case fails.
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/FreshPlayLength.h"
#include "Turnvale/platform/audio/OutputTestSeam.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "tests/Turnvale/platform/audio/DeviceHandOver.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/playback/EngineDryRuns.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace turnvale;
using namespace playbacktest;

namespace {

constexpr std::int64_t kLoopRate = 48000;
constexpr std::int64_t kLoopIn = kLoopRate;
// Half a second: a pass's frames all differ.
constexpr std::int64_t kLoopPassFrames = kLoopRate / 2;
constexpr auto kLoopTick = std::chrono::milliseconds(16);
constexpr auto kLoopingFor = std::chrono::seconds(8);
// How long every other restart's first fill is held up, as a busy machine holds the
// producer: several of the output's periods.
constexpr auto kHeldFill = std::chrono::milliseconds(40);

// A signal that is never zero, so that in a recording every zero is silence and a
// frame of it tells where in the selection it is.
TimelineDocument signalDocument(StagedEssences& staged)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(4 * kLoopRate));
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::int16_t>(1 + k % 30011);
    staged.stage(0, kLoopRate, 1, samples);
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 4 * kLoopRate, kLoopRate, 0)}, "Signal")};
    document.essences = {essenceAt(0, kLoopRate)};
    return document;
}

// One pass as the engine renders it, its fades in and out included (stereo,
// interleaved). The engine's teardown disposes of its cache: this one has its own.
std::vector<float> renderedPass()
{
    StagedEssences staged;
    const TimelineDocument document = signalDocument(staged);
    EngineHarness h;
    EXPECT_TRUE(h->load(document, "/loop.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    h->setPlaybackEnd(RationalTime(kLoopIn + kLoopPassFrames, kLoopRate));
    h->seek(RationalTime(kLoopIn, kLoopRate));
    EXPECT_TRUE(h.fillAhead(kLoopPassFrames));
    h->play();
    std::vector<float> left, right;
    h.pull(kLoopPassFrames, 512, left, right);
    std::vector<float> interleaved;
    for (std::size_t k = 0; k < left.size(); ++k) {
        interleaved.push_back(left[k]);
        interleaved.push_back(right[k]);
    }
    return interleaved;
}

// The passes played one after another: what the loop is to give.
std::vector<float> passes(const std::vector<float>& pass, std::size_t count)
{
    std::vector<float> all;
    for (std::size_t k = 0; k < count; ++k) all.insert(all.end(), pass.begin(), pass.end());
    return all;
}

// The silence before each pass after the first, in what a stream read against the
// passes holds (none where frames were lost there); and the silence elsewhere, which
// no seam explains.
struct Seams {
    std::vector<std::optional<std::size_t>> before;
    std::string elsewhere;
};

Seams seamsIn(const turnvale::test::ReadStream& read, std::uint64_t passFrames)
{
    using turnvale::test::PlayBreak;
    Seams seams;
    for (const PlayBreak& at : read.breaks) {
        const bool atASeam = (at.after + 1) % passFrames == 0;
        if (at.kind == PlayBreak::Kind::hole && atASeam)
            seams.before.push_back(at.silentBefore);
        else if (at.kind == PlayBreak::Kind::lost && (at.after + 1) / passFrames != (at.after + at.frames) / passFrames)
            seams.before.push_back(std::nullopt);
        else if (at.kind == PlayBreak::Kind::hole)
            seams.elsewhere += " " + std::to_string(at.silentBefore) + " frames after the pass's frame "
                + std::to_string(at.after % passFrames) + ";";
    }
    return seams;
}

} // namespace

// Every pass of the loop is heard whole from its In point on, each frame once and in
// order: the sink hears the pass's frames with nothing but silence between them (the
// seams, and the server's own holes). Every other restart's first fill is held up: a
// pass whose start the render skipped while its first fill was on its way would show
// as frames missing at its start. The seams of the others are printed. Where the
// engine's rings ran dry (a starved producer), its count, taken to the pass it fell
// in, tells the frames it did not make whole: the play fails as starved, not as a
// break of the hand-over.
TEST(LoopDevice, EveryPassIsHeardWholeFromTheInPoint)
{
    using Kind = turnvale::test::PrivatePulseServer::Kind;
    turnvale::test::PrivatePulseServer server(
        turnvale::test::PrivatePulseServer::Start::now, turnvale::test::PrivatePulseServer::defaultKind());
    ASSERT_TRUE(server.answers()) << "a private sound server could not be started";
    turnvale::test::PulseServerOverride useIt(server.server());
    StagedEssences staged;
    const TimelineDocument document = signalDocument(staged);
    const std::vector<float> pass = renderedPass();
    ASSERT_EQ(pass.size(), static_cast<std::size_t>(2 * kLoopPassFrames));
    ASSERT_TRUE(std::find(pass.begin(), pass.end(), 0.0f) == pass.end());

    PumpedMainQueue queue;
    turnvale::test::GivenStream given(60, static_cast<double>(kLoopRate));
    auto engine = std::make_unique<RingBufferPlaybackEngine>(turnvale::test::tappedDeviceGraph(queue, given), queue);
    ASSERT_EQ(engine->graph().outputFormat().sampleRateHz, kLoopRate) << "no output at 48 kHz on the private server";
    ASSERT_TRUE(engine->load(document, "/loop.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    const RationalTime in(kLoopIn, kLoopRate);
    engine->setPlaybackEnd(RationalTime(kLoopIn + kLoopPassFrames, kLoopRate));
    engine->seek(in);
    queue.runFor(std::chrono::milliseconds(300));

    turnvale::test::MonitorRecorder recorder(
        60, kLoopRate, turnvale::test::PrivatePulseServer::sinkName, server.server());
    const auto recordingDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!recorder.isRecording() && std::chrono::steady_clock::now() < recordingDeadline)
        queue.runFor(std::chrono::milliseconds(20));
    ASSERT_TRUE(recorder.isRecording()) << "the sink's monitor recorded nothing";

    // The window's display frame: the heard clock moved on, then the end's check.
    // The loop goes back for kLoopingFor; then its last pass plays out to the Out point.
    const std::uint64_t underflowsBefore = engine->graph().outputUnderflows();
    const std::uint64_t givenAtPlay = given.frames();
    // Each pass re-arms the clock: the engine counts its dry runs in the pass's frames.
    std::vector<turnvale::test::ClockArm> arms = {{0, turnvale::test::dryRunsSoFar(*engine)}};
    ASSERT_TRUE(engine->play());
    const auto started = std::chrono::steady_clock::now();
    std::size_t restarts = 0;
    std::vector<bool> heldRestarts;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - started < kLoopingFor + std::chrono::seconds(10)) {
        queue.runFor(kLoopTick);
        engine->advanceHeardClock();
        if (engine->playbackEndReach() == RingBufferPlaybackEngine::EndReach::none)
            continue;
        if (std::chrono::steady_clock::now() - started >= kLoopingFor) {
            ended = engine->playbackEndReach() == RingBufferPlaybackEngine::EndReach::heard;
            continue;
        }
        const bool held = restarts % 2 == 1;
        arms.push_back(
            {(restarts + 1) * static_cast<std::uint64_t>(kLoopPassFrames), turnvale::test::dryRunsSoFar(*engine)});
        {
            // The producer's reads wait while this is held.
            std::unique_lock reading(engine->bookkeeping().cachedReader->stateLock, std::defer_lock);
            if (held)
                reading.lock();
            engine->seek(in);
            ASSERT_TRUE(engine->play());
            if (held)
                std::this_thread::sleep_for(kHeldFill);
        }
        heldRestarts.push_back(held);
        ++restarts;
    }
    ASSERT_TRUE(ended) << "the last pass was not heard to its end";
    queue.runFor(std::chrono::milliseconds(300));
    const std::uint64_t underflows = engine->graph().outputUnderflows() - underflowsBefore;
    const EngineCounters::Snapshot counted = engine->counters->snapshot();
    engine->pause();
    recorder.stop();
    const std::vector<float> recorded = recorder.finish();
    engine->teardown();
    engine->graph().stop();
    ASSERT_GE(restarts, 5u);

    // Every pass given whole, from its In point, in order, once, with only silence
    // between passes; what the sink heard of them is judged by the one rule.
    const turnvale::test::FramesPlay loop(passes(pass, restarts + 1));
    const std::vector<turnvale::test::DrySpan> dry = turnvale::test::drySpansOfArms(counted, arms, kLoopRate);
    turnvale::test::expectTheHandOverWhole(turnvale::test::settledAccount(engine->graph()), given,
        {{loop, static_cast<std::size_t>(givenAtPlay), std::numeric_limits<std::size_t>::max(), dry}}, false,
        {{&recorded, &recorder}});
    const turnvale::test::ReadStream gave = turnvale::test::readAgainst(
        given.kept(), loop, givenAtPlay, std::numeric_limits<std::size_t>::max(), dry);
    const std::string account = std::to_string(underflows) + " underflows told by the server; the rings ran dry "
        + std::to_string(counted.dryRuns) + " times, in " + std::to_string(counted.underrunCallbacks) + " renders";
    EXPECT_EQ(gave.last.value_or(0) + 1, loop.size()) << "of " << restarts + 1 << " passes (" << account << ")";
    EXPECT_EQ(seamsIn(gave, kLoopPassFrames).elsewhere, "") << "silence given within a pass (" << account << ")";

    const Seams heard = seamsIn(turnvale::test::readAgainst(recorded, loop), kLoopPassFrames);
    std::vector<double> seams;
    for (std::size_t k = 0; k < heard.before.size() && k < heldRestarts.size(); ++k)
        if (heard.before[k] && !heldRestarts[k])
            seams.push_back(static_cast<double>(*heard.before[k]) * 1000 / kLoopRate);
    std::sort(seams.begin(), seams.end());
    if (!seams.empty())
        std::printf("%s: %zu passes; the seams of the restarts not held: %.1f ms (median), %.1f to %.1f ms (%s)\n",
            server.kind() == Kind::pipewire ? "PipeWire" : "PulseAudio", restarts + 1, seams[seams.size() / 2],
            seams.front(), seams.back(), account.c_str());
    engine.reset();
    queue.runPending();
}

namespace {

// Every block handed to the server, when (the steady clock, once handed over) and how
// many frames had been given then, beside the tap that keeps the frames; and where
// the last sound given ended. Room is kept from the start: the tap runs on the output's
// writer.
class TimedGiven {
public:
    explicit TimedGiven(turnvale::test::GivenStream& given) : given_(given) { writes_.reserve(1 << 16); }

    static void tap(void* context, std::uint64_t replacedFrames, const float* interleaved, std::size_t samples)
    {
        auto& self = *static_cast<TimedGiven*>(context);
        turnvale::test::GivenStream::tap(&self.given_, replacedFrames, interleaved, samples);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const std::uint64_t frames = self.given_.frames();
        std::size_t sounding = samples / 2;
        while (sounding > 0 && interleaved[2 * sounding - 2] == 0.0f && interleaved[2 * sounding - 1] == 0.0f)
            --sounding;
        std::lock_guard guard(self.mutex_);
        if (sounding > 0)
            self.soundEnd_ = frames - samples / 2 + sounding;
        if (self.writes_.size() < self.writes_.capacity())
            self.writes_.push_back({std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), frames});
    }

    // When the write that gave `frame` was handed over; none if it was not kept.
    std::optional<std::int64_t> givenAt(std::uint64_t frame) const
    {
        std::lock_guard guard(mutex_);
        const auto it = std::find_if(writes_.begin(), writes_.end(), [&](const auto& w) { return w.second > frame; });
        return it == writes_.end() ? std::nullopt : std::optional<std::int64_t>(it->first);
    }
    // The frames given by `nanos`.
    std::uint64_t givenBy(std::int64_t nanos) const
    {
        std::lock_guard guard(mutex_);
        const auto it = std::find_if(writes_.begin(), writes_.end(), [&](const auto& w) { return w.first > nanos; });
        return it == writes_.begin() ? 0 : std::prev(it)->second;
    }
    std::uint64_t soundEnd() const
    {
        std::lock_guard guard(mutex_);
        return soundEnd_;
    }

private:
    turnvale::test::GivenStream& given_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> writes_;
    std::uint64_t soundEnd_ = 0;
};

struct StreamReading {
    OutputAccount::Reading reading;
    std::uint64_t streamFrom = 0;
    std::uint64_t stream = 0;
};

void keepReading(const AudioGraph& graph, std::vector<StreamReading>& readings)
{
    const std::optional<OutputAccount> account = graph.outputAccount();
    if (!account || !account->serverReading || account->givenFrames < account->streamGivenFrames)
        return;
    if (!readings.empty() && readings.back().reading.atNanos == account->serverReading->atNanos
        && readings.back().stream == account->streams)
        return;
    readings.push_back({*account->serverReading, account->givenFrames - account->streamGivenFrames, account->streams});
}

} // namespace

// A Play resumed shortly before the Out point, the stream short after the stop before
// it: the play's first sound lengthens the stream, with sound only, and the render
// passes the Out point at once. The window then goes back as ever, at once or late (its
// thread held up until the output has given more silence than the short length); the
// return's seam is the silence given between the Out point and the In point's first
// frame. Silence goes out only as the server asks for it, within the short length: by
// each reading of the server's while the output gave that silence, and by its first
// reading after the return's first frame was handed over, the silence given ahead of
// the sink (and of the pass's end) is at most the short length and the server's rounding
// of what it asks for. Silence filled ahead with the sound to the longer length stands
// there instead. Where the pass's end alone fills the stream to the longer length, or
// the play starts on a length held after underflows, the server asks for that much
// silence, and only that is held to; a stream that ran dry meanwhile may have grown to
// the longest. Each row's seam, and the silence ahead by the readings, is printed.
TEST(LoopDevice, TheReturnAfterAPlayResumedJustBeforeTheOutPointIsNoLongerThanTheSinkPlayedMeanwhile)
{
    turnvale::test::PrivatePulseServer server(
        turnvale::test::PrivatePulseServer::Start::now, turnvale::test::PrivatePulseServer::defaultKind());
    ASSERT_TRUE(server.answers()) << "a private sound server could not be started";
    turnvale::test::PulseServerOverride useIt(server.server());
    StagedEssences staged;
    const TimelineDocument document = signalDocument(staged);
    const std::vector<float> pass = renderedPass();
    ASSERT_EQ(pass.size(), static_cast<std::size_t>(2 * kLoopPassFrames));

    PumpedMainQueue queue;
    turnvale::test::GivenStream given(60, static_cast<double>(kLoopRate));
    TimedGiven timed(given);
    std::unique_ptr<AudioGraph> graph = turnvale::test::tappedDeviceGraph(queue, given);
    OutputTestSeam::setWriteTap(*graph, &TimedGiven::tap, &timed);
    auto engine = std::make_unique<RingBufferPlaybackEngine>(std::move(graph), queue);
    ASSERT_EQ(engine->graph().outputFormat().sampleRateHz, kLoopRate) << "no output at 48 kHz on the private server";
    ASSERT_TRUE(engine->load(document, "/loop.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    const RationalTime in(kLoopIn, kLoopRate);
    engine->setPlaybackEnd(RationalTime(kLoopIn + kLoopPassFrames, kLoopRate));
    engine->seek(in);
    std::vector<StreamReading> readings;
    const auto runUntil = [&](std::chrono::milliseconds most, const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + most;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            queue.runFor(std::chrono::milliseconds(1));
            keepReading(engine->graph(), readings);
        }
        return done();
    };
    ASSERT_TRUE(runUntil(std::chrono::seconds(2), [&] { return given.longestWrite() > 0; }))
        << "the output wrote nothing in 2 s";
    const std::uint64_t periodFrames = given.longestWrite();
    const auto frameAt = [](const std::vector<float>& samples, std::size_t frame) {
        return samples[2 * frame] != 0.0f || samples[2 * frame + 1] != 0.0f;
    };

    std::string table;
    std::size_t judged = 0;
    struct Row {
        int offsetMs = 0;
        bool late = false;
    };
    for (const Row& row : {Row{20}, Row{50}, Row{100}, Row{150}, Row{20, true}, Row{50, true}, Row{100, true}}) {
        SCOPED_TRACE(std::to_string(row.offsetMs) + " ms before the Out point" + (row.late ? ", returned late" : ""));
        // Stopped (the stop cuts the stream back to its short length), and quiet.
        engine->pause();
        engine->seek(RationalTime(kLoopIn + kLoopPassFrames - row.offsetMs * kLoopRate / 1000, kLoopRate));
        queue.runFor(std::chrono::milliseconds(400));
        // The length the play starts on: the short one, or one held after underflows.
        const auto startsOn = static_cast<unsigned int>(
            std::lround(engine->graph().outputBufferSeconds() * kLoopRate / static_cast<double>(periodFrames)));
        const std::uint64_t underflowsBefore = engine->graph().outputUnderflows();
        const std::uint64_t from = given.frames();
        ASSERT_TRUE(engine->play());
        ASSERT_TRUE(runUntil(std::chrono::seconds(5), [&] {
            return engine->playbackEndReach() != RingBufferPlaybackEngine::EndReach::none;
        })) << "the render did not reach the Out point in 5 s";
        if (row.late) {
            ASSERT_TRUE(runUntil(std::chrono::seconds(2), [&] {
                return given.frames() >= timed.soundEnd() + (kBufferCount + 2) * periodFrames;
            })) << "the output gave no more silence than the short length in 2 s";
        }
        // The window's return.
        engine->seek(in);
        ASSERT_TRUE(engine->play());
        const std::uint64_t enough = periodFrames * (kMaxBufferCount + 4) + static_cast<std::uint64_t>(kLoopRate / 2);
        ASSERT_TRUE(runUntil(std::chrono::seconds(10), [&] { return given.frames() > from + enough; }))
            << "the output gave too little in 10 s";
        engine->pause();

        const std::vector<float> kept = given.kept();
        ASSERT_FALSE(given.overran());
        const std::size_t first = static_cast<std::size_t>(from - given.keptFrom());
        const std::size_t frames = kept.size() / 2;
        std::size_t sound = first;
        while (sound < frames && !frameAt(kept, sound)) ++sound;
        std::size_t out = sound;
        while (out < frames && frameAt(kept, out)) ++out;
        std::size_t back = out;
        while (back < frames && !frameAt(kept, back)) ++back;
        ASSERT_LT(back, frames) << "the return's pass was not given";
        EXPECT_TRUE(kept[2 * back] == pass[0] && kept[2 * back + 1] == pass[1])
            << "the return did not start on the In point's first frame";
        const std::uint64_t outAt = given.keptFrom() + out;
        const std::uint64_t backAt = given.keptFrom() + back;
        const std::optional<std::int64_t> outGiven = timed.givenAt(outAt);
        const std::optional<std::int64_t> handedOver = timed.givenAt(backAt);
        ASSERT_TRUE(outGiven && handedOver) << "the test kept too few of the writes";

        // The pass's end given at once fills the stream to the longer length only where
        // it is that long itself, less the render that holds the Out point.
        const std::uint64_t endGiven = out - sound;
        const bool ranDry = engine->graph().outputUnderflows() != underflowsBefore;
        const unsigned int asked = ranDry ? kMaxBufferCount
            : endGiven + 2 * periodFrames >= kPlayingBufferCount * periodFrames
            ? std::max(startsOn, kPlayingBufferCount)
            : std::max(startsOn, kBufferCount);
        const std::uint64_t most = (asked + 1) * periodFrames;
        // The silence given ahead of the sink by a reading, of the stream the Out point
        // went to, and of the pass's end: what the sink had not read of it then.
        const auto aheadBy = [&](const StreamReading& r, std::uint64_t givenThen) {
            const std::uint64_t read = r.streamFrom + r.reading.readFrames;
            return givenThen - std::min(givenThen, std::max(read, outAt));
        };
        // The most by any reading, and how long after the Out point was given it was taken.
        std::optional<std::pair<std::uint64_t, std::int64_t>> mostAhead;
        for (const StreamReading& r : readings)
            if (r.reading.atNanos >= *outGiven && r.reading.atNanos < *handedOver && r.streamFrom <= outAt) {
                const std::uint64_t ahead = aheadBy(r, timed.givenBy(r.reading.atNanos));
                if (!mostAhead || ahead > mostAhead->first)
                    mostAhead = std::pair{ahead, r.reading.atNanos - *outGiven};
            }
        if (mostAhead) {
            judged += ranDry ? 0 : 1;
            EXPECT_LE(mostAhead->first, most)
                << "while it gave the silence after the Out point, the output gave "
                << mostAhead->first * 1000 / kLoopRate << " ms of it ahead of the sink by the server's reading "
                << mostAhead->second / 1'000'000 << " ms after the Out point was given, " << endGiven * 1000 / kLoopRate
                << " ms of the pass's end given at once; at most " << most * 1000 / kLoopRate << " ms";
        }
        const auto after = std::find_if(readings.begin(), readings.end(),
            [&](const StreamReading& r) { return r.reading.atNanos >= *handedOver && r.streamFrom <= outAt; });
        // A return that came so late that it started a new stream drops the silence
        // queued: the window's lateness, not the output's; nothing to judge there.
        std::uint64_t aheadOfReturn = 0;
        if (after != readings.end()) {
            judged += ranDry ? 0 : 1;
            const std::uint64_t ahead = aheadBy(*after, backAt);
            aheadOfReturn = ahead;
            EXPECT_LE(ahead, most) << "the return's first frame was handed over with " << ahead * 1000 / kLoopRate
                                   << " ms of silence ahead of it by the server's reading "
                                   << (after->reading.atNanos - *handedOver) / 1'000'000 << " ms after, "
                                   << endGiven * 1000 / kLoopRate << " ms of the pass's end given at once; at most "
                                   << most * 1000 / kLoopRate << " ms";
        }
        char text[240];
        std::snprintf(text, sizeof text,
            " %d ms%s: seam %.1f ms, ahead %.1f ms (%.1f by a reading before; at most %.1f%s);", row.offsetMs,
            row.late ? " late" : "", static_cast<double>(back - out) * 1000 / kLoopRate,
            static_cast<double>(aheadOfReturn) * 1000 / kLoopRate,
            static_cast<double>(mostAhead ? mostAhead->first : 0) * 1000 / kLoopRate,
            static_cast<double>(most) * 1000 / kLoopRate, ranDry ? ", the stream ran dry" : "");
        table += text;
    }
    EXPECT_GT(judged, 0u) << "no reading of the server's fell while the output gave silence or after a return to "
                             "the same stream: no row could show its case";
    std::printf("%s: the return after a play resumed before the Out point:%s\n",
        server.kind() == turnvale::test::PrivatePulseServer::Kind::pipewire ? "PipeWire" : "PulseAudio", table.c_str());
    engine->teardown();
    engine->graph().stop();
    engine.reset();
    queue.runPending();
}
