// The whole chain on the real output: the fixture session is parsed, mapped and
// staged, loaded into the engine on the device graph, played to PulseAudio's
// default sink (a null sink started when no server runs), and the sink's
// monitor is recorded with parec. Waits are bounded; tolerances allow a loaded
// machine.
#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/staging/EssenceCacheExtractor.h"
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "tests/Turnvale/platform/audio/AudioTestSignals.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace turnvale;
using namespace playbacktest;
namespace fs = std::filesystem;

namespace {

using testsupport::RunResult;
using testsupport::runProgram;

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

const std::string script = std::string(TURNVALE_SOURCE_DIR) + "/scripts/pulse-null-sink";

// Start and end (in frames) of the stretches where the 10 ms peak exceeds `threshold`.
std::vector<std::pair<std::size_t, std::size_t>> loudStretches(const std::vector<float>& samples, double rate, float threshold)
{
    const auto window = static_cast<std::size_t>(rate / 100);
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    bool loud = false;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        float peak = 0;
        for (std::size_t i = start; i < start + window; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        if (peak > threshold && !loud)
            stretches.push_back({start, start + window});
        if (peak > threshold)
            stretches.back().second = start + window;
        loud = peak > threshold;
    }
    return stretches;
}

} // namespace

class PlaybackDevice : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (runProgram({"timeout", "5", "pactl", "info"}).exitCode != 0) {
            startedServer_ = runProgram({script, "start"}).exitCode == 0;
            if (!startedServer_)
                skipReason_ = "PulseAudio could not be started (scripts/pulse-null-sink start failed)";
        }
        if (skipReason_.empty()) {
            sink_ = trimmed(runProgram({"timeout", "5", "pactl", "get-default-sink"}).output);
            if (!std::regex_match(sink_, std::regex("[A-Za-z0-9_.:-]+")))
                skipReason_ = "PulseAudio has no usable default sink";
        }
    }
    static void TearDownTestSuite()
    {
        if (startedServer_)
            runProgram({script, "stop"});
    }
    void SetUp() override
    {
        if (!fs::is_directory(testsupport::generatedAAFFixturesFolder()))
            GTEST_SKIP() << "generated AAF fixtures not found in " << testsupport::generatedAAFFixturesFolder();
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
    }
    static std::vector<float> recordMonitorLeft(double seconds, double rate)
    {
        const testsupport::ScratchFolder folder("turnvale-parec");
        const fs::path recording = folder / "out";
        runProgram({"timeout", "-s", "INT", std::to_string(seconds), "parec", "--raw", "--device=" + sink_ + ".monitor",
             "--format=float32le", "--channels=2", "--rate=" + std::to_string(static_cast<int>(rate)), "--latency-msec=50"},
            recording);
        std::error_code error;
        const auto bytes = fs::file_size(recording, error);
        std::vector<float> samples(error ? 0 : bytes / sizeof(float));
        std::ifstream in(recording, std::ios::binary);
        in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
        std::vector<float> left;
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
            left.push_back(samples[i]);
        return left;
    }

    static inline bool startedServer_ = false;
    static inline std::string skipReason_;
    static inline std::string sink_;
};

