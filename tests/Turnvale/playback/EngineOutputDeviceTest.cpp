// The engine on the real output (a null sink of the test's own PulseAudio server)
// when the server ends its stream while it plays, as `pacmd kill-sink-input` does.
// What the sink heard is recorded from its monitor. Waits are bounded.
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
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

} // namespace

// The stream is ended while the engine plays: the engine is told, as of any change of
// the output, stops its transport where the sound was heard up to and holds there;
// the next play is heard on the sink from that very frame.
TEST(EngineOutputDevice, AStreamTheServerEndsWhilePlayingParksTheTransportAndTheNextPlayIsHeardFromThere)
{
    turnvale::test::PrivatePulseServer server;
    if (!server.answers())
        GTEST_SKIP() << "a private PulseAudio server could not be started";
    turnvale::test::PulseServerOverride useIt(server.server());
    StagedEssences staged;
    staged.stageRamp(0, kRampRate, 20 * kRampRate);
    PumpedMainQueue queue;
    auto engine = std::make_unique<RingBufferPlaybackEngine>(makeDeviceAudioGraph(queue), queue);
    if (engine->graph().outputFormat().sampleRateHz != kRampRate)
        GTEST_SKIP() << "no output at 48 kHz on the private server";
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
