// The whole chain on the real output: the fixture session is parsed, mapped and
// staged, loaded into the engine on the device graph, played to a null sink of the
// test's own server, and the sink's monitor is recorded. What the output gave the
// server must be, sample for sample, what the engine renders offline from the same
// place, by the server's own account; what the sink was heard to play is judged by the
// one rule. Waits are bounded.
#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/staging/EssenceCacheExtractor.h"
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "tests/Turnvale/platform/audio/DeviceHandOver.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/platform/audio/RenderFault.h"
#include "tests/Turnvale/playback/EngineDryRuns.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SocketScratchFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace turnvale;
using namespace playbacktest;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 48000;

// What the engine puts out, from a play at `start`, on a graph without a device
// (stereo, interleaved).
std::vector<float> renderOffline(const TimelineDocument& document, const std::string& path,
    const std::shared_ptr<EssenceCache>& cache, const std::vector<TrackMonitorState>& states, RationalTime start,
    std::int64_t frames)
{
    EngineHarness h;
    EXPECT_TRUE(h->load(document, path, RationalTime::zero, {}, true, cache).ready());
    h->setMonitorStates(states);
    return h.played(start, frames);
}

} // namespace

TEST(PlaybackDevice, TheSessionIsGivenTheServerSampleForSampleAsTheOfflineMixAndTheClockKeepsTheDevicePace)
{
    const fs::path aaf = testsupport::generatedAAFFixturesFolder() / "pt_session_48k.aaf";
    REQUIRE_FIXTURE(aaf);
    turnvale::test::PrivatePulseServer server(
        turnvale::test::PrivatePulseServer::Start::now, turnvale::test::PrivatePulseServer::defaultKind());
    ASSERT_TRUE(server.answers()) << "a private sound server could not be started";
    turnvale::test::PulseServerOverride useIt(server.server());

    std::ifstream truthFile(testsupport::generatedAAFFixturesFolder() / "pt_session_48k.truth.json");
    const auto truth = nlohmann::json::parse(truthFile);
    // Track A1: dialog at 0-2 s and 3-5 s, a one-second filler between.
    const auto& a1 = truth.at("tracks").at(0);
    const double gapStart = a1.at("fillers").at(0).at("start").get<double>() / 48000;

    keelson::AAFNativeParser parser;
    const keelson::AAFNativeParseResult parsed = parser.parse(aaf);
    const TimelineModelMapping mapping = mapParsedDocument(parsed.document, aaf);
    // An engine disposes of its cache when it goes: one staging per engine.
    stagingtest::ScratchFolder root;
    ParserEmbeddedEssenceSource source(parser);
    const auto staged = [&](const char* folder) {
        auto cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root.path() / folder);
        StagingProgress progress;
        EssenceCacheExtractor::extractAll(
            mapping.document, *cache, progress, {}, parsed.documentToken, mapping.rejections, &source);
        return cache;
    };
    // Only A1 (the dialog) is heard; play from 0.8 s before its gap, so the play holds
    // sound, the silence of the gap and sound again.
    auto states = TrackMonitorState::makeStates(mapping.document);
    ASSERT_GE(states.size(), 2u);
    for (auto& state : states) state.isSoloed = state.trackName == std::optional<std::string>("A1");
    const RationalTime start = rationalFromSeconds(gapStart - 0.8);

    const std::vector<float> expected = renderOffline(
        mapping.document, aaf.string(), staged("offline"), states, start, static_cast<std::int64_t>(5 * kRate));
    ASSERT_FALSE(expected.empty());
    const turnvale::test::FramesPlay mix(expected);

    // On PipeWire the graph's own count of the cycles in which a node was late, told
    // with what the sink lost.
    std::optional<turnvale::test::GraphXruns> graphCycles;
    if (server.kind() == turnvale::test::PrivatePulseServer::Kind::pipewire)
        graphCycles.emplace(server.folder());
    PumpedMainQueue queue;
    turnvale::test::GivenStream given(60, kRate);
    std::vector<float> recorded;
    std::optional<turnvale::test::MonitorRecorder> recorder;
    double elapsed = 0;
    double advanced = 0;
    std::uint64_t givenAtPlay = 0;
    std::uint64_t givenAtPause = 0;
    std::uint64_t engineUnderrunFrames = 0;
    // Where the engine's rings ran dry during the play, by its own count.
    std::vector<turnvale::test::DrySpan> dry;
    std::optional<OutputAccount> account;
    // What the stream kept as it played and how late its sound was heard (a Stop is heard
    // that late); when the play was asked for, and when the sink played the recording's
    // first frame.
    double playingBufferSeconds = 0;
    double playingLatencySeconds = 0;
    std::chrono::steady_clock::time_point playAskedAt;
    std::optional<std::chrono::steady_clock::time_point> recordingFrom;
    std::size_t recordedAtPlay = 0;
    const auto cache = staged("device");
    {
        RingBufferPlaybackEngine engine(turnvale::test::tappedDeviceGraph(queue, given), queue);
        const auto outcome = engine.load(mapping.document, aaf.string(), RationalTime::zero, {}, true, cache);
        ASSERT_TRUE(outcome.ready()) << outcome.noPlayableContent()->message;
        EXPECT_EQ(outcome.ready()->sampleRateHz, 48000);
        engine.setMonitorStates(states);

        // Start from full rings.
        engine.seek(start);
        ASSERT_TRUE(queue.runUntil([&] { return engine.rings()[0]->writeIdx.load() >= 48000; }));
        // A stopped output stops writing after a stretch of silence, and every play after
        // a pause wakes it: play from there, where a resumed stream could lose its start.
        // Idle is a still window after two that moved, since a fresh stream may fill the
        // server's buffer at once and then stall for about a second before it is consumed.
        const auto idleDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int movingWindows = 0;
        bool idle = false;
        std::uint64_t mark = engine.counters->renderCallbacks.load();
        while (!idle && std::chrono::steady_clock::now() < idleDeadline) {
            queue.runFor(std::chrono::milliseconds(300));
            const std::uint64_t now = engine.counters->renderCallbacks.load();
            if (now != mark)
                ++movingWindows;
            else
                idle = movingWindows >= 2;
            mark = now;
        }
        ASSERT_TRUE(idle) << "the stopped output kept writing, or never wrote";
        // The recording runs before the first sound plays, so the sound's start is in
        // it, and until the sound has played out.
        // It asks for a little latency: the first sound is timed by it.
        recorder.emplace(20, kRate, turnvale::test::PrivatePulseServer::sinkName, server.server(), 20);
        // Nothing is posted while the output waits in silence: look at the
        // recording between short turns of the queue.
        const auto recordingDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!recorder->isRecording() && std::chrono::steady_clock::now() < recordingDeadline)
            queue.runFor(std::chrono::milliseconds(20));
        ASSERT_TRUE(recorder->isRecording());
        const auto startTime = std::chrono::steady_clock::now();
        const RationalTime startPosition = engine.currentPosition();
        const std::uint64_t underrunsBefore = engine.counters->underrunFrames.load();
        givenAtPlay = given.frames();
        const std::uint64_t dryRunsBefore = turnvale::test::dryRunsSoFar(engine);
        // When the sink played the recording's first frame: the recorder delivers its
        // frames a little late, each look by as much as it lags then; the least of them
        // is the nearest.
        const auto lookAtTheRecording = [&] {
            const auto from = std::chrono::steady_clock::now()
                - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(recorder->recordedFrames()) / kRate));
            recordingFrom = recordingFrom ? std::min(*recordingFrom, from) : from;
        };
        lookAtTheRecording();
        recordedAtPlay = recorder->recordedFrames();
        playAskedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(engine.play());
        // Plays the 5 s compared, as the clock reads it, and a little more; a clock that
        // stands still stops it after 10 s.
        while (elapsed < 10 && (elapsed < 5.5 || advanced < 5.5)) {
            queue.runFor(std::chrono::milliseconds(50));
            lookAtTheRecording();
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
            advanced = (engine.advanceHeardClock() - startPosition).seconds();
        }
        engineUnderrunFrames = engine.counters->underrunFrames.load() - underrunsBefore;
        playingBufferSeconds = engine.graph().outputBufferSeconds();
        playingLatencySeconds = engine.graph().presentationLatencySeconds();
        // Given before the pause: the play, its slew to silence not yet begun.
        givenAtPause = given.frames();
        const EngineCounters::Snapshot counted = engine.counters->snapshot();
        dry = turnvale::test::drySpans(counted, dryRunsBefore, counted.dryRuns, kRate);
        engine.pause();
        // What the server still holds plays out.
        queue.runFor(std::chrono::milliseconds(500));
        recorder->stop();
        engine.teardown();
        engine.graph().stop();
        account = turnvale::test::settledAccount(engine.graph());
        recorded = recorder->finish();
    }
    queue.runPending();

    const double heldUp = static_cast<double>(turnvale::test::readAgainst(recorded, mix).holeFrames) / kRate;
    std::printf("the output gave %llu frames of the play; the clock advanced %.3f s in %.3f s; the engine underran "
                "%llu frames\n",
        static_cast<unsigned long long>(givenAtPause - givenAtPlay), advanced, elapsed,
        static_cast<unsigned long long>(engineUnderrunFrames));
    // What was given, from the play on, is the offline mix, frame for frame, and the
    // server took it; what the sink played of it is heard by the one rule.
    ASSERT_GT(givenAtPause - givenAtPlay, static_cast<std::uint64_t>(4 * kRate)) << "the play was given too little";
    turnvale::test::expectTheHandOverWhole(account, given,
        {{mix, static_cast<std::size_t>(givenAtPlay), static_cast<std::size_t>(givenAtPause), dry}}, true,
        {{&recorded, &*recorder}}, graphCycles ? &*graphCycles : nullptr);
    ASSERT_TRUE(turnvale::test::readAgainst(recorded, mix).first.has_value())
        << "nothing of the play heard in " << recorded.size() / 2 << " frames";
    // From the play asked for to its first sound heard, by the sink's clock as the
    // recording has it (within the recorder's latency of 20 ms).
    std::size_t firstGiven = 0;
    while (2 * firstGiven < expected.size() && expected[2 * firstGiven] == 0.0f) ++firstGiven;
    std::size_t firstHeard = recordedAtPlay;
    while (2 * firstHeard < recorded.size() && recorded[2 * firstHeard] == 0.0f) ++firstHeard;
    if (recordingFrom && 2 * firstHeard < recorded.size()) {
        const auto heardAt = *recordingFrom
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(firstHeard - firstGiven) / kRate));
        std::printf("first sound heard %.1f ms after the play was asked for; the stream kept %.0f ms as it played, and "
                    "its sound was heard %.0f ms after it was rendered\n",
            std::chrono::duration<double, std::milli>(heardAt - playAskedAt).count(), playingBufferSeconds * 1000,
            playingLatencySeconds * 1000);
    }
    // The clock counts what the device consumed: real time, give or take buffering,
    // less the holes heard.
    EXPECT_GT(advanced, 0.7 * (elapsed - heldUp)) << "in " << elapsed << " s, with " << heldUp << " s of holes";
    EXPECT_LT(advanced, 1.2 * elapsed) << "in " << elapsed << " s";
    cache->dispose(true);
}