TEST_F(PlaybackDevice, TheSessionIsHeardOnTheSinkAtTheRightTimeAndTheClockKeepsTheDevicePace)
{
    const fs::path aaf = testsupport::generatedAAFFixturesFolder() / "pt_session_48k.aaf";
    std::ifstream truthFile(testsupport::generatedAAFFixturesFolder() / "pt_session_48k.truth.json");
    const auto truth = nlohmann::json::parse(truthFile);
    const double dialogHz = truth.at("sources").at("dialog").at("freq").get<double>();
    // Track A1: dialog at 0-2 s and 3-5 s, a one-second filler between.
    const auto& a1 = truth.at("tracks").at(0);
    const double gapStart = a1.at("fillers").at(0).at("start").get<double>() / 48000;
    const double gapLength = a1.at("fillers").at(0).at("length").get<double>() / 48000;

    keelson::AAFNativeParser parser;
    const keelson::AAFNativeParseResult parsed = parser.parse(aaf);
    const TimelineModelMapping mapping = mapParsedDocument(parsed.document, aaf);
    stagingtest::ScratchFolder root;
    auto cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root.path() / "staging");
    ParserEmbeddedEssenceSource source(parser);
    StagingProgress progress;
    EssenceCacheExtractor::extractAll(mapping.document, *cache, progress, {}, parsed.documentToken, mapping.rejections,
                                      &source);

    PumpedMainQueue queue;
    {
        RingBufferPlaybackEngine engine(makeDeviceAudioGraph(queue), queue);
        const auto outcome = engine.load(mapping.document, aaf.string(), RationalTime::zero, {}, true, cache);
        ASSERT_TRUE(outcome.ready()) << outcome.noPlayableContent()->message;
        EXPECT_EQ(outcome.ready()->sampleRateHz, 48000);
        // Only A1 (the dialog) is heard.
        auto states = TrackMonitorState::makeStates(mapping.document);
        ASSERT_GE(states.size(), 2u);
        for (auto& state : states)
            state.isSoloed = state.trackName == std::optional<std::string>("A1");
        engine.setMonitorStates(states);

        // Start 0.8 s before the gap, from full rings.
        engine.seek(rationalFromSeconds(gapStart - 0.8));
        ASSERT_TRUE(queue.runUntil([&] { return engine.rings()[0]->writeIdx.load() >= 48000; }));
        // A fresh stream fills the server's buffer at once and may then stall for about a
        // second before the server consumes; play once two half-second windows pull
        // alike (the device pace), so the clock is measured on a settled stream.
        const auto settleDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::uint64_t previousWindow = 0;
        std::uint64_t mark = engine.counters->renderCallbacks.load();
        while (std::chrono::steady_clock::now() < settleDeadline) {
            queue.runUntil([] { return false; }, std::chrono::milliseconds(500)); // posted work, for half a second
            const std::uint64_t now = engine.counters->renderCallbacks.load();
            const std::uint64_t window = now - mark;
            mark = now;
            if (window > 0 && previousWindow > 0 && window * 4 <= previousWindow * 5 && previousWindow * 4 <= window * 5)
                break;
            previousWindow = window;
        }
        std::atomic<bool> recorded{false};
        std::vector<float> left;
        std::jthread recorder([&] {
            left = recordMonitorLeft(5.0, 48000); // room for the stream latency and parec starting late
            recorded = true;
        });
        const auto startTime = std::chrono::steady_clock::now();
        const RationalTime startPosition = engine.currentPosition();
        ASSERT_TRUE(engine.play());
        ASSERT_TRUE(queue.runUntil([&] { return recorded.load(); }, std::chrono::seconds(30)));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        const double advanced = (engine.currentPosition() - startPosition).seconds();
        engine.pause();
        engine.teardown();
        // The clock counts what the device consumed: real time, give or take buffering.
        EXPECT_GT(advanced / elapsed, 0.7);
        EXPECT_LT(advanced / elapsed, 1.2);

        const auto stretches = loudStretches(left, 48000, 0.02f);
        ASSERT_GE(stretches.size(), 2u) << "recorded " << left.size() << " frames";
        // The gap between the two dialog clips lasts exactly the filler, wherever
        // the recording happened to start.
        const double heardGap = static_cast<double>(stretches[1].first - stretches[0].second) / 48000;
        EXPECT_NEAR(heardGap, gapLength, 0.03);
        const std::vector<float> tone(left.begin() + static_cast<std::ptrdiff_t>(stretches[1].first + 2400),
                                      left.begin() + static_cast<std::ptrdiff_t>(stretches[1].second));
        ASSERT_GT(tone.size(), 4800u);
        EXPECT_NEAR(turnvale::test::medianCycleFrequency(tone, 48000), dialogHz, dialogHz * 0.02);
    }
    queue.runPending();
    cache->dispose(true);
}

TEST(PlaybackNoDevice, WithoutAServerTheLoadIsDeclined)
{
    // Held until the engine is gone: the graph keeps probing while it lives.
    const char* previous = std::getenv("PULSE_SERVER");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/turnvale-no-server", 1);
    const std::shared_ptr<void> restore(nullptr, [saved](void*) {
        if (saved)
            ::setenv("PULSE_SERVER", saved->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    });
    PumpedMainQueue queue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(queue);
    if (graph->outputFormat().sampleRateHz > 0)
        GTEST_SKIP() << "this machine has an output device outside PulseAudio (ALSA or JACK)";
    StagedEssences staged;
    staged.stageConstant(0, 48000, 4800, 100);
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 4800, 48000, 0)})};
    document.essences = {essenceAt(0, 48000)};
    RingBufferPlaybackEngine engine(std::move(graph), queue);
    const auto outcome = engine.load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache);
    ASSERT_TRUE(outcome.noPlayableContent());
    EXPECT_EQ(outcome.noPlayableContent()->message, "engine start failed: no audio output device");
    engine.teardown();
}
