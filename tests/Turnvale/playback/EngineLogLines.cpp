// The engine's lines with the ring log switched on. The switch is read once
// per process, so this program turns it on before anything asks.
#include "Turnvale/playback/MainThreadWatchdog.h"
#include "Turnvale/playback/RingBufferLog.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stop_token>
#include <thread>

using namespace turnvale;
using namespace playbacktest;

namespace {

// Lives as long as the process: the watchdog thread keeps posting to it.
PumpedMainQueue& processQueue()
{
    static auto* queue = new PumpedMainQueue;
    return *queue;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool containsMatch(const std::vector<std::string>& lines, const std::string& pattern)
{
    const std::regex expression(pattern);
    for (const std::string& line : lines)
        if (std::regex_match(line, expression))
            return true;
    return false;
}

} // namespace

TEST(EngineLogLines, LoadSeekPlayPauseAndTheProducer)
{
    ASSERT_TRUE(ringBufferLoggingEnabled());
    StagedEssences staged;
    staged.stageConstant(0, 48000, 48000, 16384);
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 48000, 48000, 0)}), trackOf(1, {clipAt(0, 100, 48000, 0)}, std::nullopt, 2)};
    document.tracks[1].isInitiallyMuted = true;
    document.essences = {essenceAt(0, 48000), essenceAt(1, 44100)};
    PumpedMainQueue& queue = processQueue();
    auto graph = std::make_unique<DirectAudioGraph>();
    RingBufferPlaybackEngine engine(std::move(graph), queue);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.load(document, "/doc.aaf", RationalTime(1, 3), {}, true, staged.cache).ready());
    engine.play();
    // Past the second pass's first chunk: the first pass has been logged.
    queue.runUntil([&] { return engine.rings()[0]->writeIdx.load() > 2 * 5 * 8820; });
    engine.seek(RationalTime(1, 3));
    engine.pause();
    const auto last = engine.butlerTask();
    engine.teardown();
    queue.runUntil([&] { return last->isFinished(); });
    const auto lines = linesOf(testing::internal::GetCapturedStdout());

    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] initially-muted tracks: compiled 1 \(start silent, reachable via the Mute button\))"));
    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] startup tracks=2 clips=2 rate=44100Hz playhead=0\.333s ringCap=220500frames/track \(5\.0s / 5000ms\) butlerChunk=8820frames \(200\.0ms\) maxRenderFrames=16384)"));
    EXPECT_TRUE(containsMatch(lines, "\\[TurnvaleRing\\] multichannel: 1/2 compiled tracks channelCount\u22652; per-track C=\\[1, 2\\]"));
    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] mixed essence rates detected: 44100, 48000 Hz; engine adopts dominant=44100 Hz, non-dominant essences will play pitch-shifted until per-essence SRC ships)"));
    // Whether the initial fill is done before play decides which of the two it is.
    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] play: low prefill ring\[0\]=\d+ frames \(\d+ms < 400ms recommended\); butler stall could cause brief silence \(engine self-heals\))")
                || containsMatch(lines, R"(\[TurnvaleRing\] play: ring\[0\] prefill=\d+ frames \(\d+ms\))"));
    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] butler: initial fill done t\+\d+ms)"));
    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] butler cycle 0 t\+\d+ms: gap=\d+\.\dms group=\d+\.\dms \(2 rings, \d+ chunks; slowest t-?\d+ \d+\.\dms\) check=\d+\.\dms)"));
    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] seek to 0\.333s; butler restarted)"));
    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] counters\[pause\] callbacks=0 .* timelinePos=0\.333s)"));
    EXPECT_TRUE(containsMatch(lines, R"(\[TurnvaleRing\] counters\[teardown\] callbacks=0 .*)"));
    EXPECT_TRUE(mainThreadWatchdogStarted());
}