namespace {

// What the device tests leave running for a while, started in a test process that is
// then killed: each case starts it and tells, on standard error, the processes that
// must end with the test process ("pid N") and the scratch folders it leaves ("folder
// PATH"). An empty answer from `unavailable` lets the case run here.
struct KilledTestProcessCase {
    const char* name;
    std::string (*unavailable)();
    void (*startAndTell)();
};

void PrintTo(const KilledTestProcessCase& row, std::ostream* out) { *out << row.name; }

void tell(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Waits until the file holds a line, the sign the program `starter` started gives of
// itself, however long a busy machine takes to give it. Empty once it is there;
// otherwise why not: the program ended without it, or gave no sign in a minute.
std::string waitForLineIn(const fs::path& file, pid_t starter)
{
    const auto holdsALine = [&] {
        std::ifstream in(file);
        std::string line;
        return std::getline(in, line) && !line.empty();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holdsALine()) {
        if (starter == 0 || turnvale::test::processEnded(starter))
            return holdsALine() ? std::string() : "the start ended without writing " + file.string();
        if (std::chrono::steady_clock::now() > deadline)
            return "the start wrote nothing in " + file.string() + " in 60 s: the machine gave it no time";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

std::string defaultSink()
{
    std::string sink = testsupport::runProgram({"timeout", "5", "pactl", "get-default-sink"}).output;
    while (!sink.empty() && (sink.back() == '\n' || sink.back() == ' ')) sink.pop_back();
    return sink;
}

const std::vector<KilledTestProcessCase> killedTestProcessCases = {
    {"APrivateServer", [] { return std::string(); },
        [] {
            // Never destroyed: the process is killed with it running.
            auto* server = new turnvale::test::PrivatePulseServer;
            if (server->pid() != 0 && server->answers()) {
                tell("pid " + std::to_string(server->pid()));
                tell("folder " + fs::path(server->server().substr(std::string("unix:").size())).parent_path().string());
            }
        }},
    {"AMonitorRecorder",
        [] {
            return testsupport::runProgram({"timeout", "5", "pactl", "info"}).exitCode == 0 && !defaultSink().empty()
                ? std::string()
                : std::string("no PulseAudio server with a default sink to record");
        },
        [] {
            // Records a server that outlives the test process, so the recorder has no
            // reason to end but this process's.
            auto* recorder = new turnvale::test::MonitorRecorder(120, kRate, defaultSink());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!recorder->isRecording() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (recorder->isRecording()) {
                tell("pid " + std::to_string(recorder->pid()));
                tell("folder " + recorder->folder().string());
            }
        }},
    {"AnyProgramATestStarts", [] { return std::string(); },
        [] {
            // What the end-to-end test's turnvale and every spawned helper program share.
            auto* scratch = new testsupport::ScratchFolder("turnvale-spawned");
            if (const pid_t pid = testsupport::spawnProgram({"sleep", "600"}, *scratch / "out"); pid != 0)
                tell("pid " + std::to_string(pid));
            tell("folder " + scratch->path().string());
        }},
    {"TheNullSinkScriptsServer",
        [] {
            return testsupport::runProgram({"sh", "-c", "command -v pulseaudio"}).exitCode == 0
                ? std::string()
                : std::string("pulseaudio is not installed");
        },
        [] {
            // A runtime folder of its own, where no server answers: the script starts one.
            auto* scratch = new testsupport::SocketScratchFolder("turnvale-pulse-script", turnvale::test::kServerSocketRoom);
            const fs::path runtime = *scratch / "runtime";
            fs::create_directory(runtime);
            fs::permissions(runtime, fs::perms::owner_all);
            const testsupport::RunResult started = testsupport::runProgram(
                {"env", "-u", "PULSE_SERVER", "-u", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR=" + runtime.string(),
                    std::string(TURNVALE_SOURCE_DIR) + "/scripts/pulse-null-sink", "start"});
            std::ifstream pidFile(runtime / "pulse" / "pid");
            pid_t pid = 0;
            if (started.exitCode == 0 && (pidFile >> pid) && pid > 0)
                tell("pid " + std::to_string(pid));
            tell("folder " + scratch->path().string());
        }},
    {"ThePipeWireScriptsServer",
        [] {
            return testsupport::runProgram({"sh", "-c", "command -v pipewire"}).exitCode == 0
                ? std::string()
                : std::string("pipewire is not installed");
        },
        [] {
            // A runtime folder of its own, where no server answers: the script starts
            // pipewire, wireplumber, pipewire-pulse and their bus, and records them.
            auto* scratch = new testsupport::SocketScratchFolder("turnvale-pipewire-script", turnvale::test::kServerSocketRoom);
            const testsupport::RunResult started =
                testsupport::runProgram({"env", "-u", "PULSE_SERVER", "XDG_RUNTIME_DIR=" + scratch->path().string(),
                    std::string(TURNVALE_SOURCE_DIR) + "/scripts/pipewire-null-sink", "start"});
            std::ifstream record(*scratch / ("turnvale-pipewire-null-sink." + std::to_string(::getpid()) + ".pid"));
            pid_t pid = 0;
            std::string token;
            while (started.exitCode == 0 && (record >> pid >> token)) tell("pid " + std::to_string(pid));
            tell("folder " + scratch->path().string());
        }},
    {"ThePipeWireScriptsServerWhileItStarts",
        [] {
            return testsupport::runProgram({"sh", "-c", "command -v pipewire"}).exitCode == 0
                ? std::string()
                : std::string("pipewire is not installed");
        },
        [] {
            // Killed once the script has launched the first of its daemons (the bus) and
            // waits for it: the others are yet to come.
            auto* scratch = new testsupport::SocketScratchFolder("turnvale-pipewire-script", turnvale::test::kServerSocketRoom);
            const fs::path record = *scratch / ("turnvale-pipewire-null-sink." + std::to_string(::getpid()) + ".pid");
            const pid_t starter = testsupport::spawnProgram(
                {"env", "-u", "PULSE_SERVER", "XDG_RUNTIME_DIR=" + scratch->path().string(),
                    std::string(TURNVALE_SOURCE_DIR) + "/scripts/pipewire-null-sink", "start"},
                *scratch / "out");
            if (const std::string why = waitForLineIn(record, starter); !why.empty()) {
                tell("why " + why);
            } else {
                std::ifstream lines(record);
                pid_t pid = 0;
                std::string token;
                while (lines >> pid >> token) tell("pid " + std::to_string(pid));
            }
            tell("folder " + scratch->path().string());
        }},
    {"TheNullSinkScriptsServerWhileItStarts",
        [] {
            return testsupport::runProgram({"sh", "-c", "command -v pulseaudio"}).exitCode == 0
                ? std::string()
                : std::string("pulseaudio is not installed");
        },
        [] {
            // Killed once the daemon runs and before the script has seen it answer: its
            // "pulseaudio" starts the daemon, says so, and returns only once the script
            // is gone, so the script is still starting whenever the kill comes.
            auto* scratch = new testsupport::SocketScratchFolder("turnvale-pulse-script", turnvale::test::kServerSocketRoom);
            const fs::path runtime = *scratch / "runtime";
            const fs::path bin = *scratch / "bin";
            for (const fs::path& folder : {runtime, bin}) {
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms::owner_all);
            }
            const std::string real = testsupport::runProgram({"sh", "-c", "command -v pulseaudio"}).output;
            std::ofstream(bin / "pulseaudio")
                << "#!/bin/sh\n'" << real.substr(0, real.find('\n')) << "' \"$@\"\nstatus=$?\necho $status >'"
                << (*scratch / "daemon-started").string()
                << "'\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.1; done\nexit $status\n";
            fs::permissions(bin / "pulseaudio", fs::perms::owner_all);
            const char* path = std::getenv("PATH");
            const pid_t starter = testsupport::spawnProgram(
                {"env", "-u", "PULSE_SERVER", "-u", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR=" + runtime.string(),
                    "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                    std::string(TURNVALE_SOURCE_DIR) + "/scripts/pulse-null-sink", "start"},
                *scratch / "out");
            pid_t pid = 0;
            if (std::string why = waitForLineIn(*scratch / "daemon-started", starter); !why.empty())
                tell("why " + why);
            else if (!(std::ifstream(runtime / "pulse" / "pid") >> pid) || pid <= 0)
                tell("why the daemon started and wrote no process ID in " + (runtime / "pulse" / "pid").string());
            else
                tell("pid " + std::to_string(pid));
            tell("folder " + scratch->path().string());
        }},
};

// Marks every open descriptor above `lowest` close-on-exec.
void closeOnExecAbove(int lowest)
{
    std::vector<int> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > lowest)
            open.push_back(fd);
    }
    for (const int fd : open)
        if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Keeps what a death test's child wrote on standard error.
class KeepsText : public testing::MatcherInterface<const std::string&> {
public:
    explicit KeepsText(std::string& kept) : kept_(kept) {}
    bool MatchAndExplain(const std::string& text, testing::MatchResultListener*) const override
    {
        kept_ = text;
        return true;
    }
    void DescribeTo(std::ostream* out) const override { *out << "anything"; }

private:
    std::string& kept_;
};

} // namespace

class KilledTestProcess : public testing::TestWithParam<KilledTestProcessCase> {};

// However a test process ends (a crash, SIGKILL, CTest's timeout), no PulseAudio
// server or recorder it started outlives it for long.
TEST_P(KilledTestProcess, TakesWhatItStartedWithIt)
{
    const KilledTestProcessCase& row = GetParam();
    if (const std::string why = row.unavailable(); !why.empty())
        GTEST_FAIL() << why;
    // The child runs in a process of its own from the start, as a test process does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string told;
    EXPECT_EXIT(
        {
            // What it starts does not hold the test's own pipes open: a program left
            // running fails the case instead of hanging it.
            closeOnExecAbove(STDERR_FILENO);
            row.startAndTell();
            ::kill(::getpid(), SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), testing::MakeMatcher(new KeepsText(told)));

    std::vector<pid_t> started;
    std::vector<fs::path> folders;
    std::istringstream lines(told);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pid ", 0) == 0)
            started.push_back(static_cast<pid_t>(std::stol(line.substr(4))));
        else if (line.rfind("folder ", 0) == 0)
            folders.emplace_back(line.substr(7));
    }
    ASSERT_FALSE(started.empty()) << "nothing was started: " << told;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    const auto allEnded = [&] {
        return std::all_of(started.begin(), started.end(), [](pid_t pid) { return turnvale::test::processEnded(pid); });
    };
    while (!allEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const pid_t pid : started) {
        EXPECT_TRUE(turnvale::test::processEnded(pid)) << "process " << pid << " outlived the test process by 15 s";
        // Not left behind whatever the outcome.
        if (!turnvale::test::processEnded(pid))
            ::kill(pid, SIGKILL);
    }
    for (const fs::path& folder : folders) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

INSTANTIATE_TEST_SUITE_P(, KilledTestProcess, testing::ValuesIn(killedTestProcessCases),
    [](const testing::TestParamInfo<KilledTestProcessCase>& info) { return info.param.name; });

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
        GTEST_FAIL() << "this machine has an output device outside PulseAudio (ALSA or JACK): a load without one "
                        "cannot be made here";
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

// The server killed and a fresh one started in its folder: a document handed over as
// soon as the fresh server answers opens, though the device watch, which asks once a
// second, last saw no output: the load asks the server afresh before it would refuse.
TEST(PlaybackFreshServer, ADocumentHandedOverAsSoonAsAFreshServerAnswersOpens)
{
    turnvale::test::PrivatePulseServer server(
        turnvale::test::PrivatePulseServer::Start::now, turnvale::test::PrivatePulseServer::defaultKind());
    ASSERT_TRUE(server.answers()) << "a private sound server could not be started";
    turnvale::test::PulseServerOverride useIt(server.server());
    PumpedMainQueue queue;
    RingBufferPlaybackEngine engine(makeDeviceAudioGraph(queue), queue);
    ASSERT_GT(engine.graph().outputFormat().sampleRateHz, 0) << "no output on the private server";

    server.kill();
    const bool sawNone = queue.runUntil(
        [&] { return engine.graph().outputFormat().sampleRateHz == 0 && !engine.graph().outputComingUp(); },
        std::chrono::seconds(15));
    ASSERT_TRUE(sawNone) << "the device watch did not see the killed server's output gone";
    server.start();
    ASSERT_TRUE(server.answers()) << "a fresh server could not be started in the same folder";

    StagedEssences staged;
    staged.stageConstant(0, 48000, 4800, 100);
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 4800, 48000, 0)})};
    document.essences = {essenceAt(0, 48000)};
    const auto outcome = engine.load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache);
    EXPECT_TRUE(outcome.ready()) << "the document was refused as the fresh server answered: "
                                 << (outcome.noPlayableContent() ? outcome.noPlayableContent()->message : "");
    engine.teardown();
}
