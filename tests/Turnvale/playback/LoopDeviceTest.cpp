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
#include <string>
#include <vector>

using namespace turnvale;
using namespace playbacktest;

namespace {

constexpr std::int64_t kLoopRate = 48000;
constexpr std::int64_t kLoopIn = kLoopRate;
constexpr std::int64_t kLoopPassFrames = kLoopRate; // a 1 s selection
constexpr auto kLoopTick = std::chrono::milliseconds(16);
constexpr auto kLoopingFor = std::chrono::seconds(8);

// A signal that is never zero, so that in a recording every zero is silence and a
// frame of it tells where in the selection it is.
TimelineDocument signalDocument(StagedEssences& staged)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(4 * kLoopRate));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::int16_t>(1 + k % 30011);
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

} // namespace

// Every pass of the loop is heard whole from its In point on, each frame once and in
// order: the sink hears the pass's frames with nothing but silence between them (the
// seams, and the server's own holes). A pass whose start the render skipped, while
// its first fill was still on its way, shows as frames missing at its start.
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
        engine->seek(in);
        ASSERT_TRUE(engine->play());
        ++restarts;
    }
    ASSERT_TRUE(ended) << "the last pass was not heard to its end";
    queue.runFor(std::chrono::milliseconds(300));
    const std::uint64_t underflows = engine->graph().outputUnderflows() - underflowsBefore;
    engine->pause();
    engine->teardown();
    queue.runFor(std::chrono::milliseconds(200));
    engine.reset();
    queue.runPending();
    recorder.stop();
    const std::vector<float> recorded = recorder.finish();
    const std::vector<turnvale::test::RecorderLoss> lost = recorder.losses();
    ASSERT_TRUE(lost.empty()) << "the recorder lost " << turnvale::test::describedLosses(lost)
                              << ": what the sink played cannot be told";
    ASSERT_GE(restarts, 5u);

    // The left side of the recording, pass after pass: where each began, and the
    // silence before it.
    std::vector<std::size_t> passStarts;
    std::vector<std::size_t> seams;
    std::size_t expected = 0; // frames of passes heard so far
    std::size_t silence = 0;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
        const float heard = recorded[i];
        if (heard == 0.0f) {
            ++silence;
            continue;
        }
        const std::size_t inPass = expected % pass.size();
        if (inPass == 0) {
            passStarts.push_back(i / 2);
            if (expected > 0)
                seams.push_back(silence);
        }
        silence = 0;
        if (heard != pass[inPass]) {
            const auto at = std::find(pass.begin(), pass.end(), heard);
            ADD_FAILURE() << "pass " << expected / pass.size() << ": recorded frame " << i / 2 << " is the pass's frame "
                          << (at == pass.end() ? std::string("none") : std::to_string(at - pass.begin()))
                          << " where its frame " << inPass << " was due (" << underflows
                          << " underflows told by the server)";
            return;
        }
        ++expected;
    }
    EXPECT_EQ(expected, (restarts + 1) * pass.size()) << "passes heard whole, of " << restarts + 1;
    std::sort(seams.begin(), seams.end());
    if (!seams.empty())
        std::printf("%s: %zu passes; seams of silence %.1f ms (median), %.1f to %.1f ms; %llu underflows\n",
            server.kind() == Kind::pipewire ? "PipeWire" : "PulseAudio", passStarts.size(),
            static_cast<double>(seams[seams.size() / 2]) * 1000 / kLoopRate, static_cast<double>(seams.front()) * 1000 / kLoopRate,
            static_cast<double>(seams.back()) * 1000 / kLoopRate, static_cast<unsigned long long>(underflows));
}