// Holes the device played are the output's, not the rings': the ring counters stay
// at zero while the engine counts and logs each burst the graph tells it of. A load
// starts the count again, from the holes that come after it.
TEST(EngineLogLines, OutputUnderflowsAreCountedAndLogged)
{
    StagedEssences staged;
    staged.stageConstant(0, 48000, 48000, 16384);
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 48000, 48000, 0)})};
    document.essences = {essenceAt(0, 48000)};
    PumpedMainQueue& queue = processQueue();
    auto owned = std::make_unique<DirectAudioGraph>();
    DirectAudioGraph& graph = *owned;
    graph.underflows = 5; // before this engine: not its holes
    RingBufferPlaybackEngine engine(std::move(owned), queue);
    ASSERT_TRUE(engine.load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());

    testing::internal::CaptureStdout();
    graph.underflow(1, 0.171);
    graph.underflow(2, 0.341);
    graph.underflow(0, 0.341); // a notice with nothing new
    const EngineCounters::Snapshot afterHoles = engine.counters->snapshot();
    const std::string summary = engine.countersSummary("pause");
    ASSERT_TRUE(engine.load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    const std::uint64_t afterLoad = engine.counters->snapshot().outputUnderflows;
    graph.underflow(1, 0.341);
    const std::uint64_t afterReload = engine.counters->snapshot().outputUnderflows;
    const auto last = engine.butlerTask();
    engine.teardown();
    queue.runUntil([&] { return last->isFinished(); });
    const auto lines = linesOf(testing::internal::GetCapturedStdout());

    EXPECT_EQ(afterHoles.outputUnderflows, 3u);
    EXPECT_EQ(afterHoles.underrunCallbacks, 0u);
    EXPECT_EQ(afterLoad, 0u);
    EXPECT_EQ(afterReload, 1u);
    EXPECT_TRUE(containsMatch(
        {summary}, R"(counters\[pause\] .* supersededChunksDropped=0 outputUnderflows=3 timelinePos=0\.000s)"))
        << summary;
    EXPECT_TRUE(containsMatch(lines,
        R"(\[TurnvaleRing\] output underflow: the device played 1 hole\(s\) of silence \(outputUnderflows=1\); output buffer now 171ms)"));
    EXPECT_TRUE(containsMatch(lines,
        R"(\[TurnvaleRing\] output underflow: the device played 2 hole\(s\) of silence \(outputUnderflows=3\); output buffer now 341ms)"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("output underflow") != std::string::npos; }),
        3);
}

TEST(EngineLogLines, TheWatchdogReportsAMainThreadStall)
{
    // The probe's answer arrives `blocked` milliseconds of the test clock
    // after it was posted; only a wait over 40 ms is a stall.
    struct Row {
        double blocked;
        std::optional<std::string> line;
    };
    const std::vector<Row> rows{{100, "[TurnvaleRing] main thread blocked 100ms"},
        {40.6, "[TurnvaleRing] main thread blocked 41ms"}, {39.5, std::nullopt}, {5, std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.blocked);
        PumpedMainQueue queue;
        std::atomic<double> now{2.0};
        std::atomic<int> readings{0};
        WatchdogClock clock;
        // Counted once read: the test moves the clock on after the probe's first reading.
        clock.uptimeSeconds = [&] {
            const double seconds = now.load();
            ++readings;
            return seconds;
        };
        clock.rest = [](std::chrono::microseconds) {};
        testing::internal::CaptureStdout();
        double measured = 0;
        std::jthread watchdog([&] { measured = probeMainThread(queue, clock); });
        // The main thread is busy for the given time after the probe left
        // and before it answers.
        while (readings.load() == 0) std::this_thread::yield();
        now = now.load() + row.blocked / 1000;
        ASSERT_TRUE(queue.runOne());
        watchdog.join();
        EXPECT_NEAR(measured, row.blocked, 1e-6);
        const auto lines = linesOf(testing::internal::GetCapturedStdout());
        if (row.line)
            EXPECT_EQ(lines, std::vector<std::string>{*row.line});
        else
            EXPECT_TRUE(lines.empty());
    }
}

TEST(EngineLogLines, TheWatchdogProbesAgainAfterEachRestUntilStopped)
{
    PumpedMainQueue queue;
    std::atomic<int> rests{0};
    WatchdogClock clock;
    clock.uptimeSeconds = [] { return 1.0; };
    std::stop_source stop;
    clock.rest = [&](std::chrono::microseconds duration) {
        EXPECT_EQ(duration, std::chrono::milliseconds(20));
        if (++rests == 3)
            stop.request_stop();
    };
    std::jthread watchdog([&] { runMainThreadWatchdog(queue, stop.get_token(), clock); });
    for (int probe = 0; probe < 3; ++probe) ASSERT_TRUE(queue.runOne());
    watchdog.join();
    EXPECT_EQ(rests.load(), 3);
    EXPECT_EQ(queue.runPending(), 0u);
}

int main(int argc, char** argv)
{
    ::setenv("TURNVALE_RINGBUF_LOG", "1", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
