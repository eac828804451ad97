// A looped selection on the real output (a null sink of the test's own server, of
// the kind the run is against), as the window loops it: re-armed at the In point
// once the engine has rendered the Out point. What the sink heard is recorded from
// its monitor. Waits are bounded; a run that cannot show its case fails.
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// One pass as the engine renders it, its fades in and out included (left side).
// The engine's teardown disposes of its cache: this one has its own.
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
    return left;
}

// What a recording (stereo interleaved) heard of passes of `pass` played one after
// another, from the left side: its frames, in order, once each, with silence between
// them and nothing else. A frame not due where it was heard is a loss when it is one
// due a little later (a pass's frames are all different), else a fault: a changed
// frame, or one heard again.
struct HeardPasses {
    std::string fault;
    std::string losses;     // "N frames at pass P's frame F, "...
    std::size_t frames = 0; // of the passes, heard or lost
    // Before each pass after the first: the silence heard, none where frames were lost.
    std::vector<std::optional<std::size_t>> seams;
};

HeardPasses heardPasses(const std::vector<float>& recorded, const std::vector<float>& pass)
{
    constexpr std::size_t kLongestLoss = 12000;
    HeardPasses heard;
    const std::size_t length = pass.size();
    std::size_t silence = 0;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
        const float value = recorded[i];
        if (value == 0.0f) {
            ++silence;
            continue;
        }
        std::size_t skipped = 0;
        while (skipped <= kLongestLoss && pass[(heard.frames + skipped) % length] != value) ++skipped;
        if (skipped > kLongestLoss) {
            heard.fault = "recorded frame " + std::to_string(i / 2) + " is none of the frames due from pass "
                + std::to_string(heard.frames / length) + "'s frame " + std::to_string(heard.frames % length) + " on";
            return heard;
        }
        if (skipped > 0)
            heard.losses += std::to_string(skipped) + " frames at pass " + std::to_string(heard.frames / length)
                + "'s frame " + std::to_string(heard.frames % length) + ", ";
        for (std::size_t k = heard.frames + 1; k <= heard.frames + skipped; ++k)
            if (k % length == 0)
                heard.seams.push_back(std::nullopt);
        heard.frames += skipped;
        if (heard.frames > 0 && heard.frames % length == 0 && skipped == 0)
            heard.seams.push_back(silence);
        silence = 0;
        ++heard.frames;
    }
    return heard;
}

} // namespace

// Every pass of the loop is heard whole from its In point on, each frame once and in
// order: the sink hears the pass's frames with nothing but silence between them (the
// seams, and the server's own holes). Every other restart's first fill is held up: a
// pass whose start the render skipped while its first fill was on its way would show
// as frames missing at its start. The seams of the others are printed.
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
    ASSERT_EQ(pass.size(), static_cast<std::size_t>(kLoopPassFrames));
    ASSERT_TRUE(std::find(pass.begin(), pass.end(), 0.0f) == pass.end());

    PumpedMainQueue queue;
    auto engine = std::make_unique<RingBufferPlaybackEngine>(makeDeviceAudioGraph(queue), queue);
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
    engine->teardown();
    queue.runFor(std::chrono::milliseconds(200));
    engine.reset();
    queue.runPending();
    recorder.stop();
    const std::vector<float> recorded = recorder.finish();
    const std::vector<turnvale::test::RecorderLoss> recorderLost = recorder.losses();
    ASSERT_GE(restarts, 5u);

    const HeardPasses heard = heardPasses(recorded, pass);
    const std::string account = std::to_string(underflows) + " underflows told by the server; the rings ran dry in "
        + std::to_string(counted.underrunCallbacks) + " renders";
    ASSERT_TRUE(heard.fault.empty()) << heard.fault << " (" << account << ")";
    // A null sink of PulseAudio never rewinds and drops nothing it took; PipeWire's
    // graph drops what a node gave late, which it counts, not the stream; a recorder
    // kept late may skip what it had no room for. A changed or repeated frame is
    // never theirs.
    if (server.kind() == Kind::pulseaudio && recorderLost.empty())
        EXPECT_TRUE(heard.losses.empty()) << "frames lost: " << heard.losses << " (" << account << ")";
    else if (!heard.losses.empty())
        std::printf("frames not heard, %s: %s(%s; the recorder lost %s)\n",
            server.kind() == Kind::pipewire ? "the graph's or the recorder's" : "the recorder's", heard.losses.c_str(),
            account.c_str(), recorderLost.empty() ? "nothing" : turnvale::test::describedLosses(recorderLost).c_str());
    EXPECT_EQ(heard.frames, (restarts + 1) * pass.size()) << "of " << restarts + 1 << " passes";
    std::vector<double> seams;
    for (std::size_t k = 0; k < heard.seams.size() && k < heldRestarts.size(); ++k)
        if (heard.seams[k] && !heldRestarts[k])
            seams.push_back(static_cast<double>(*heard.seams[k]) * 1000 / kLoopRate);
    std::sort(seams.begin(), seams.end());
    if (!seams.empty())
        std::printf("%s: %zu passes; the seams of the restarts not held: %.1f ms (median), %.1f to %.1f ms (%s)\n",
            server.kind() == Kind::pipewire ? "PipeWire" : "PulseAudio", restarts + 1, seams[seams.size() / 2],
            seams.front(), seams.back(), account.c_str());
}
