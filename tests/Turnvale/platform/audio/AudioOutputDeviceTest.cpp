// Plays through the real output (a PulseAudio null sink) and records what the sink's
// monitor heard. Every wait is bounded; tolerances are wide so a loaded machine passes.
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/OutputTestSeam.h"
#include "Turnvale/platform/audio/PulsePlayback.h"

#include "tests/Turnvale/platform/audio/AudioTestSignals.h"
#include "tests/Turnvale/platform/audio/DeviceHandOver.h"
#include "tests/Turnvale/platform/audio/HandOverProof.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/platform/audio/RenderFault.h"
#include "tests/support/RunProgram.h"
#include "tests/support/SocketScratchFolder.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <linux/capability.h>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace turnvale;
using turnvale::test::GraphXruns;
using turnvale::test::kServerSocketRoom;
using turnvale::test::medianCycleFrequency;
using turnvale::test::peakOf;
using turnvale::test::PrivatePipeWireServer;
using turnvale::test::PrivatePulseServer;
using turnvale::test::PulseServerOverride;
using turnvale::test::recordSinkMonitor;
using turnvale::test::SineSource;

namespace {

using testsupport::RunResult;
using testsupport::runProgram;

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool serverAnswers()
{
    return runProgram({"timeout", "5", "pactl", "info"}).exitCode == 0;
}

// The socket of the server this process's clients reach ("unix:PATH"); empty when none answers.
std::string defaultServerSocket()
{
    std::istringstream lines(runProgram({"timeout", "5", "pactl", "info"}).output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Server String: ", 0) == 0) {
            const std::string value = trimmed(line.substr(15));
            return value.rfind("unix:", 0) == 0 ? value : value.rfind('/', 0) == 0 ? "unix:" + value : std::string();
        }
    return {};
}

std::string defaultSink()
{
    return trimmed(runProgram({"timeout", "5", "pactl", "get-default-sink"}).output);
}

// Pumps the main queue until the condition holds or the deadline passes.
template <typename Condition>
bool pumpUntil(ManualMainQueue& queue, std::chrono::seconds limit, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        queue.runPending();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const std::string kScript = std::string(TURNVALE_SOURCE_DIR) + "/scripts/pulse-null-sink";

// Sets an environment variable for one scope.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const std::string& value) : name_(name)
    {
        if (const char* previous = std::getenv(name))
            saved_ = previous;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentOverride()
    {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

} // namespace

class AudioOutputDevice : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!serverAnswers()) {
            startedServer_ = runProgram({kScript, "start"}).exitCode == 0;
            if (!startedServer_)
                whyNot_ = "PulseAudio could not be started (scripts/pulse-null-sink start failed)";
        }
        if (whyNot_.empty()) {
            sink_ = defaultSink();
            if (!std::regex_match(sink_, std::regex("[A-Za-z0-9_.:-]+")))
                whyNot_ = "PulseAudio has no usable default sink";
        }
    }

    static void TearDownTestSuite()
    {
        if (startedServer_) {
            runProgram({kScript, "stop"});
        }
    }

    void SetUp() override
    {
        if (!whyNot_.empty())
            GTEST_FAIL() << whyNot_;
    }

    // Records the monitor of the default sink for about the given time: stereo float.
    static std::vector<float> recordMonitor(double seconds, double rate)
    {
        return recordSinkMonitor(seconds, rate, sink_);
    }

    static inline bool startedServer_ = false;
    static inline std::string whyNot_;
    static inline std::string sink_;
};

TEST_F(AudioOutputDevice, AToneSentThroughTheGraphIsHeardOnTheSinkMonitorAtTheDevicePace)
{
    // The output talks to the server through a proxy that notes the server's answers to
    // its timing requests as the server gave them (it holds nothing back).
    const std::string socket = defaultServerSocket();
    ASSERT_FALSE(socket.empty()) << "the server's socket is not known: its answers cannot be read";
    using turnvale::test::ProtocolHolder;
    ProtocolHolder observer(socket, ProtocolHolder::getPlaybackLatency, ProtocolHolder::Hold::answers);
    ASSERT_FALSE(observer.server().empty()) << "the proxy could not listen";
    const PulseServerOverride useIt(observer.server());
    const EnvironmentOverride noSharedMemory("PULSE_CLIENTCONFIG", observer.clientConfig());
    ManualMainQueue mainQueue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
    const AudioStreamFormat format = graph->outputFormat();
    ASSERT_GT(format.sampleRateHz, 0);
    EXPECT_EQ(format.channelCount, 2U);
    ASSERT_TRUE(graph->deviceName().has_value());

    SineSource tone;
    tone.frequencyHz = 1000;
    tone.sampleRateHz = 48000;
    tone.level = 0.5f;
    graph->setSource(&SineSource::render, &tone, tone.sampleRateHz, 4096);
    graph->start();
    ASSERT_TRUE(graph->isRunning());

    // Let the stream settle (a fresh stream takes its prebuffer and may stall for about a
    // second before the server starts consuming), then record.
    const auto settleDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (tone.framesRendered.load() < 2 * 48000 && std::chrono::steady_clock::now() < settleDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(tone.framesRendered.load(), 2u * 48000u) << "the stream took too little of the tone in 15 s to settle";
    const double rate = 48000;
    // Recorded for three seconds of the sink's own clock. Meanwhile the pace is the
    // server's: at each of its answers, what it had read of the stream against what it
    // had been written, by its own indexes and clock. A starved null sink stands, then
    // plays all the time it stood at once, faster than real time; that is the server's,
    // and our side follows what it reads. A stream that races from our side holds ever
    // more than the most it may hold.
    turnvale::test::MonitorRecorder recorder(60, rate, sink_, socket);
    ASSERT_TRUE(pumpUntil(mainQueue, std::chrono::seconds(10), [&] { return recorder.isRecording(); }))
        << "the sink's monitor could not be recorded";
    const std::size_t recordedFrom = recorder.recordedFrames();
    const std::size_t answeredBefore = observer.observed().timings.size();
    double mostBuffer = 0;
    pumpUntil(mainQueue, std::chrono::seconds(30), [&] {
        mostBuffer = std::max(mostBuffer, graph->outputBufferSeconds());
        return recorder.recordedFrames() >= recordedFrom + static_cast<std::size_t>(3.0 * rate);
    });
    const std::vector<ProtocolHolder::Timing> all = observer.observed().timings;
    const std::vector<ProtocolHolder::Timing> answers(
        all.begin() + static_cast<std::ptrdiff_t>(answeredBefore), all.end());
    const std::vector<float> recorded = recorder.finishIn(0.0);
    // The server's buffer and sink latency plus the varispeed's (48 kHz source on the
    // sink's rate), as it settled while playing.
    const double latency = graph->presentationLatencySeconds();
    EXPECT_GT(latency, 0.0);
    EXPECT_LT(latency, 1.0);
    graph->stop();
    EXPECT_FALSE(graph->isRunning());

    ASSERT_GE(answers.size(), 2u) << "the server told the stream's indexes " << answers.size()
                                  << " times while the sink was recorded: its pace cannot be read";
    constexpr double kFrameBytes = 2 * sizeof(float);
    double mostHeld = 0;
    for (const ProtocolHolder::Timing& answer : answers)
        mostHeld = std::max(mostHeld, static_cast<double>(answer.writeIndex - answer.readIndex) / kFrameBytes / rate);
    const double serverSeconds = static_cast<double>(answers.back().serverMicros - answers.front().serverMicros) * 1e-6;
    const double serverRead =
        static_cast<double>(answers.back().readIndex - answers.front().readIndex) / kFrameBytes / rate;
    std::printf("the server read %.3f s of the stream in %.3f s by its clock (%zu answers); the stream held %.0f ms "
                "at the most by its account, on a buffer of %.0f ms\n",
        serverRead, serverSeconds, answers.size(), mostHeld * 1000, mostBuffer * 1000);
    EXPECT_GT(serverRead, 0.0) << "the server read nothing of the stream";
    // Our side gives what the server reads: never more than the most the stream may hold
    // (twice its length) ahead of it, at whatever pace the server read.
    EXPECT_LE(mostHeld, 2 * mostBuffer + 0.02) << "the stream raced ahead of what the server read";

    std::vector<float> left;
    std::vector<float> right;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
        left.push_back(recorded[i]);
        right.push_back(recorded[i + 1]);
    }
    const std::size_t settle = static_cast<std::size_t>(0.3 * rate);
    ASSERT_GT(left.size(), settle + static_cast<std::size_t>(1.0 * rate)) << "the recorder recorded too little";
    const std::vector<float> heardLeft(left.begin() + static_cast<std::ptrdiff_t>(settle), left.end());
    const std::vector<float> heardRight(right.begin() + static_cast<std::ptrdiff_t>(settle), right.end());
    EXPECT_NEAR(peakOf(heardLeft), 0.5f, 0.15f);
    EXPECT_NEAR(peakOf(heardRight), 0.5f, 0.15f);
    EXPECT_NEAR(medianCycleFrequency(heardLeft, rate), 1000, 20);
    EXPECT_NEAR(medianCycleFrequency(heardRight, rate), 1000, 20);
}

// A launch searches for the device ahead, on another thread: the graph made from
// that search is the graph a search on the spot makes, and it plays.
TEST_F(AudioOutputDevice, AGraphFromASearchStartedAheadHasTheDeviceOfOneProbedOnTheSpot)
{
    ManualMainQueue mainQueue;
    std::shared_ptr<OutputDeviceSearch> search = startOutputDeviceSearch();
    const std::unique_ptr<AudioGraph> onTheSpot = makeDeviceAudioGraph(mainQueue);
    const std::unique_ptr<AudioGraph> ahead = makeDeviceAudioGraph(mainQueue, std::move(search));
    ASSERT_GT(ahead->outputFormat().sampleRateHz, 0);
    EXPECT_EQ(ahead->outputFormat(), onTheSpot->outputFormat());
    EXPECT_EQ(ahead->deviceName(), onTheSpot->deviceName());
    ahead->start();
    EXPECT_TRUE(ahead->isRunning());
    ahead->stop();
}

TEST_F(AudioOutputDevice, ASilentSourceLetsTheStreamIdleUntilWoken)
{
    ManualMainQueue mainQueue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
    SineSource tone;
    tone.silent = true;
    graph->setSource(&SineSource::render, &tone, 48000, 4096);
    graph->start();
    ASSERT_TRUE(graph->isRunning());
    // After a second of silence the stream stops asking for more: no silence is
    // written and no CPU spent while nothing plays.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool idle = false;
    while (!idle && std::chrono::steady_clock::now() < deadline) {
        const std::uint64_t before = tone.framesRendered.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        idle = before > 0 && tone.framesRendered.load() == before;
    }
    ASSERT_TRUE(idle) << "the stream kept pulling a silent source";
    EXPECT_TRUE(graph->isRunning()); // idle, not stopped: nothing to restart

    tone.silent = false;
    graph->wake();
    const std::uint64_t idleAt = tone.framesRendered.load();
    const auto resumed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tone.framesRendered.load() < idleAt + 48000 && std::chrono::steady_clock::now() < resumed)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(tone.framesRendered.load(), idleAt + 48000) << "a wake did not resume the stream";
    graph.reset(); // closing never waits on an idle callback
}

TEST_F(AudioOutputDevice, ChangingTheDefaultOutputStopsTheStreamAndCallsTheHandler)
{
    if (sink_ != "turnvale_null")
        GTEST_FAIL() << "the default sink is not this suite's null sink: a real server's default is not changed";
    const RunResult loaded = runProgram({"timeout", "5", "pactl", "load-module", "module-null-sink",
                                  "sink_name=turnvale_null_other",
                                  "sink_properties=device.description=Turnvale_other_output"});
    ASSERT_EQ(loaded.exitCode, 0);
    const std::string module = trimmed(loaded.output);

    ManualMainQueue mainQueue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
    int changes = 0;
    graph->setOnConfigurationChange([&] { ++changes; });
    graph->start();
    ASSERT_TRUE(graph->isRunning());

    runProgram({"timeout", "5", "pactl", "set-default-sink", "turnvale_null_other"});
    const bool reported = pumpUntil(mainQueue, std::chrono::seconds(10), [&] { return changes > 0; });
    const bool stoppedBeforeRestart = !graph->isRunning();
    if (reported) {
        graph->start(); // the handler's usual answer: restart on the new default
        EXPECT_TRUE(graph->isRunning());
        EXPECT_EQ(graph->deviceName(), std::optional<std::string>("Turnvale_other_output"));
    }
    graph.reset();
    runProgram({"timeout", "5", "pactl", "set-default-sink", sink_});
    runProgram({"timeout", "5", "pactl", "unload-module", module});

    EXPECT_TRUE(reported);
    EXPECT_TRUE(stoppedBeforeRestart);
}

TEST(AudioOutputLostServer, AServerThatDiesWhilePlayingStopsTheStreamAndCallsTheHandler)
{
    PrivatePulseServer server;
    if (!server.answers())
        GTEST_FAIL() << "a private PulseAudio server could not be started";
    PulseServerOverride useIt(server.server());

    ManualMainQueue mainQueue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
    int changes = 0;
    graph->setOnConfigurationChange([&] { ++changes; });
    SineSource tone;
    graph->setSource(&SineSource::render, &tone, 48000, 4096);
    graph->start();
    ASSERT_TRUE(graph->isRunning());
    const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tone.framesRendered.load() == 0 && std::chrono::steady_clock::now() < flowing)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    server.kill();
    EXPECT_TRUE(pumpUntil(mainQueue, std::chrono::seconds(10), [&] { return changes > 0; }));
    EXPECT_FALSE(graph->isRunning());
    // The source is no longer pulled at speed by a stream whose writes fail.
    const std::uint64_t framesAfter = tone.framesRendered.load();
    mainQueue.runPending();
    EXPECT_EQ(tone.framesRendered.load(), framesAfter);
    try {
        graph->start();
        SUCCEED() << "another back end took over (this machine has ALSA or JACK output)";
    } catch (const AudioOutputError& error) {
        EXPECT_EQ(std::string(error.what()), "no audio output device");
    }
}

// A server may list a sink it has no description for (a PipeWire null sink made
// without one, as virtual sinks can be): the search for the default output reads
// beside it, and one made the default is named by its sink name and played to.
TEST(AudioOutputUndescribedSink, ASinkWithoutADescriptionIsProbedBesideAndAsTheDefault)
{
    PrivatePipeWireServer server;
    if (!server.whyNot().empty())
        GTEST_FAIL() << server.whyNot();
    PulseServerOverride useIt(server.server());
    ASSERT_EQ(server
                  .run({"timeout", "5", "pw-cli", "create-node", "adapter",
                      "{ factory.name=support.null-audio-sink node.name=turnvale_bare media.class=Audio/Sink "
                      "object.linger=true audio.position=[FL FR] }"})
                  .exitCode,
        0);
    const auto listed = [&] {
        return server.run({"timeout", "5", "pactl", "list", "short", "sinks"}).output.find("turnvale_bare")
            != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(listed());

    ManualMainQueue mainQueue;
    {
        // Beside the default: the search ahead, on a thread of its own as at launch.
        std::shared_ptr<OutputDeviceSearch> search = startOutputDeviceSearch();
        const std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue, std::move(search));
        EXPECT_EQ(graph->deviceName(), std::optional<std::string>("Turnvale null output"));
    }

    ASSERT_EQ(server.run({"timeout", "5", "pactl", "set-default-sink", "turnvale_bare"}).exitCode, 0);
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
    EXPECT_EQ(graph->deviceName(), std::optional<std::string>("turnvale_bare"));
    EXPECT_EQ(graph->outputFormat(), (AudioStreamFormat{48000, 2}));
    SineSource tone;
    graph->setSource(&SineSource::render, &tone, 48000, 4096);
    graph->start();
    ASSERT_TRUE(graph->isRunning());
    const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tone.framesRendered.load() < 48000 && std::chrono::steady_clock::now() < flowing)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(tone.framesRendered.load(), 48000U);
    graph->stop();
}

// Empty when ALSA's default output reaches `server` (opened, the server lists ALSA's
// plug-in among its clients); otherwise why not.
std::string alsaDefaultReaches(const std::string& server)
{
    // ALSA reads its configuration once per process, and whether its default goes to
    // the sound server is settled then (the pulse hook loads only while a server
    // answers): read it anew with this one answering, whatever ran before.
    snd_config_update_free_global();
    snd_pcm_t* pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0)
        return std::string("ALSA's default output could not be opened (") + snd_strerror(opened) + ")";
    const RunResult clients = runProgram({"timeout", "5", "pactl", "--server=" + server, "list", "clients"});
    snd_pcm_close(pcm);
    if (clients.output.find("ALSA plug-in") == std::string::npos)
        return "ALSA's default output does not reach the sound server (its plug-in is not among the server's "
               "clients)";
    return {};
}

// With every process of the server that answers a client stopped (SIGSTOP), the device
// search a launch starts answers "unknown" once its own wait for the server (2 s) is
// over, while the server still stands: it never goes on to ALSA, whose default output
// reaches the same server through its plug-in (made sure first) and waits for it
// without a bound. A graph made from that search and started, as at launch, is then
// torn down, holding the main thread waiting less than 100 ms, and the background
// work a quit waits for has ended, all while the server stands. Should anything wait
// for the server, a thread lets it go on after 20 s, and the wait is told, not hung.
TEST(AudioOutputStoppedServer, TheDeviceSearchAnswersUnknownWithoutAskingAlsaAndQuittingDoesNotWaitForIt)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kMostHeld = std::chrono::milliseconds(100);
    PrivatePulseServer server(PrivatePulseServer::Start::now, PrivatePulseServer::defaultKind());
    ASSERT_TRUE(server.answers()) << "a private sound server could not be started";
    PulseServerOverride useIt(server.server());
    const std::string alsaElsewhere = alsaDefaultReaches(server.server());
    ASSERT_TRUE(alsaElsewhere.empty()) << alsaElsewhere << ": a search going on to ALSA would not wait for the "
                                       << "stopped server here, and cannot be told from one that does not";

    const std::string notStopped = server.stopAnswering();
    if (!notStopped.empty()) {
        server.resumeAnswering();
        FAIL() << "the test could not stop the server: " << notStopped;
    }
    std::atomic<bool> judged{false};
    std::atomic<bool> wentOn{false};
    std::thread letGo([&] {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (!judged.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        wentOn.store(true);
        server.resumeAnswering();
    });
    const auto seconds = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };

    const turnvale::test::WindowOpeningWait windowBound;
    ManualMainQueue mainQueue;
    const Clock::time_point searching = Clock::now();
    std::shared_ptr<OutputDeviceSearch> search = startOutputDeviceSearch();
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue, search);
    EXPECT_TRUE(graph->outputComingUp()) << "a graph took the stopped server's output as known";
    try {
        graph->start();
    } catch (const AudioOutputError&) {
        // Still coming up: the opening asks the server off the main thread.
    }
    const OutputTestSeam::SearchAnswer answer = OutputTestSeam::searchAnswer(*search, std::chrono::seconds(15));
    const Clock::duration searched = Clock::now() - searching;
    const bool answeredWhileStopped = answer != OutputTestSeam::SearchAnswer::none && !wentOn.load();

    const std::optional<turnvale::test::HeldFor> teardown = turnvale::test::heldThread([&] { graph.reset(); });
    const bool tornDownWhileStopped = !wentOn.load();
    const bool backgroundEnded = WorkerPool::waitUntilEveryPoolIdle(std::chrono::seconds(10)) && !wentOn.load();
    judged.store(true);
    letGo.join();

    std::printf("with the server stopped, the search answered %s after %.2f s; tearing the graph down %s\n",
        answer == OutputTestSeam::SearchAnswer::none          ? "nothing"
            : answer == OutputTestSeam::SearchAnswer::unknown ? "\"unknown\""
                                                              : "that it knew the output",
        seconds(searched), teardown ? turnvale::test::describedHeld(*teardown).c_str() : "told no account");
    EXPECT_TRUE(answeredWhileStopped) << "the search did not answer while the server stood (it waited for the "
                                         "server: through ALSA's default, or its own wait was not bounded)";
    if (answer != OutputTestSeam::SearchAnswer::none) {
        EXPECT_EQ(answer, OutputTestSeam::SearchAnswer::unknown) << "a stopped server's output was taken as known";
    }
    ASSERT_TRUE(teardown.has_value()) << "the kernel told no account of the main thread's time";
    EXPECT_TRUE(tornDownWhileStopped) << "tearing the graph down waited for the server";
    EXPECT_LT(teardown->held, kMostHeld) << "tearing the graph down " << turnvale::test::describedHeld(*teardown);
    EXPECT_TRUE(backgroundEnded) << "the background work a quit waits for did not end while the server stood";
}

namespace {

// A server that does not answer, on a socket of the test's own: the first connection is
// taken and never answered (a stopped server's, as a probe waits out its bound on it);
// every later one is closed at once, as a server that hangs up on its clients. Counts
// the connections it took.
class SilentServer {
public:
    SilentServer()
    {
        const std::string path = (folder_ / "native").string();
        const sockaddr_un address = testsupport::unixSocketAddress(path);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(listener_, 16) != 0)
            return;
        server_ = "unix:" + path;
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                if (held_ < 0)
                    held_ = fd;
                else
                    ::close(fd);
                taken_.fetch_add(1);
            }
        });
    }
    ~SilentServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
        if (held_ >= 0)
            ::close(held_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // "unix:PATH"; empty when its socket could not be made.
    const std::string& server() const { return server_; }
    // Waits (up to `seconds`) until it has taken `count` connections.
    bool took(std::size_t count, double seconds) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (taken_.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return taken_.load() >= count;
    }

private:
    testsupport::SocketScratchFolder folder_{"turnvale-silent", std::string_view("native").size()};
    int listener_ = -1;
    int held_ = -1;
    std::atomic<std::size_t> taken_{0};
    std::string server_;
    std::thread thread_;
};

} // namespace

// A graph's device watch that lost its connection probes the server while the launch's
// device search is still waiting out its own probe of a server that does not answer; a
// quit then (the graph torn down) holds the main thread less than 100 ms: the two
// probes take no turns, and the watch's ends at once. The server is one of the test's
// own: it keeps the search's connection unanswered and hangs up on every other.
TEST(AudioOutputStoppedServer, QuittingWhileTheDeviceWatchProbesDoesNotWaitForAnotherProbeOfTheServer)
{
    constexpr auto kMostHeld = std::chrono::milliseconds(100);
    SilentServer silent;
    ASSERT_FALSE(silent.server().empty()) << "the test's server socket could not be made";
    PulseServerOverride useIt(silent.server());
    const turnvale::test::WindowOpeningWait windowBound;
    ManualMainQueue mainQueue;
    std::shared_ptr<OutputDeviceSearch> search = startOutputDeviceSearch();
    ASSERT_TRUE(silent.took(1, 10)) << "the device search did not reach the server";
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue, search);
    // The watch's own connection, hung up on: it probes the server now.
    ASSERT_TRUE(silent.took(2, 10)) << "the device watch did not reach the server";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(OutputTestSeam::searchAnswer(*search, std::chrono::milliseconds(0)), OutputTestSeam::SearchAnswer::none)
        << "the search answered before the quit: the machine gave the test no probe to quit beside";
    const std::optional<turnvale::test::HeldFor> quit = turnvale::test::heldThread([&] { graph.reset(); });
    ASSERT_TRUE(quit.has_value()) << "the kernel told no account of the main thread's time";
    std::printf("quitting while the device watch probed %s\n", turnvale::test::describedHeld(*quit).c_str());
    EXPECT_LT(quit->held, kMostHeld) << "quitting while the device watch probed "
                                     << turnvale::test::describedHeld(*quit);
    EXPECT_EQ(OutputTestSeam::searchAnswer(*search, std::chrono::seconds(10)), OutputTestSeam::SearchAnswer::unknown)
        << "a server that took the search's connection and never answered was taken as known";
}

// Without a server (no socket, or the socket file a killed server left, which nothing
// listens on) the graph knows there is no device, and start is declined.
TEST(AudioOutputNoDevice, WithoutAServerTheGraphHasNoDeviceAndStartIsDeclined)
{
    const testsupport::SocketScratchFolder folder{"turnvale-no-server", std::string_view("native").size()};
    const std::string left = (folder / "native").string();
    const sockaddr_un address = testsupport::unixSocketAddress(left);
    const int leftBehind = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(leftBehind, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    for (const std::string& server : {std::string("unix:/nonexistent/turnvale-no-server"), "unix:" + left}) {
        SCOPED_TRACE(server);
        // Point PulseAudio clients (and ALSA's pulse plugin) at a server that is not there.
        PulseServerOverride noServer(server);
        ManualMainQueue mainQueue;
        std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
        ASSERT_NE(graph, nullptr);
        if (graph->outputFormat().sampleRateHz > 0)
            GTEST_FAIL() << "this machine has an output device outside PulseAudio (ALSA or JACK): a graph without "
                            "one cannot be made here";
        EXPECT_FALSE(graph->outputComingUp()) << "a server that is not there was taken for one not answering";
        EXPECT_EQ(graph->outputFormat(), AudioStreamFormat{});
        EXPECT_EQ(graph->deviceName(), std::nullopt);
        std::optional<std::string> declined;
        try {
            graph->start();
        } catch (const AudioOutputError& error) {
            declined = error.what();
        }
        EXPECT_EQ(declined, std::optional<std::string>("no audio output device"));
        EXPECT_FALSE(graph->isRunning());
    }
    ::close(leftBehind);
}

TEST(AudioOutputLateServer, AServerStartedAfterTheGraphIsReportedAndPlayedTo)
{
    PrivatePulseServer server(PrivatePulseServer::Start::later);
    PulseServerOverride useIt(server.server());
    ManualMainQueue mainQueue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
    if (graph->outputFormat().sampleRateHz > 0)
        GTEST_FAIL() << "this machine has an output device outside PulseAudio (ALSA or JACK): a graph without one "
                        "cannot be made here";
    int changes = 0;
    graph->setOnConfigurationChange([&] { ++changes; });
    SineSource tone;
    tone.frequencyHz = 1000;
    tone.sampleRateHz = 48000;
    tone.level = 0.5f;
    graph->setSource(&SineSource::render, &tone, tone.sampleRateHz, 4096);
    std::optional<std::string> declined;
    try {
        graph->start();
    } catch (const AudioOutputError& error) {
        declined = error.what();
    }
    EXPECT_EQ(declined, std::optional<std::string>("no audio output device"));

    server.start();
    if (!server.answers())
        GTEST_FAIL() << "a private PulseAudio server could not be started";
    ASSERT_TRUE(pumpUntil(mainQueue, std::chrono::seconds(15), [&] { return changes > 0; }));
    EXPECT_EQ(graph->outputFormat().channelCount, 2U);
    EXPECT_GT(graph->outputFormat().sampleRateHz, 0);

    graph->start(); // what the engine's restart path does on the change
    ASSERT_TRUE(graph->isRunning());
    const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (tone.framesRendered.load() < 48000 && std::chrono::steady_clock::now() < flowing)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double rate = 48000;
    const std::vector<float> recorded = recordSinkMonitor(2.0, rate, "turnvale_private", server.server());
    graph->stop();

    std::vector<float> left;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2)
        left.push_back(recorded[i]);
    const auto settle = static_cast<std::size_t>(0.3 * rate);
    ASSERT_GT(left.size(), settle + static_cast<std::size_t>(0.5 * rate)) << "the recorder recorded too little";
    const std::vector<float> heard(left.begin() + static_cast<std::ptrdiff_t>(settle), left.end());
    EXPECT_NEAR(peakOf(heard), 0.5f, 0.15f);
    EXPECT_NEAR(medianCycleFrequency(heard, rate), 1000, 20);
}

// A stream that does not open on the device the server named (the server stopped after
// the probe, or its queue is still full as it goes on) is not the last word: the output
// asks the server again and opens its stream once the server lets it.
TEST(AudioOutputStreamOpen, AStreamThatDidNotOpenIsOpenedAgainOnceTheServerIsAskedAgain)
{
    PrivatePulseServer server(PrivatePulseServer::Start::now, PrivatePulseServer::defaultKind());
    if (!server.answers())
        GTEST_FAIL() << "a private server could not be started";
    PulseServerOverride useIt(server.server());
    // The device's own opener, but the first two streams do not open.
    constexpr int kFailed = 2;
    auto opens = std::make_shared<std::atomic<int>>(0);
    const OutputStreamOpener failingFirst = [opens, device = deviceStreamOpener()](const OutputStreamRequest& request) {
        if (opens->fetch_add(1) < kFailed)
            throw AudioOutputError("the stream did not open");
        return device(request);
    };
    ManualMainQueue mainQueue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue, nullptr, nullptr, failingFirst);
    ASSERT_GT(graph->outputFormat().sampleRateHz, 0) << "the private server's sink was not found";
    int changes = 0;
    graph->setOnConfigurationChange([&] { ++changes; });
    SineSource tone;
    tone.sampleRateHz = 48000;
    graph->setSource(&SineSource::render, &tone, tone.sampleRateHz, 4096);

    try {
        graph->start();
    } catch (const AudioOutputPending&) {
        ASSERT_TRUE(pumpUntil(mainQueue, std::chrono::seconds(15), [&] { return changes > 0; }))
            << "the output did not come up after its stream failed to open twice";
        if (!graph->isRunning())
            graph->start();
    } catch (const AudioOutputError& error) {
        FAIL() << "a stream that did not open on the device the server named was taken as final: " << error.what();
    }
    EXPECT_EQ(opens->load(), kFailed + 1) << "the stream was not tried again as often as it failed to open";
    ASSERT_TRUE(graph->isRunning());
    const auto flowing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tone.framesRendered.load() < 4800 && std::chrono::steady_clock::now() < flowing)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(tone.framesRendered.load(), 4800U) << "the stream opened again but asked for no sound";
    graph->stop();
}

namespace {

using turnvale::test::GivenStream;
using turnvale::test::PlayBreak;

constexpr std::uint64_t kNumberSpan = 1u << 23;
constexpr double kTestRate = 48000;

// A numbered frame: the right channel is the number over the span, the left half as
// much above 0.5 (exact too), so neither is ever silent.
struct Numbering {
    static constexpr std::uint64_t span = kNumberSpan;
    static float left(std::uint64_t frame)
    {
        return 0.5f + static_cast<float>(frame % kNumberSpan) / static_cast<float>(2 * kNumberSpan);
    }
    static float right(std::uint64_t frame)
    {
        return static_cast<float>(frame % kNumberSpan) / static_cast<float>(kNumberSpan);
    }
    // The number of a frame heard, from whichever channel was heard; none for silence.
    static std::optional<std::uint64_t> numberOf(float left, float right)
    {
        if (right != 0.0f)
            return static_cast<std::uint64_t>(std::llround(right * static_cast<float>(kNumberSpan)));
        if (left != 0.0f)
            return static_cast<std::uint64_t>(std::llround((left - 0.5f) * static_cast<float>(2 * kNumberSpan)));
        return std::nullopt;
    }
};
// The play of numbered frames, from frame `first` on.
using NumberedFrames = turnvale::test::NumberedPlay<Numbering>;

// A source whose every frame says which it is: each channel carries the frame's
// number (exact in float up to 2^23), so what was given and what was heard show where
// the sound broke. While `sounding` is off it gives silence and the numbers wait. Each
// render is noted: its first frame, how long the output kept it waiting since the one
// before (the writer stalled, or the server asked for nothing), and the graph's
// underflows and buffer then. A fault may be put in what it gives (RenderFault).
struct NumberedSource {
    struct Render {
        std::uint64_t firstFrame = 0;
        double waitedSeconds = 0;
        std::uint64_t underflows = 0;
        double bufferSeconds = 0;
        std::chrono::steady_clock::time_point at{};
        std::uint32_t frames = 0;
        bool sounded = false; // numbered frames, not silence while the numbers waited
        double stalledSeconds = 0; // this render kept the writer so long (stallSeconds)
        // Every underflow by then, of sound or of silence (either grows the length).
        std::uint64_t paceBreaks = 0;
    };

    explicit NumberedSource(const AudioGraph& graph) : graph(graph), renders(8192) {}

    static bool render(void* context, float* left, float* right, std::uint32_t frameCount)
    {
        auto& self = *static_cast<NumberedSource*>(context);
        const auto now = std::chrono::steady_clock::now();
        const double stall = self.stallSeconds.exchange(0.0);
        if (const std::size_t at = self.rendered.load(std::memory_order_relaxed); at < self.renders.size()) {
            self.renders[at] = {self.next.load(std::memory_order_relaxed),
                self.lastRender == std::chrono::steady_clock::time_point{}
                    ? 0.0
                    : std::chrono::duration<double>(now - self.lastRender).count(),
                self.graph.outputUnderflows(), self.graph.outputBufferSeconds(), now, frameCount,
                self.sounding.load(std::memory_order_relaxed), stall, self.graph.outputPaceBreaks()};
            self.rendered.store(at + 1, std::memory_order_release);
        }
        self.lastRender = now;
        self.calls.fetch_add(1, std::memory_order_relaxed);
        // The writer kept from running, as on a machine whose every core is busy.
        if (stall > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(stall));
        return self.fault.render(&NumberedSource::numbers, &self, left, right, frameCount);
    }

    static bool numbers(void* context, float* left, float* right, std::uint32_t frameCount)
    {
        auto& self = *static_cast<NumberedSource*>(context);
        if (!self.sounding.load(std::memory_order_relaxed)) {
            std::fill_n(left, frameCount, 0.0f);
            std::fill_n(right, frameCount, 0.0f);
            return true;
        }
        std::uint64_t frame = self.next.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < frameCount; ++i, ++frame) {
            left[i] = Numbering::left(frame);
            right[i] = Numbering::right(frame);
        }
        self.next.store(frame, std::memory_order_relaxed);
        return false;
    }

    // The renders noted so far (all of them once the output has stopped).
    std::vector<Render> noted() const
    {
        return {renders.begin(), renders.begin() + static_cast<std::ptrdiff_t>(rendered.load())};
    }

    const AudioGraph& graph;
    std::atomic<bool> sounding{true};
    // The next render keeps the output's writer this long.
    std::atomic<double> stallSeconds{0.0};
    std::atomic<std::uint64_t> next{1};
    std::vector<Render> renders;
    std::atomic<std::size_t> rendered{0};
    // Every render, noted or not.
    std::atomic<std::uint64_t> calls{0};
    // Render thread only.
    std::chrono::steady_clock::time_point lastRender{};
    turnvale::test::RenderFault fault;
};

// Where a numbered recording broke from the numbers, after its first sound: holes of
// silence, frames lost (after silence or not), heard again, or changed.
std::vector<PlayBreak> breaksIn(const std::vector<float>& recorded)
{
    return turnvale::test::readAgainst(recorded, NumberedFrames()).breaks;
}

std::string described(const std::vector<PlayBreak>& breaks)
{
    turnvale::test::ReadStream read;
    read.breaks = breaks;
    return turnvale::test::describedBreaks(read, "lost", "heard again");
}

// Whether the numbers waited at the break, after frame `stoppedAfter` (the silence a
// test made by stopping the sound), frames lost beside it included.
bool numbersWaitedIn(const PlayBreak& at, std::uint64_t stoppedAfter)
{
    return at.silent() && (at.kind == PlayBreak::Kind::hole || at.kind == PlayBreak::Kind::lost)
        && at.after <= stoppedAfter && stoppedAfter <= at.after + at.frames;
}

// The first numbered frame a recording holds.
std::optional<std::uint64_t> firstNumberIn(const std::vector<float>& recorded)
{
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2)
        if (const std::optional<std::uint64_t> number = Numbering::numberOf(recorded[i], recorded[i + 1]))
            return number;
    return std::nullopt;
}

// Pumps the main queue until the condition holds or `seconds` pass.
template <typename Condition>
bool waitFor(ManualMainQueue& queue, double seconds, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        queue.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    queue.runPending();
    return condition();
}

// The output's renders around an underflow after frame `frame`: the longest any of them
// was kept waiting (what stalled the sound), or the most the renders one after another
// fell behind the sound they made, if longer (a stall, and the machine keeping the
// writer after it); the buffer the output held before it, and for how many frames it had
// held that length (a buffer grown moments before has not yet filled). A stall runs the
// sink dry once what the buffer held has played: the render that stalled may lie as far
// before as the buffer is long.
struct HoleCause {
    double stallSeconds = 0;
    double bufferSeconds = 0;
    std::uint64_t heldFrames = 0;
};

HoleCause causeOf(std::uint64_t frame, const std::vector<NumberedSource::Render>& renders, std::uint64_t periodFrames)
{
    const auto bufferBefore = [&](std::uint64_t at) {
        double seconds = 0;
        for (const NumberedSource::Render& render : renders)
            if (render.firstFrame <= at)
                seconds = render.bufferSeconds;
        return seconds;
    };
    const std::uint64_t end = frame > 2 * periodFrames ? frame - 2 * periodFrames : 0;
    const auto bufferFrames = static_cast<std::uint64_t>(bufferBefore(end) * kTestRate);
    const std::uint64_t from = end > bufferFrames ? end - bufferFrames : 0;
    const std::uint64_t to = frame + 2 * periodFrames;
    HoleCause cause;
    std::uint64_t lengthSince = 0;
    for (std::size_t k = 0; k < renders.size(); ++k) {
        const NumberedSource::Render& render = renders[k];
        if (render.firstFrame <= from) {
            if (render.bufferSeconds != cause.bufferSeconds)
                lengthSince = render.firstFrame;
            cause.bufferSeconds = render.bufferSeconds;
        } else if (render.firstFrame <= to) {
            // Kept before it, by it, or after it until the next.
            const double after = k + 1 < renders.size() ? renders[k + 1].waitedSeconds : 0.0;
            cause.stallSeconds = std::max({cause.stallSeconds, render.waitedSeconds, render.stalledSeconds, after});
            for (std::size_t j = k + 1; j < renders.size() && renders[j].firstFrame <= to; ++j) {
                const double behind = std::chrono::duration<double>(renders[j].at - render.at).count()
                    - static_cast<double>(renders[j].firstFrame - render.firstFrame) / kTestRate;
                cause.stallSeconds = std::max(cause.stallSeconds, behind);
            }
        }
    }
    cause.heldFrames = from > lengthSince ? from - lengthSince : 0;
    return cause;
}

// The server's readings of the stream's read index, each at its own time, as a test
// polls the output's account. A server starved of the machine stands, then reads all the
// time it stood at once: it then reads faster than its clock, and drains what the
// stream held that much sooner than any pace of ours.
struct ServerReadings {
    std::vector<OutputAccount::Reading> seen;

    void note(const std::optional<OutputAccount>& account)
    {
        if (account && account->serverReading
            && (seen.empty() || seen.back().atNanos != account->serverReading->atNanos))
            seen.push_back(*account->serverReading);
    }

    // The most frames the server read past its clock's pace between two of its readings
    // from `fromNanos` to `toNanos` (the steady clock).
    std::uint64_t aheadOfItsClock(std::int64_t fromNanos, std::int64_t toNanos) const
    {
        std::uint64_t most = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].atNanos < fromNanos || seen[i].atNanos > toNanos)
                continue;
            for (std::size_t j = i + 1; j < seen.size() && seen[j].atNanos <= toNanos; ++j) {
                if (seen[j].readFrames < seen[i].readFrames)
                    break; // another stream
                const double paced = static_cast<double>(seen[j].atNanos - seen[i].atNanos) * 1e-9 * kTestRate;
                const double read = static_cast<double>(seen[j].readFrames - seen[i].readFrames);
                if (read > paced)
                    most = std::max(most, static_cast<std::uint64_t>(read - paced));
            }
        }
        return most;
    }
};

std::int64_t steadyNanosOf(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The names pipewire-pulse gives the nodes of the output's stream and of the sink
// monitor's recorder (their applications', as PulseAudio lists them).
constexpr const char* kOutputNodeName = "Turnvale";

} // namespace

// The graph's reports as the recorder writes them (a driver catching up, the output's
// node missing a wakeup): each cycle the node was late in is counted once, told by when
// the node was triggered for it, not by the position its report came under.
TEST(GraphCountedLateCycles, ALateCycleIsToldByWhenItsNodeWasTriggered)
{
    const std::string sink = PrivatePulseServer::sinkName;
    const auto line = [&](std::int64_t position, std::int64_t signal, const std::string& node = kOutputNodeName) {
        return "late " + std::to_string(7'055'382'146'950 + position) + " " + std::to_string(position) + " 2048 "
            + sink + (node == kOutputNodeName ? " 51 " : " 43 ") + std::to_string(signal) + " " + node + "\n";
    };
    struct Case {
        const char* name;
        std::string lines;
        std::size_t cycles;
    };
    const std::vector<Case> cases = {
        {"one cycle reported twice", line(1'718'272, 7'055'405'616'210) + line(1'718'272, 7'055'405'616'210), 1},
        {"two cycles under one position",
            line(1'718'272, 7'055'405'616'210) + line(1'718'272, 7'055'405'689'659), 2},
        {"one cycle under two positions", line(1'718'272, 7'055'405'689'659) + line(1'720'320, 7'055'405'689'659),
            1},
        {"a plain stream late beside it is its own",
            line(1'718'272, 7'055'405'616'210) + line(1'718'272, 7'055'405'616'210, "pacat"), 2},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::istringstream lines(row.lines);
        EXPECT_EQ(GraphXruns::parsed(lines).late.size(), row.cycles);
    }
}

// Each underflow notice the server sent is counted by the output's next render after
// it, in turn: told by where the stream stood in the numbers, never by when.
TEST(UnderflowNotices, EachIsCountedInTurnByTheRenderAfterIt)
{
    using turnvale::test::NoticeInTurn;
    struct Case {
        const char* name;
        std::vector<NoticeInTurn> notices;
        std::vector<std::uint64_t> countedAt;
        std::vector<std::size_t> unexplained;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}, {}},
        {"counted by the render after it", {{1000, 500}}, {1024}, {}},
        {"counted at the edge of its allowance", {{1000, 500}}, {1500}, {}},
        {"counted past its allowance", {{1000, 500}}, {1501}, {0}},
        {"never counted", {{1000, 500}}, {}, {0}},
        {"counted before it passed", {{1000, 500}}, {900}, {0}},
        {"an underflow counted but no notice", {}, {1024}, {}},
        {"two notices at once, counted on the renders that follow", {{1000, 600}, {1000, 600}}, {1024, 1536}, {}},
        {"two notices, one count", {{1000, 500}, {3000, 500}}, {1024}, {1}},
        {"the second counted in the first's turn, the first's never", {{1000, 500}, {3000, 500}}, {3024}, {0}},
        {"a count for none before the notice is no count of it", {{3000, 500}}, {1024, 3024}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(turnvale::test::noticesNotCountedInTurn(row.notices, row.countedAt), row.unexplained);
    }
}

// Until the output hears a notice it writes what the server had asked for by then and
// the rest of the render it is in (here of 512 frames); the render after counts it,
// and notices heard together a render apart. A count past that was passed on late,
// however long the buffer the server asked to fill.
TEST(UnderflowNotices, EachIsCountedWithinWhatTheServerHadAskedForAndARender)
{
    using turnvale::test::PassedNotice;
    constexpr std::uint64_t kRender = 512;
    struct Case {
        const char* name;
        std::vector<PassedNotice> passed;
        std::vector<std::uint64_t> countedAt;
        std::vector<std::size_t> unexplained;
    };
    const std::vector<Case> cases = {
        {"nothing asked: by the render after the one it came in", {{1000, 0}}, {1000 + kRender + 1}, {}},
        {"nothing asked: a render later", {{1000, 0}}, {1000 + 2 * kRender + 1}, {0}},
        {"after all the server had asked for", {{1000, 1536}}, {1000 + 1536 + kRender + 1}, {}},
        {"a frame past what the server had asked for", {{1000, 1536}}, {1000 + 1536 + kRender + 2}, {0}},
        // A grown buffer of 32 renders, the server having asked for most of it as it ran dry.
        {"on a grown buffer, passed on 32 renders late", {{1000, 13984}}, {1000 + 32 * kRender + 1}, {0}},
        {"two heard together, on the renders that follow", {{1000, 0}, {1000, 0}},
            {1000 + kRender + 1, 1000 + 2 * kRender + 1}, {}},
        {"two heard together, the second a render late", {{1000, 0}, {1000, 0}},
            {1000 + kRender + 1, 1000 + 3 * kRender + 1}, {1}},
        {"the second asked for more than the first's turn", {{1000, 0}, {1200, 2048}},
            {1000 + kRender + 1, 1200 + 2048 + kRender + 1}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            turnvale::test::noticesNotCountedInTurn(turnvale::test::noticesInTurn(row.passed, kRender), row.countedAt),
            row.unexplained);
    }
}

// What measures how long the output has played, for the tests that move it by hand.
std::atomic<std::int64_t> handClockNanos{1'000'000'000'000};
std::int64_t handClock() noexcept { return handClockNanos.load(); }

// A NumberedSource playing through the device graph to a private server's null sink,
// half a second in, every frame it hands the server tapped. The server is of the kind
// the run is against (PulseAudio, or PipeWire's pipewire-pulse), unless a test needs
// PulseAudio's own. Once the output has stopped, the hand-over is judged: our side by the
// server's own account, and what the sink was heard to play by the one rule.
class NumberedOutput : public testing::Test {
protected:
    explicit NumberedOutput(PrivatePulseServer::Kind kind = PrivatePulseServer::defaultKind())
        : server(PrivatePulseServer::Start::now, kind)
    {
    }

    void SetUp() override
    {
        if (!server.answers())
            GTEST_FAIL() << "a private PulseAudio server could not be started";
        if (server.kind() == PrivatePulseServer::Kind::pipewire)
            graphCycles.emplace(server.folder());
        if (observeTheProtocol || (observeOnPipeWire && server.kind() == PrivatePulseServer::Kind::pipewire)) {
            observer.emplace(server.server(), turnvale::test::ProtocolHolder::getPlaybackLatency,
                turnvale::test::ProtocolHolder::Hold::answers);
            ASSERT_FALSE(observer->server().empty()) << "the proxy could not listen";
            noSharedMemory.emplace("PULSE_CLIENTCONFIG", observer->clientConfig());
        }
        useIt.emplace(observer ? observer->server() : server.server());
        graph = makeDeviceAudioGraph(mainQueue, nullptr, playedClock);
        if (graph->outputFormat().sampleRateHz != kTestRate)
            GTEST_FAIL() << "no output at 48 kHz on the private server";
        numbered = std::make_unique<NumberedSource>(*graph);
        graph->setSource(&NumberedSource::render, numbered.get(), kTestRate, 4096);
        OutputTestSeam::setWriteTap(*graph, &GivenStream::tap, &given);
        graph->start();
        ASSERT_TRUE(graph->isRunning());
        shortBuffer = graph->outputBufferSeconds();
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return numbered->next.load() > 24000; }));
        // The graph reports its cycles once a stream plays.
        if (graphCycles) {
            const std::string whyNot = graphCycles->whyNot(10);
            ASSERT_TRUE(whyNot.empty()) << "PipeWire's own count of what it lost cannot be read: " << whyNot;
        }
    }

    void TearDown() override
    {
        if (graph)
            graph->stop();
    }

    // Once the sound stopped: the output waits for sound, by its own state (a second of
    // silence after the sound stopped, however long a busy machine takes to write it).
    bool waitUntilIdle(std::function<void()> meanwhile = {})
    {
        return waitFor(mainQueue, 10, [&] {
            if (meanwhile)
                meanwhile();
            const std::optional<OutputAccount> account = graph->outputAccount();
            return account && account->idle;
        });
    }

    // Stops the output and judges the hand-over: our side by the server's own account
    // (what was given, from its write `from` on, is the numbered play from frame
    // `first`), then each recording by the one rule, what the sink lost told with the
    // server's counts.
    void judgeTheHandOver(const std::vector<turnvale::test::HeardBy>& heard, std::size_t from = 0,
        std::uint64_t first = 1)
    {
        graph->stop();
        const NumberedFrames play(first);
        turnvale::test::expectTheHandOverWhole(
            turnvale::test::settledAccount(*graph), given, {{play, from}}, false, heard, graphXruns(), stalls);
    }

    // What the graph counted as lost for each node, on PipeWire; none on PulseAudio,
    // which tells every hole to the stream.
    const GraphXruns* graphXruns() const { return graphCycles ? &*graphCycles : nullptr; }

    // Set by a test that makes the stream run dry itself.
    turnvale::test::Stalls stalls = turnvale::test::Stalls::none;
    PrivatePulseServer server;
    // Watches the graph from before the output's stream is made to the test's end.
    std::optional<GraphXruns> graphCycles;
    // On PipeWire the output may talk to the server through a proxy that notes what
    // passes (it holds nothing back).
    bool observeOnPipeWire = false;
    bool observeTheProtocol = false;
    std::optional<turnvale::test::ProtocolHolder> observer;
    std::optional<EnvironmentOverride> noSharedMemory;
    std::optional<PulseServerOverride> useIt;
    ManualMainQueue mainQueue;
    // What the output handed its server; outlives the graph that writes it.
    GivenStream given{120, kTestRate};
    std::unique_ptr<AudioGraph> graph;
    std::unique_ptr<NumberedSource> numbered;
    // What the output keeps queued when it starts.
    double shortBuffer = 0;
    // What measures how long the output played since an underflow; none: the steady clock.
    ClockNanosFunction playedClock = nullptr;
};

class AudioOutputUnderLoad : public NumberedOutput {
protected:
    AudioOutputUnderLoad()
    {
        playedClock = &handClock;
        stalls = turnvale::test::Stalls::theTestMakesThem;
    }

    // Plays afresh on the short buffer, however the machine grew the output's: once the
    // length fresh plays keep has lapsed (30 s more of playing on the hand clock), the
    // sound stops until the output idles, and starts again, woken as a scrub's grain
    // wakes it (a silent one): a start of the transport would lengthen the stream as its
    // first sound goes out. Answers the last frame before the stop (the silence after it
    // is the test's), once the fresh play sounds.
    std::optional<std::uint64_t> playAfreshOnTheShortBuffer()
    {
        handClockNanos += std::chrono::nanoseconds(std::chrono::seconds(31)).count();
        numbered->sounding.store(false);
        const bool idled = waitUntilIdle();
        const std::uint64_t stoppedAfter = numbered->next.load() - 1;
        numbered->sounding.store(true);
        graph->playGrain(std::vector<float>(1, 0.0f), std::vector<float>(1, 0.0f), kTestRate);
        if (!idled || !waitFor(mainQueue, 5, [&] { return numbered->next.load() > stoppedAfter + 4096; }))
            return std::nullopt;
        return stoppedAfter;
    }
};

class AudioOutputGrownBuffer : public NumberedOutput {
protected:
    AudioOutputGrownBuffer()
    {
        playedClock = &handClock;
        observeTheProtocol = true;
        stalls = turnvale::test::Stalls::theTestMakesThem;
    }

    // The sink stops taking from its streams (suspended), or takes again; its time
    // stood is not caught up.
    bool suspendTheSink(bool suspended)
    {
        return runProgram({"timeout", "5", "pactl", "--server=" + server.server(), "suspend-sink",
                              PrivatePulseServer::sinkName, suspended ? "1" : "0"})
                   .exitCode
            == 0;
    }
};

// On a busy machine the output's writer is kept from running now and then, longer than
// its buffer holds. Here its render stalls, as the machine would make it: the first
// stall is longer than the short buffer, so the sink plays a hole; the graph counts it
// as an underflow, and the buffer grows fourfold. Once that has filled, a second stall,
// also longer than the short buffer but within half the grown one, makes no underflow.
// An underflow on a grown buffer from a stall longer than half of it, or before it
// filled (the machine held the writer up more than the test did), is the machine's, and
// is told as such. The machine may have grown the buffer before the first stall: the
// output then plays afresh on the short one first.
TEST_F(AudioOutputUnderLoad, AStallPastTheShortBufferGrowsItFourfoldAndNoStallWithinHalfTheGrownOneRunsItDry)
{
    turnvale::test::MonitorRecorder recorder(30, kTestRate, PrivatePulseServer::sinkName, server.server());
    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return recorder.isRecording(); }));
    const std::uint64_t countedBefore = graph->outputUnderflows();
    const double stall = shortBuffer + 0.08;
    // The last frame before each stop the test made: the silence after it is the test's.
    std::vector<std::uint64_t> stops;
    std::optional<NumberedSource::Render> stalled;
    for (int attempt = 0; attempt < 5 && !(stalled && stalled->bufferSeconds == shortBuffer); ++attempt) {
        if (graph->outputBufferSeconds() != shortBuffer) {
            const std::optional<std::uint64_t> stoppedAfter = playAfreshOnTheShortBuffer();
            ASSERT_TRUE(stoppedAfter.has_value()) << "the output did not idle, or did not play again";
            stops.push_back(*stoppedAfter);
        }
        const std::uint64_t counted = graph->outputUnderflows();
        const std::optional<OutputAccount> accountBefore = graph->outputAccount();
        const std::size_t notedBefore = numbered->rendered.load();
        numbered->stallSeconds.store(stall);
        // The render that stalls says the buffer it stalled on.
        ASSERT_TRUE(waitFor(mainQueue, 5, [&] {
            const std::vector<NumberedSource::Render> renders = numbered->noted();
            const auto at = std::find_if(renders.begin() + static_cast<std::ptrdiff_t>(notedBefore), renders.end(),
                [](const NumberedSource::Render& render) { return render.stalledSeconds > 0; });
            stalled = at == renders.end() ? std::nullopt : std::optional(*at);
            return stalled.has_value();
        })) << "the output rendered nothing";
        if (stalled->bufferSeconds == shortBuffer) {
            ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return graph->outputUnderflows() > counted; }))
                << "a writer stalled for " << stall * 1000 << " ms on a buffer of " << shortBuffer * 1000
                << " ms made no underflow the graph counted";
            // The server asked and the writer was held: the hole is the writer's.
            const std::optional<OutputAccount> accountAfter = graph->outputAccount();
            ASSERT_TRUE(accountBefore && accountAfter);
            EXPECT_LT(accountAfter->holesTheServerMade - accountBefore->holesTheServerMade,
                accountAfter->holesHeard - accountBefore->holesHeard)
                << "the hole of a writer stalled while the server asked was told as the server's own";
        }
    }
    ASSERT_EQ(stalled->bufferSeconds, shortBuffer) << "the machine grew the buffer before each of 5 stalls";
    const double grownBuffer = graph->outputBufferSeconds();
    const std::uint64_t periodFrames = [&] {
        const std::vector<NumberedSource::Render> renders = numbered->noted();
        return renders.size() > 1 ? renders[1].firstFrame - renders[0].firstFrame : 512;
    }();
    // A stall within half the grown buffer, once it has filled: rendered on its length for
    // twice that and more (as the renders' notes tell an underflow after it as on a filled
    // buffer), and holding three quarters of it by the server's own account. The stall is
    // over and played out once the server has read all that was given before the render
    // after it: any notice it made has come by then. One that made none makes the case;
    // one the machine held past half the buffer, that ran it dry before it filled, or
    // while the server read faster than its clock, is tried again, and a machine that
    // spoils every try fails the test in words.
    double coveredStall = 0;
    bool covered = false;
    std::string tries;
    ServerReadings readings;
    for (int attempt = 0; attempt < 4 && !covered; ++attempt) {
        // The machine may grow it further meanwhile: the length the renders are on.
        double buffer = grownBuffer;
        std::optional<OutputAccount> account;
        bool filled = false;
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] {
            const std::vector<NumberedSource::Render> renders = numbered->noted();
            account = graph->outputAccount();
            readings.note(account);
            if (filled || renders.empty())
                return filled;
            buffer = renders.back().bufferSeconds;
            const auto bufferFrames = static_cast<std::uint64_t>(buffer * kTestRate);
            auto since = renders.rbegin();
            while (since + 1 != renders.rend() && (since + 1)->bufferSeconds == buffer) ++since;
            filled = renders.back().firstFrame >= since->firstFrame + 2 * (bufferFrames + periodFrames) && account
                && account->serverWrittenFrames && account->serverReading
                && account->serverReading->atNanos >= steadyNanosOf(since->at)
                && *account->serverWrittenFrames >= account->serverReading->readFrames + 3 * bufferFrames / 4;
            return filled;
        })) << "the grown buffer of " << buffer * 1000 << " ms did not fill in 10 s by the server's account";
        const std::uint64_t noticesBefore = account->underflowNotices;
        const std::size_t notedBefore = numbered->rendered.load();
        coveredStall = buffer / 2 - 0.02;
        numbered->stallSeconds.store(coveredStall);
        std::optional<std::size_t> stalledAt;
        std::optional<std::uint64_t> givenBefore;
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] {
            const std::vector<NumberedSource::Render> renders = numbered->noted();
            if (!stalledAt) {
                const auto at = std::find_if(renders.begin() + static_cast<std::ptrdiff_t>(notedBefore), renders.end(),
                    [](const NumberedSource::Render& render) { return render.stalledSeconds > 0; });
                if (at != renders.end())
                    stalledAt = static_cast<std::size_t>(at - renders.begin());
            }
            account = graph->outputAccount();
            readings.note(account);
            if (!givenBefore && stalledAt && renders.size() > *stalledAt + 1)
                givenBefore = account->streamGivenFrames;
            return givenBefore && account->serverReading && account->serverReading->readFrames >= *givenBefore;
        })) << "the server did not read, within 10 s, what was given before the render after a stall of "
            << coveredStall * 1000 << " ms";
        const std::uint64_t notices = account->underflowNotices - noticesBefore;
        covered = notices == 0;
        if (!covered) {
            const std::vector<NumberedSource::Render> renders = numbered->noted();
            const HoleCause cause = causeOf(renders[*stalledAt + 1].firstFrame, renders, periodFrames);
            tries += " " + std::to_string(notices) + " underflow notices, the writer kept "
                + std::to_string(std::lround(cause.stallSeconds * 1000)) + " ms at the most on a buffer of "
                + std::to_string(std::lround(cause.bufferSeconds * 1000)) + " ms, the server read "
                + std::to_string(readings.aheadOfItsClock(steadyNanosOf(renders[notedBefore].at),
                                     steadyNanosOf(std::chrono::steady_clock::now()))
                    * 1000 / static_cast<std::uint64_t>(kTestRate))
                + " ms past its clock's pace;";
        }
    }
    recorder.stop();
    const std::vector<float> recorded = recorder.finish();
    mainQueue.runPending();
    const std::uint64_t counted = graph->outputUnderflows() - countedBefore;
    judgeTheHandOver({{&recorded, &recorder}});

    const std::vector<NumberedSource::Render> renders = numbered->noted();
    std::vector<PlayBreak> played;
    for (const PlayBreak& at : breaksIn(recorded))
        if (at.silent()
            && std::none_of(stops.begin(), stops.end(), [&](std::uint64_t after) { return numbersWaitedIn(at, after); }))
            played.push_back(at);
    // Each underflow the graph counted on a grown buffer, against what kept the writer
    // before it: grown and filled, the buffer holds twice the stalls it grew for, so one
    // within half of it must not run it dry. A longer one, one before the grown buffer had
    // filled, or one while the server read past its clock's pace by more than the quarter
    // of the buffer a covered stall leaves (it stood, and caught up), is a starved
    // machine, no fault of the output.
    std::size_t uncovered = 0;
    std::size_t starved = 0;
    std::string uncoveredText;
    for (std::size_t i = 1; i < renders.size(); ++i) {
        if (renders[i].underflows == renders[i - 1].underflows || renders[i - 1].bufferSeconds <= shortBuffer)
            continue;
        const HoleCause cause = causeOf(renders[i].firstFrame, renders, periodFrames);
        const bool filled = cause.heldFrames >= static_cast<std::uint64_t>(cause.bufferSeconds * kTestRate);
        // Since the sound the buffer held before the underflow was given.
        const auto reach = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(cause.bufferSeconds + 2 * static_cast<double>(periodFrames) / kTestRate));
        const bool serverAhead =
            readings.aheadOfItsClock(steadyNanosOf(renders[i].at - reach), steadyNanosOf(renders[i].at))
            > static_cast<std::uint64_t>(cause.bufferSeconds * kTestRate / 4);
        if (cause.bufferSeconds > shortBuffer && filled && cause.stallSeconds < cause.bufferSeconds / 2
            && !serverAhead) {
            ++uncovered;
            uncoveredText += " at frame " + std::to_string(renders[i].firstFrame) + " (the writer kept "
                + std::to_string(std::lround(cause.stallSeconds * 1000)) + " ms at the most on a buffer of "
                + std::to_string(std::lround(cause.bufferSeconds * 1000)) + " ms);";
        } else {
            ++starved;
        }
    }
    std::printf("writer stalled for %.0f ms, then %.0f ms: %zu holes the sink played, %llu underflows counted; "
                "buffer %.0f ms, then %.0f ms (%zu fresh plays on the short buffer first); %zu underflows on a grown "
                "buffer from stalls longer than half of it, before it filled or while the server caught up; the "
                "server read %.0f ms past its clock's pace at the most; the holes:%s\n",
        stall * 1000, coveredStall * 1000, played.size(), static_cast<unsigned long long>(counted), shortBuffer * 1000,
        grownBuffer * 1000, stops.size(), starved,
        static_cast<double>(readings.aheadOfItsClock(0, std::numeric_limits<std::int64_t>::max())) * 1000 / kTestRate,
        described(played).c_str());

    // The first stall ran the short buffer dry.
    ASSERT_FALSE(played.empty()) << "the sink played no hole";
    EXPECT_GE(grownBuffer, 4 * shortBuffer - 1e-9);
    EXPECT_GT(coveredStall, shortBuffer);
    EXPECT_EQ(uncovered, 0u) << "underflows on a grown buffer that held twice their stall:" << uncoveredText;
    EXPECT_TRUE(covered) << "the machine gave the test no stall within half the filled grown buffer to make its "
                            "case: each ran it dry, held past half of it, before it filled or while the server "
                            "caught up:"
                         << tries;
}

// After underflows grew the output's buffer, a fresh play after idling starts with the
// length the output's policy chose for it (the policy is judged on its own, on a scripted
// history and a hand clock): what only the device shows is checked here, that the stream
// gets that length, that every frame is given once, in order, and that the server refuses
// none. Kept: two underflows two seconds of playing apart, then idle: the fresh play
// opens a new stream of the grown length. Short again: one hiccup (the hand clock
// stands, so whatever underflows the machine adds fall in it), then idle, and the sink
// stands at the wake with the grown stream still half full and its timing stale: the
// stream is shortened in place and takes no write it cannot hold.
TEST_F(AudioOutputGrownBuffer, AFreshPlayAfterIdlingGetsTheLengthThePolicyChoseAndTheServerRefusesNothing)
{
    struct Case {
        const char* name;
        int underflows; // 2 s of playing apart on the hand clock
        bool kept;
    };
    std::vector<std::vector<float>> recordings;
    std::vector<std::unique_ptr<turnvale::test::MonitorRecorder>> recorders;
    for (const Case& row : {Case{"two underflows 2 s of playing apart: the grown length kept", 2, true},
             Case{"one hiccup, the sink standing at the wake: the short length", 1, false}}) {
        SCOPED_TRACE(row.name);
        // Whatever length was held lapses: 30 s of playing without an underflow.
        handClockNanos += std::chrono::nanoseconds(std::chrono::seconds(31)).count();
        for (int made = 0; made < row.underflows; ++made) {
            if (made > 0)
                handClockNanos += std::chrono::nanoseconds(std::chrono::seconds(2)).count();
            // The writer is kept from running longer than the output holds, as a busy
            // machine keeps it: an underflow on any server.
            const std::uint64_t countedBefore = graph->outputUnderflows();
            const double stall = graph->outputBufferSeconds() + 0.08;
            numbered->stallSeconds.store(stall);
            ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return graph->outputUnderflows() > countedBefore; }))
                << "a writer stalled for " << stall * 1000 << " ms made no underflow the graph counted";
            // Filled again before the next stall or the stop.
            std::this_thread::sleep_for(std::chrono::duration<double>(2 * graph->outputBufferSeconds()));
        }
        mainQueue.runPending();
        const double grownBuffer = graph->outputBufferSeconds();
        ASSERT_GT(grownBuffer, shortBuffer) << "the underflows grew no buffer";
        const std::uint64_t streamsBefore = graph->outputAccount().value_or(OutputAccount{}).streams;

        recorders.push_back(std::make_unique<turnvale::test::MonitorRecorder>(
            14, kTestRate, PrivatePulseServer::sinkName, server.server()));
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return recorders.back()->isRecording(); }));
        numbered->sounding.store(false);
        ASSERT_TRUE(waitUntilIdle()) << "the output did not idle";
        if (!row.kept) {
            // Half of what the stream held has played: the server has asked for that much
            // again, and the stream still holds more than twice the short length. It
            // holds it while the sink stands, and its timing goes stale meanwhile.
            std::this_thread::sleep_for(std::chrono::duration<double>(grownBuffer / 2));
            observer->hold();
            ASSERT_TRUE(suspendTheSink(true)) << "the sink could not be suspended";
        }
        const std::uint64_t stoppedAfter = numbered->next.load() - 1;
        const std::size_t asksBefore = observer->observed().askedLengths.size();
        const std::uint64_t paceBreaksAtWake = graph->outputPaceBreaks();
        numbered->sounding.store(true);
        graph->wake();
        if (!row.kept) {
            // The writer writes what the server asked for before the sink stood, on the
            // shorter length, by its own count of what the sink has read.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(suspendTheSink(false)) << "the sink could not be resumed";
            observer->release();
        }
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return numbered->next.load() > stoppedAfter + 9600; }))
            << "the fresh play did not sound";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const OutputAccount account = graph->outputAccount().value_or(OutputAccount{});
        recordings.push_back(recorders.back()->finishIn(0.5));
        // The length the fresh play started with, as its first render saw it (underflows
        // after it, of a sink that stood, may grow it again), and the first length asked
        // of the server after the wake, at the server's door.
        const std::vector<NumberedSource::Render> renders = numbered->noted();
        const auto first = std::find_if(renders.begin(), renders.end(),
            [&](const NumberedSource::Render& render) { return render.sounded && render.firstFrame > stoppedAfter; });
        ASSERT_NE(first, renders.end()) << "no render of the fresh play was noted";
        const std::vector<std::uint32_t> asked = observer->observed().askedLengths;
        ASSERT_GT(asked.size(), asksBefore) << "the server was asked for no length after the wake";
        const std::uint64_t askedFrames = asked[asksBefore] / (2 * sizeof(float));
        // A busy machine may run the new stream dry before its first sound (the sink
        // stood, the writer waited): the underflow, of the silence before it too, grows the
        // length within that render, before it notes it. The length chosen is then the one
        // asked first at the server's door, and the growth the one after.
        const auto firstSaw = static_cast<std::uint64_t>(std::llround(first->bufferSeconds * kTestRate));
        const bool grewAtTheFirstRender = first->paceBreaks > paceBreaksAtWake && askedFrames != firstSaw;
        const double chosen =
            grewAtTheFirstRender ? static_cast<double>(askedFrames) / kTestRate : first->bufferSeconds;
        std::printf("%s: grown to %.0f ms, the fresh play chose %.0f ms%s, the server was asked for %.0f ms; "
                    "%llu streams before, %llu now\n",
            row.name, grownBuffer * 1000, chosen * 1000,
            grewAtTheFirstRender ? " (by the server's door: an underflow at its first render grew it)" : "",
            static_cast<double>(askedFrames) * 1000 / kTestRate, static_cast<unsigned long long>(streamsBefore),
            static_cast<unsigned long long>(account.streams));
        if (grewAtTheFirstRender) {
            ASSERT_GT(asked.size(), asksBefore + 1)
                << "an underflow at the fresh play's first render grew its length, and the server was asked for "
                   "one length only after the wake: the machine did not let the test see the length chosen";
            EXPECT_GT(firstSaw, askedFrames) << "the fresh play's first render saw its length shrink";
            EXPECT_EQ(asked[asksBefore + 1] / (2 * sizeof(float)), firstSaw)
                << "the grown length the first render saw was not the one asked next";
        } else {
            EXPECT_EQ(askedFrames, static_cast<std::uint64_t>(std::llround(chosen * kTestRate)))
                << "the stream was not asked of the server at the length the output chose";
        }
        if (row.kept) {
            EXPECT_GT(chosen, shortBuffer) << "two underflows 2 s of playing apart held no grown length";
            EXPECT_EQ(account.streams, streamsBefore + 1) << "the grown length was not taken up on a new stream";
        } else {
            EXPECT_EQ(chosen, shortBuffer) << "one hiccup held the grown length";
            EXPECT_EQ(account.streams, streamsBefore) << "the stream was not shortened in place";
        }
    }
    std::vector<turnvale::test::HeardBy> heard;
    for (std::size_t i = 0; i < recordings.size(); ++i) heard.emplace_back(&recordings[i], recorders[i].get());
    judgeTheHandOver(heard);
}

// The server's timing answers are held back from before the output idles: the last
// reading it has, taken while the sink played, has the sink reading on past all the
// stream held, though it ran dry and the sink stands at its end. A fresh play lengthens
// the stream as its first sound goes out, filled to the longer length before the server
// is asked for it, by the writer's own count: never past the most the stream may hold by
// the server's last reading, so the server refuses no write, and every frame is given
// once, in order.
TEST_F(AudioOutputGrownBuffer, AFreshPlayWithItsTimingStaleIsGivenNoMoreThanTheStreamMayHold)
{
    ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return observer->passedReplies() > 0; }))
        << "the server told the playing stream's timing no time";
    observer->hold();
    numbered->sounding.store(false);
    ASSERT_TRUE(waitUntilIdle()) << "the output did not idle";
    // Longer than the most the stream may hold: by the last reading's pace, the sink has
    // read that much past its end.
    waitFor(mainQueue, 1.5, [] { return false; });
    const std::uint64_t stoppedAfter = numbered->next.load() - 1;
    numbered->sounding.store(true);
    graph->wake();
    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return numbered->next.load() > stoppedAfter + 9600; }))
        << "the fresh play did not sound";
    waitFor(mainQueue, 0.5, [] { return false; });
    observer->release();
    waitFor(mainQueue, 0.5, [] { return false; });
    const OutputAccount account = graph->outputAccount().value_or(OutputAccount{});
    std::printf("the server refused %llu writes; %llu streams, %llu underflows, %.0f ms kept\n",
        static_cast<unsigned long long>(account.overflowNotices), static_cast<unsigned long long>(account.streams),
        static_cast<unsigned long long>(account.underflowNotices), graph->outputBufferSeconds() * 1000);
    EXPECT_EQ(account.overflowNotices, 0u) << "the stream was given more than it may hold: the server refused writes";
    judgeTheHandOver({});
}

// Ends the stream through PulseAudio's command-line socket, which PipeWire has not.
class AudioOutputEndedStream : public NumberedOutput {
protected:
    AudioOutputEndedStream() : NumberedOutput(PrivatePulseServer::Kind::pulseaudio)
    {
        stalls = turnvale::test::Stalls::theTestMakesThem;
    }
};

// The server ends the output's stream while it plays (`pacmd kill-sink-input`): the
// graph stops, tells the handler as for any change of the output, no longer pulls the
// source, and its latency says the sound rendered last is not heard; the handler's
// answer, a start, opens a new stream that is given the play from the first frame the
// old one never rendered on, and is heard.
TEST_F(AudioOutputEndedStream, AStreamTheServerEndsStopsTheOutputAndTellsTheHandlerAndTheNextStartIsHeard)
{
    int changes = 0;
    graph->setOnConfigurationChange([&] { ++changes; });
    const std::vector<unsigned int> streams = turnvale::test::sinkInputsOn(server.server());
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_TRUE(turnvale::test::killSinkInput(server.server(), streams[0]));

    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return changes > 0; })) << "the ended stream went unnoticed";
    EXPECT_FALSE(graph->isRunning());
    // The render whose write failed is lost with the stream: what the next stream is
    // given is judged from there.
    const std::uint64_t givenBefore = given.frames();
    const std::uint64_t stoppedAt = numbered->next.load();
    const double latencyThen = graph->presentationLatencySeconds();
    const auto then = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(numbered->next.load(), stoppedAt) << "the source is still pulled";
    // What the stream held is never heard: the sound last rendered is the further from
    // being heard the longer since, so a clock that reads the latency holds where the
    // stream ended.
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
    EXPECT_NEAR(graph->presentationLatencySeconds() - latencyThen, waited, 0.05);

    // The handler's answer, as the engine's: a new stream, on which the source sounds
    // again once the recorder hears the stream.
    numbered->sounding.store(false);
    graph->start();
    ASSERT_TRUE(graph->isRunning());
    // Two seconds heard from the wake, however long the recorder took to start.
    turnvale::test::MonitorRecorder recorder(60.0, kTestRate, PrivatePulseServer::sinkName, server.server());
    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return recorder.isRecording(); }));
    numbered->sounding.store(true);
    graph->wake();
    const std::vector<float> recorded = recorder.finishIn(2.0);
    mainQueue.runPending();
    // Whatever the machine did to the sink, the frames given from the restart on are the
    // play's from where the old stream stopped, in order and once, and the server took
    // them.
    judgeTheHandOver({{&recorded, &recorder}}, static_cast<std::size_t>(givenBefore), stoppedAt);
    ASSERT_TRUE(firstNumberIn(recorded).has_value()) << "nothing was heard after the restart";
}

// The output's latency comes from its own stream's timing: playing opens no other
// connection to the server (none listing every stream once a second).
TEST_F(AudioOutputEndedStream, PlayingOpensNoOtherConnectionToTheServer)
{
    const RunResult events =
        runProgram({"timeout", "-s", "INT", "3.5", "pactl", "--server=" + server.server(), "subscribe"});
    std::istringstream lines(events.output);
    std::string line;
    std::vector<std::string> clients;
    while (std::getline(lines, line))
        if (line.find("'new' on client") != std::string::npos)
            clients.push_back(line);
    EXPECT_GT(graph->presentationLatencySeconds(), 0.0);
    EXPECT_LT(graph->presentationLatencySeconds(), 1.0);
    // pactl's own connection is made before it subscribes, so it is not among them.
    EXPECT_TRUE(clients.empty()) << clients.size() << " connections, the first: " << clients.front();
}

class AudioOutputStalledServer : public NumberedOutput {
protected:
    AudioOutputStalledServer()
    {
        playedClock = &handClock;
        observeTheProtocol = true;
        stalls = turnvale::test::Stalls::theTestMakesThem;
    }
};

// The sound server stops now and then while the output plays (SIGSTOP, then SIGCONT),
// once during the first fresh play after the output's held length lapsed, when the
// buffer shrinks back to the short length. The output never runs further ahead of what
// the sink plays than its buffer holds (a server asking for more than the length lets it
// race ahead, and what is heard falls that much behind the clock), and the second after
// each stall gives about what the sink read then. Both are the server's own account, at
// each answer to the output's timing requests: its read index against the write index,
// on its own clock; a machine that holds up the server holds up both. Through a proxy
// that notes what passes, every underflow notice the server sent was counted in turn,
// by where the stream stood as it passed and what the server had asked for by then;
// on PipeWire every frame rendered went to the server in order, straight after the one
// before, and every notice reached the output's account. The stall stops the
// sink's daemon alone (on PipeWire pipewire-pulse still answers, as while the graph is
// held up), seen stopped before the stall is timed. The hand-over is proven by the
// server's account, and what the sink was heard to play is judged by the one rule.
TEST_F(AudioOutputStalledServer, TheOutputKeepsToTheSinksPaceThroughStallsAndCountsEveryUnderflowNotice)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    struct Stall {
        const char* name;
        milliseconds length;
        bool freshPlayOnShortBuffer; // stopped until idle after the held length lapsed, then played
    };
    const std::vector<Stall> stalls = {{"on the short buffer", milliseconds(300), false},
        {"on the grown buffer", milliseconds(300), false}, {"longer than the grown buffer", milliseconds(500), false},
        {"in the first fresh play once the held length lapsed", milliseconds(300), true},
        {"playing on", milliseconds(300), false}};
    constexpr double kBetweenSeconds = 1.6;
    constexpr double kWindowSeconds = 1.0;
    // Room for what the sink holds beside the stream, the recorder's fragments and a
    // render on its way.
    constexpr double kSlackSeconds = 0.1;
    turnvale::test::MonitorRecorder recorder(120, kTestRate, PrivatePulseServer::sinkName, server.server());
    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return recorder.isRecording(); }));
    const bool onPipeWire = server.kind() == PrivatePulseServer::Kind::pipewire;
    const std::uint64_t countedBefore = graph->outputUnderflows();
    const auto sampleFor = [&](double seconds) {
        const auto until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < until) {
            mainQueue.runPending();
            std::this_thread::sleep_for(milliseconds(5));
        }
    };
    std::vector<Clock::time_point> resumed;
    std::optional<std::uint64_t> stoppedAfter;
    sampleFor(0.5);
    for (const Stall& stall : stalls) {
        if (stall.freshPlayOnShortBuffer) {
            handClockNanos += std::chrono::nanoseconds(std::chrono::seconds(31)).count();
            numbered->sounding.store(false);
            ASSERT_TRUE(waitUntilIdle([&] { sampleFor(0.005); })) << "the output did not idle";
            stoppedAfter = numbered->next.load() - 1;
            numbered->sounding.store(true);
            graph->wake();
            sampleFor(0.3);
        }
        // The sink stands from when its daemon is seen stopped.
        if (const std::string notStopped = server.stopTheSink(); !notStopped.empty()) {
            server.resumeTheSink();
            FAIL() << "the test could not stall the sink (" << stall.name << "): " << notStopped;
        }
        std::this_thread::sleep_for(stall.length);
        server.resumeTheSink();
        resumed.push_back(Clock::now());
        sampleFor(kBetweenSeconds);
    }
    recorder.stop();
    const std::vector<float> recorded = recorder.finish();
    mainQueue.runPending();
    const std::uint64_t counted = graph->outputUnderflows() - countedBefore;
    // The stop drops a render still waiting for room, which a busy server may keep
    // waiting: what was rendered is written first, then the output stops.
    numbered->sounding.store(false);
    const std::uint64_t playedTo = numbered->next.load() - 1;
    if (observer)
        waitFor(mainQueue, 5, [&] { return observer->observed().lastNumber + 1 >= numbered->next.load(); });
    judgeTheHandOver({{&recorded, &recorder}});

    const std::vector<NumberedSource::Render> renders = numbered->noted();
    ASSERT_LT(renders.size(), numbered->renders.size()) << "more renders than noted";
    // What the stream held is the server's own account, its read index against the
    // write index, at each timing answer (never the recording against the wall clock:
    // PipeWire's monitor loses frames in a stall's catch-up, and a busy machine writes
    // the recording late), on the
    // buffer the output kept while it gave the frames held (told by the numbers, not by
    // when anyone looked). The output's count of what the sink has read goes on at the
    // sink's pace from the latest reading it has: where the server's next readings show
    // the sink stood meanwhile (read less than its pace by the server's clock), the
    // output has given that much more, by rule.
    std::uint64_t periodFrames = 0;
    for (const NumberedSource::Render& render : renders)
        periodFrames = std::max<std::uint64_t>(periodFrames, render.frames);
    // The longest buffer the output kept while it rendered the numbers from `from` to `to`.
    const auto bufferOver = [&](std::uint64_t from, std::uint64_t to) {
        double seconds = 0;
        for (const NumberedSource::Render& render : renders)
            if (render.firstFrame + render.frames + periodFrames > from && render.firstFrame <= to)
                seconds = std::max(seconds, render.bufferSeconds);
        return seconds;
    };
    const std::uint64_t firstRecordedNumber = firstNumberIn(recorded).value_or(1);
    const std::vector<turnvale::test::ProtocolHolder::Timing> timings = observer->observed().timings;
    constexpr double kFrameBytes = 2 * sizeof(float);
    {
        double worstHeldOver = -1;
        std::string worstHeld;
        for (std::size_t k = 0; k < timings.size(); ++k) {
            const turnvale::test::ProtocolHolder::Timing& timing = timings[k];
            if (timing.afterNumber < firstRecordedNumber)
                continue;
            const double held = static_cast<double>(timing.writeIndex - timing.readIndex) / kFrameBytes;
            // The readings before it (of the same stream) the output may still have gone by.
            double stood = 0;
            for (std::size_t j = k > 3 ? k - 3 : 0; j < k; ++j)
                if (timings[j].writeIndex <= timing.writeIndex && timings[j].readIndex <= timing.readIndex)
                    stood = std::max(stood,
                        static_cast<double>(timing.serverMicros - timings[j].serverMicros) * 1e-6 * kTestRate
                            - static_cast<double>(timing.readIndex - timings[j].readIndex) / kFrameBytes);
            const auto heldFrom = static_cast<std::uint64_t>(
                std::max(0.0, static_cast<double>(timing.afterNumber) - held - static_cast<double>(periodFrames)));
            const double buffer = bufferOver(heldFrom, timing.afterNumber);
            const double over = (held - stood) / kTestRate - buffer;
            if (over > worstHeldOver) {
                worstHeldOver = over;
                char text[200];
                std::snprintf(text, sizeof text,
                    "after frame %llu the stream held %.0f ms by the server's account, the sink having stood %.0f ms "
                    "by its readings, on a buffer of %.0f ms",
                    static_cast<unsigned long long>(timing.afterNumber), held / kTestRate * 1000,
                    stood / kTestRate * 1000, buffer * 1000);
                worstHeld = text;
            }
        }
        std::printf("at the most: %s\n", worstHeld.c_str());
        EXPECT_LE(worstHeldOver, kSlackSeconds) << worstHeld;
    }

    // The second after each stall, by the server's clock from its first timing answer
    // after the stall: what the output gave (the write index) against what the sink read
    // (the read index) meanwhile, on the same stream.
    for (std::size_t i = 0; i < resumed.size(); ++i) {
        SCOPED_TRACE(stalls[i].name);
        const auto first = std::find_if(timings.begin(), timings.end(),
            [&](const turnvale::test::ProtocolHolder::Timing& timing) { return timing.at >= resumed[i]; });
        ASSERT_NE(first, timings.end()) << "the server answered no timing request after the stall";
        auto last = first;
        for (auto next = first + 1; next != timings.end() && next->writeIndex >= last->writeIndex
             && next->readIndex >= last->readIndex && last->serverMicros < first->serverMicros + 1'000'000;
             ++next)
            last = next;
        const double span = static_cast<double>(last->serverMicros - first->serverMicros) * 1e-6;
        ASSERT_GE(span, kWindowSeconds / 2)
            << "the server's timing answers after the stall spanned " << span
            << " s of its clock on one stream: the machine did not give the test a second after it to judge";
        const double renderedSeconds = static_cast<double>(last->writeIndex - first->writeIndex) / kFrameBytes / kTestRate;
        const double readSeconds = static_cast<double>(last->readIndex - first->readIndex) / kFrameBytes / kTestRate;
        const double buffer = bufferOver(first->afterNumber > periodFrames ? first->afterNumber - periodFrames : 0,
            last->afterNumber);
        std::printf("stall %s (%lld ms): in %.3f s of the server's clock after it the output gave %.3f s of audio "
                    "and the sink read %.3f s; buffer %.0f ms\n",
            stalls[i].name, static_cast<long long>(stalls[i].length.count()), span, renderedSeconds, readSeconds,
            buffer * 1000);
        EXPECT_NEAR(renderedSeconds, readSeconds, 2 * buffer + kSlackSeconds);
    }

    // Each underflow notice the server sent was counted in turn by the render after it,
    // told by where the stream stood in the numbers when it passed (never by when):
    // before the output hears a notice it gives the server no more than the server had
    // asked for by then, and the rest of the render it is in (noticesInTurn). The stream
    // the output let run dry while it idled, and the refill after it, are no hole in the
    // sound: their notices came while the numbers waited after `stoppedAfter`; nor is
    // the end, once the numbers stopped at `playedTo`. A stream the output has replaced
    // by asking for another tells its notices to the account alone.
    const turnvale::test::ProtocolHolder::Observed observed = observer->observed();
    std::vector<turnvale::test::PassedNotice> passed;
    for (std::size_t k = 0; k < observed.underflowNoticesAfter.size(); ++k)
        if (observed.underflowNoticesOfTheLatestStream[k])
            passed.push_back({observed.underflowNoticesAfter[k], observed.underflowNoticesAskedAhead[k]});
    std::vector<turnvale::test::NoticeInTurn> notices;
    for (const turnvale::test::NoticeInTurn& notice : turnvale::test::noticesInTurn(passed, periodFrames))
        if (notice.after >= firstRecordedNumber && !(stoppedAfter && notice.after == *stoppedAfter)
            && notice.after < playedTo)
            notices.push_back(notice);
    std::vector<std::uint64_t> countedAt;
    for (std::size_t i = 1; i < renders.size(); ++i)
        for (std::uint64_t n = renders[i - 1].underflows; n < renders[i].underflows; ++n)
            countedAt.push_back(renders[i].firstFrame);
    std::uint64_t furthest = 0;
    for (const turnvale::test::NoticeInTurn& notice : notices)
        if (const auto at = std::lower_bound(countedAt.begin(), countedAt.end(), notice.after); at != countedAt.end())
            furthest = std::max(furthest, *at - notice.after);
    const std::vector<std::size_t> uncounted = turnvale::test::noticesNotCountedInTurn(notices, countedAt);
    std::string countedNear;
    if (!uncounted.empty())
        for (const std::uint64_t at : countedAt)
            if (at + 48000 > notices[uncounted.front()].after && at < notices[uncounted.front()].after + 48000)
                countedNear += " " + std::to_string(at);
    EXPECT_TRUE(uncounted.empty()) << uncounted.size() << " of " << notices.size()
                                   << " underflow notices not counted in turn, the first passing after frame "
                                   << notices[uncounted.front()].after << " (allowed "
                                   << notices[uncounted.front()].allowance
                                   << " frames past it); underflows counted at the renders of frames within a second:"
                                   << (countedNear.empty() ? " none" : countedNear)
                                   << (stoppedAfter
                                              ? "; the numbers waited after frame " + std::to_string(*stoppedAfter)
                                              : std::string());
    std::printf("%zu underflow notices while the numbers played, %llu counted, at the most %llu frames "
                "after where the stream stood as it passed\n",
        notices.size(), static_cast<unsigned long long>(counted), static_cast<unsigned long long>(furthest));

    if (!onPipeWire)
        return;

    // What went to the server: every rendered frame, in order, none written elsewhere
    // than straight after the one before.
    std::uint64_t renderedTo = 0;
    for (const NumberedSource::Render& render : renders)
        if (render.sounded)
            renderedTo = render.firstFrame;
    EXPECT_TRUE(observed.numberJumps.empty())
        << observed.numberJumps.size() << " jumps in the frames written, the first from frame "
        << observed.numberJumps.front().first << " to " << observed.numberJumps.front().second;
    EXPECT_EQ(observed.seekingWrites, 0u) << "writes placed elsewhere than after the one before";
    EXPECT_GE(observed.lastNumber + 1, renderedTo) << "the frames rendered last were never written";
    // Every underflow notice the server sent reached the output: the server's own count,
    // as the proxy saw it pass, against the output's account once it has stopped (its
    // streams' notices until each was corked, told or not to a render).
    const std::optional<OutputAccount> account = turnvale::test::settledAccount(*graph);
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(observer->observed().underflowNotices.size(), account->underflowNotices)
        << "underflow notices the server sent against those the output heard";
}

// The server stops for longer than the output takes between two readings of its
// latency (a second), nothing of it answering: the stream's timing runs on meanwhile
// as if the sink played, so a reading taken then falls towards nothing and would put
// the sound at the end of what was rendered once the server goes on, the heard
// position that far ahead of the sink. The latency stays what the server last told
// while it played: once the output has waited longer than its stream holds, the figure
// never falls below what the stream held by the server's last answer. The buffer is
// grown first (a render kept past the short one), so that what it holds stands well
// clear of the sink's share. (With PipeWire's daemon alone stopped, pipewire-pulse
// answers with the read index standing, and a reading says what the stream holds: no
// case.)
TEST_F(AudioOutputStalledServer, TheLatencyIsNotReadWhileTheServerStands)
{
    using Clock = std::chrono::steady_clock;
    const auto playFor = [&](std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            mainQueue.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    if (graph->outputBufferSeconds() <= shortBuffer) {
        const std::uint64_t counted = graph->outputUnderflows();
        numbered->stallSeconds.store(shortBuffer + 0.08);
        ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return graph->outputUnderflows() > counted; }))
            << "a render kept past the short buffer made no underflow: the test could not grow the buffer";
    }
    // Read at least once at that length while playing.
    playFor(std::chrono::milliseconds(1300));
    const double playing = graph->presentationLatencySeconds();
    ASSERT_GT(playing, 0.0);
    const double buffer = graph->outputBufferSeconds();
    // Nothing answers the output, from when every process that could is seen stopped.
    if (const std::string notStopped = server.stopAnswering(); !notStopped.empty()) {
        server.resumeAnswering();
        FAIL() << "the test could not stop the server: " << notStopped;
    }
    const Clock::time_point stopped = Clock::now();
    const std::vector<turnvale::test::ProtocolHolder::Timing> timings = observer->observed().timings;
    ASSERT_FALSE(timings.empty()) << "the server answered no timing request while the output played";
    const double held =
        static_cast<double>(timings.back().writeIndex - timings.back().readIndex) / (2 * sizeof(float)) / kTestRate;
    // From when the output has waited longer than its stream holds (a render to spare,
    // and room for a reading taken just before to be kept late on a busy machine), no
    // reading is taken: those put off meanwhile (the server's last answer grows old) are
    // not. Three readings fall in after that, each a second or more after the output
    // last wrote.
    std::this_thread::sleep_until(
        stopped + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(buffer + 0.15)));
    double lowest = graph->presentationLatencySeconds();
    Clock::duration lowestAt = Clock::now() - stopped;
    while (Clock::now() < stopped + std::chrono::seconds(4)) {
        if (const double now = graph->presentationLatencySeconds(); now < lowest) {
            lowest = now;
            lowestAt = Clock::now() - stopped;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double stood = graph->presentationLatencySeconds();
    server.resumeAnswering();
    const double lowestAtSeconds = std::chrono::duration<double>(lowestAt).count();
    std::printf("latency %.1f ms while playing (buffer %.0f ms, the stream holding %.1f ms by the server's last "
                "answer), at the lowest %.1f ms %.3f s into the stall, %.1f ms after 4 s\n",
        playing * 1000, buffer * 1000, held * 1000, lowest * 1000, lowestAtSeconds, stood * 1000);
    EXPECT_GE(lowest, held / 2) << "a latency was read while the server stood: " << lowest * 1000 << " ms, "
                                << lowestAtSeconds << " s into the stall, the stream holding " << held * 1000
                                << " ms by the server's last answer";
    EXPECT_GE(stood, playing / 2) << "a latency read while the server stood was taken";
    playFor(std::chrono::milliseconds(300));
}

// The server's answers to the stream's timing requests are held back for a second and
// a half while numbered frames play: before the stream has had any, once it has had
// one that says it does not play yet, and while it plays. The writer does not wait for
// them: what the stream holds goes on at the sink's pace once it plays, so the writer
// refills as room appears (the server asks for it), and the sink hears the numbers
// through the hold; a writer that waits for a timing answer leaves the sink silent for
// the rest of the hold. The hand-over is proven by the server's account, and what the
// sink heard judged by the one rule.
TEST(AudioOutputHeldTiming, TheWriterRefillsAtTheSinksPaceWhileTimingAnswersAreLate)
{
    struct Case {
        const char* name;
        unsigned int answersFirst; // timing answers passed on before the hold
        double playsFirst;         // seconds of play before the hold
    };
    constexpr double kHoldSeconds = 1.5;
    for (const Case& row : {Case{"before any timing answer", 0, 0.0}, Case{"after the first timing answer", 1, 0.0},
             Case{"while playing", 1, 1.0}}) {
        SCOPED_TRACE(row.name);
        PrivatePulseServer server;
        if (!server.answers())
            GTEST_FAIL() << "a private PulseAudio server could not be started";
        using turnvale::test::ProtocolHolder;
        ProtocolHolder holder(server.server(), ProtocolHolder::getPlaybackLatency, ProtocolHolder::Hold::answers);
        ASSERT_FALSE(holder.server().empty()) << "the proxy could not listen";
        PulseServerOverride useIt(holder.server());
        EnvironmentOverride noSharedMemory("PULSE_CLIENTCONFIG", holder.clientConfig());
        ManualMainQueue mainQueue;
        auto graph = makeDeviceAudioGraph(mainQueue, nullptr, nullptr);
        if (graph->outputFormat().sampleRateHz != kTestRate)
            GTEST_FAIL() << "no output at 48 kHz on the private server";
        NumberedSource numbered(*graph);
        graph->setSource(&NumberedSource::render, &numbered, kTestRate, 4096);
        GivenStream given(30, kTestRate);
        OutputTestSeam::setWriteTap(*graph, &GivenStream::tap, &given);
        turnvale::test::MonitorRecorder recorder(60, kTestRate, PrivatePulseServer::sinkName, server.server());
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return recorder.isRecording(); }));
        if (row.answersFirst == 0)
            holder.hold();
        graph->start();
        ASSERT_TRUE(graph->isRunning());
        // A play, as the transport's: its stream is lengthened as its first sound goes out.
        graph->wake();
        if (row.answersFirst > 0) {
            ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return holder.passedReplies() >= row.answersFirst; }));
            waitFor(mainQueue, row.playsFirst, [] { return false; });
            holder.hold();
        }
        const std::uint64_t countedBefore = graph->outputUnderflows();
        const std::uint64_t heldFrom = numbered.next.load();
        // The hold lasts as long as the sink plays, by its own clock (the monitor's
        // recording), however little of the wall clock a busy machine lets it have.
        const std::size_t sinkFrom = recorder.recordedFrames();
        const auto holdFrames = static_cast<std::size_t>(kHoldSeconds * kTestRate);
        const bool sinkPlayedTheHold =
            waitFor(mainQueue, 20, [&] { return recorder.recordedFrames() >= sinkFrom + holdFrames; });
        const std::size_t sinkPlayed = recorder.recordedFrames() - sinkFrom;
        const std::uint64_t heldTo = numbered.next.load();
        const std::uint64_t held = holder.heldReplies();
        holder.release();
        const std::vector<float> recorded = recorder.finishIn(1.0);
        mainQueue.runPending();
        const std::uint64_t counted = graph->outputUnderflows() - countedBefore;
        graph->stop();
        ASSERT_TRUE(sinkPlayedTheHold) << "the sink played " << static_cast<double>(sinkPlayed) / kTestRate
                                       << " s of the hold's " << kHoldSeconds
                                       << " s in 20 s: the machine did not let it play the hold";
        ASSERT_GT(held, 0u) << "no timing answer was held back";
        const NumberedFrames play;
        turnvale::test::expectTheHandOverWhole(
            turnvale::test::settledAccount(*graph), given, {{play}}, false, {{&recorded, &recorder}});

        // The numbers the sink heard of those rendered during the hold.
        std::size_t heard = 0;
        for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
            const std::optional<std::uint64_t> frame = Numbering::numberOf(recorded[i], recorded[i + 1]);
            if (frame && *frame >= heldFrom && *frame < heldTo)
                ++heard;
        }
        std::printf("%s: %llu timing answers held; the sink heard %.3f s of the hold's sound; %llu underflows "
                    "counted\n",
            row.name, static_cast<unsigned long long>(held), static_cast<double>(heard) / kTestRate,
            static_cast<unsigned long long>(counted));
        // The hold's sound is heard at the sink's pace, as long as the sink played the
        // hold: a writer that waited for the answers would have rendered a period or two.
        EXPECT_GT(static_cast<double>(heldTo - heldFrom), 0.5 * kHoldSeconds * kTestRate)
            << "the writer rendered little while the timing answers were held";
        EXPECT_GT(static_cast<double>(heard), 0.5 * kHoldSeconds * kTestRate);
    }
}

// A write the server cannot fit in a stream (past the most it may hold) is refused, and
// lost; the server tells the stream's client of it, and only that notice shows it (the
// write index goes on by what was written either way). The output's own stream, stopped
// (corked) and given more than its most at once, on a private server of the run's kind:
// the refusal is counted in its account.
TEST(AudioOutputRefusedWrite, AWriteTheServerRefusesIsCountedAsAnOverflow)
{
    PrivatePulseServer server(PrivatePulseServer::Start::now, PrivatePulseServer::defaultKind());
    ASSERT_TRUE(server.answers()) << "a private sound server could not be started";
    PulseServerOverride useIt(server.server());
    PulsePlayback::Settings settings;
    settings.applicationName = "Turnvale";
    const RtAudioCallback silent = [](void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void*) {
        std::fill_n(static_cast<float*>(output), 2 * frames, 0.0f);
        return 0;
    };
    PulsePlayback playback(settings, silent, nullptr);
    ASSERT_EQ(playback.account().overflowNotices, 0u);
    OutputTestSeam::overfill(playback);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (playback.account().overflowNotices == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    playback.stop();
    const OutputAccount account = playback.account();
    std::printf("%llu overflow notices; %llu frames given, the server's index %s\n",
        static_cast<unsigned long long>(account.overflowNotices), static_cast<unsigned long long>(account.givenFrames),
        account.firstMisplaced ? std::to_string(account.firstMisplaced->serverFrames).c_str() : "where given");
    EXPECT_GT(account.overflowNotices, 0u) << "a write past the most the stream may hold was not counted as refused";
}

// A thread's scheduling as the kernel keeps it: its policy and real-time priority.
struct Scheduling {
    int policy = -1;
    int priority = -1;
    bool operator==(const Scheduling&) const = default;
};

std::optional<Scheduling> schedulingOf(pid_t thread)
{
    sched_param priority{};
    const int policy = ::sched_getscheduler(thread);
    if (policy < 0 || ::sched_getparam(thread, &priority) != 0)
        return std::nullopt;
    return Scheduling{policy, priority.sched_priority};
}

std::string describe(const Scheduling& scheduling)
{
    const int policy = scheduling.policy;
    const std::string name = policy == SCHED_RR ? "SCHED_RR"
        : policy == SCHED_FIFO                  ? "SCHED_FIFO"
        : policy == SCHED_OTHER                 ? "SCHED_OTHER"
                                                : "policy " + std::to_string(policy);
    return name + " " + std::to_string(scheduling.priority);
}

std::ostream& operator<<(std::ostream& out, const Scheduling& scheduling) { return out << describe(scheduling); }

// This process's threads named `name`.
std::set<pid_t> threadsNamed(const std::string& name)
{
    std::set<pid_t> found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return found;
}

std::set<pid_t> without(std::set<pid_t> threads, const std::set<pid_t>& before)
{
    for (const pid_t thread : before) threads.erase(thread);
    return threads;
}

// Threads started by the calling one from now on are refused real-time scheduling, as a
// user's process without an allowance is: no CAP_SYS_NICE (a capability is per thread
// and passed on to the threads it starts), and an RLIMIT_RTPRIO of 0.
class RealTimeRefused {
public:
    RealTimeRefused()
    {
        ::getrlimit(RLIMIT_RTPRIO, &savedLimit_);
        rlimit none = savedLimit_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_RTPRIO, &none);
        ::syscall(SYS_capget, &header_, savedCapabilities_.data());
        auto capabilities = savedCapabilities_;
        capabilities[CAP_SYS_NICE / 32].effective &= ~(1U << (CAP_SYS_NICE % 32));
        ::syscall(SYS_capset, &header_, capabilities.data());
    }
    ~RealTimeRefused()
    {
        ::syscall(SYS_capset, &header_, savedCapabilities_.data());
        ::setrlimit(RLIMIT_RTPRIO, &savedLimit_);
    }
    RealTimeRefused(const RealTimeRefused&) = delete;
    RealTimeRefused& operator=(const RealTimeRefused&) = delete;

private:
    rlimit savedLimit_{};
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> savedCapabilities_{};
};

// Whether a thread started now may take round-robin scheduling.
bool aNewThreadMayTakeRealTime()
{
    bool granted = false;
    std::thread([&] {
        sched_param priority{};
        priority.sched_priority = ::sched_get_priority_min(SCHED_RR);
        granted = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &priority) == 0;
    }).join();
    return granted;
}

// The writer runs at the scheduling its render gives it (real-time, where the process may
// have it) and waits on the connection's thread, which delivers the server's requests and
// sends what is written: while a tone plays through the device graph, that thread runs at
// the writer's policy and priority. Refused real-time scheduling, both stay as they were,
// and the tone plays.
TEST(AudioOutputPriority, TheConnectionsThreadRunsAtTheWritersSchedulingAndARefusedRaiseStillPlays)
{
    struct Case {
        const char* name;
        bool refused;
    };
    for (const Case& row : {Case{"real-time granted", false}, Case{"real-time refused", true}}) {
        SCOPED_TRACE(row.name);
        PrivatePulseServer server(PrivatePulseServer::Start::now, PrivatePulseServer::defaultKind());
        ASSERT_TRUE(server.answers()) << "a private sound server could not be started";
        PulseServerOverride useIt(server.server());
        std::optional<RealTimeRefused> refusal;
        if (row.refused)
            refusal.emplace();
        ASSERT_EQ(aNewThreadMayTakeRealTime(), !row.refused)
            << (row.refused ? "real-time scheduling could not be refused to this process's threads"
                            : "this process's threads may not take real-time scheduling (no CAP_SYS_NICE, no "
                              "RLIMIT_RTPRIO): the writer is never raised here, and its raise cannot be followed");
        const std::set<pid_t> writersBefore = threadsNamed("turnvale-output");
        const std::set<pid_t> loopsBefore = threadsNamed("tv-output-loop");
        ManualMainQueue mainQueue;
        auto graph = makeDeviceAudioGraph(mainQueue, nullptr, nullptr);
        ASSERT_EQ(graph->outputFormat().sampleRateHz, kTestRate) << "no output at 48 kHz on the private server";
        SineSource tone;
        graph->setSource(&SineSource::render, &tone, kTestRate, 4096);
        turnvale::test::MonitorRecorder recorder(60, kTestRate, PrivatePulseServer::sinkName, server.server());
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return recorder.isRecording(); }))
            << "the sink's monitor could not be recorded";
        graph->start();
        ASSERT_TRUE(graph->isRunning());
        // A second and a half of the sink's own clock while the tone plays.
        const std::size_t from = recorder.recordedFrames();
        const bool played = waitFor(mainQueue, 30,
            [&] { return recorder.recordedFrames() >= from + static_cast<std::size_t>(1.5 * kTestRate); });
        const std::set<pid_t> writers = without(threadsNamed("turnvale-output"), writersBefore);
        const std::set<pid_t> loops = without(threadsNamed("tv-output-loop"), loopsBefore);
        const std::optional<Scheduling> writer = writers.size() == 1 ? schedulingOf(*writers.begin()) : std::nullopt;
        const std::optional<Scheduling> loop = loops.size() == 1 ? schedulingOf(*loops.begin()) : std::nullopt;
        const std::vector<float> recorded = recorder.finishIn(0.0);
        const bool running = graph->isRunning();
        graph->stop();
        refusal.reset();
        ASSERT_TRUE(played) << "the sink played less than 1.5 s in 30 s";
        ASSERT_EQ(writers.size(), 1u) << "the output's writer thread is not the one thread of its name";
        ASSERT_EQ(loops.size(), 1u) << "the output's connection thread is not the one thread of its name";
        ASSERT_TRUE(writer && loop) << "a thread of the output ended while its stream played";
        std::printf("%s: the writer runs at %s, the connection's thread at %s\n", row.name, describe(*writer).c_str(),
            describe(*loop).c_str());
        if (row.refused)
            EXPECT_EQ(writer->policy, SCHED_OTHER) << "the writer took real-time scheduling it was refused";
        else
            ASSERT_EQ(writer->policy, SCHED_RR) << "the writer was not raised: there is nothing to follow";
        EXPECT_EQ(*loop, *writer) << "the writer waits on a thread that runs below it";

        // The tone played on: what the sink heard of it, after the stream's start.
        EXPECT_TRUE(running) << "the output stopped while the tone played";
        std::vector<float> left;
        for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) left.push_back(recorded[i]);
        const auto settle = static_cast<std::ptrdiff_t>(std::min<std::size_t>(left.size(), from + 4800));
        const std::vector<float> heard(left.begin() + settle, left.end());
        EXPECT_NEAR(peakOf(heard), 0.5f, 0.15f);
        EXPECT_NEAR(medianCycleFrequency(heard, kTestRate), 1000, 20);
    }
}

// The sink's latency as the server reports it, in seconds (none when it does not say).
std::optional<double> sinkLatencySeconds(const std::string& server)
{
    std::istringstream lines(runProgram({"timeout", "5", "pactl", "--server=" + server, "list", "sinks"}).output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find("Latency: ");
        if (at != std::string::npos)
            return std::stod(line.substr(at + 9)) / 1e6;
    }
    return std::nullopt;
}

// A fresh play on the length kept after underflows starts on a new stream, and the
// server is slow to take the request for it (held back 300 ms). Every stream ends with
// the server's write index where the output gave it. The sink is never left
// meanwhile without a stream that asks for a latency: a null sink without one renders
// the longest it allows ahead (two seconds), and a play whose stream comes then sounds
// that late wherever the sink cannot rewind it (a busy server, a sink that does not
// rewind). While the new stream opens and once the play sounds, the sink holds no more
// than the grown stream asks of it.
TEST(AudioOutputRestart, AFreshPlayOnANewStreamNeverLeavesTheSinkWithoutALatency)
{
    PrivatePulseServer server(
        PrivatePulseServer::Start::now, PrivatePulseServer::Kind::pulseaudio, PrivatePulseServer::Rewinds::allowed);
    if (!server.answers())
        GTEST_FAIL() << "a private PulseAudio server could not be started";
    using turnvale::test::ProtocolHolder;
    ProtocolHolder holder(server.server(), ProtocolHolder::createPlaybackStream, ProtocolHolder::Hold::commands);
    ASSERT_FALSE(holder.server().empty()) << "the proxy could not listen";
    PulseServerOverride useIt(holder.server());
    EnvironmentOverride noSharedMemory("PULSE_CLIENTCONFIG", holder.clientConfig());
    ManualMainQueue mainQueue;
    auto graph = makeDeviceAudioGraph(mainQueue, nullptr, nullptr);
    if (graph->outputFormat().sampleRateHz != kTestRate)
        GTEST_FAIL() << "no output at 48 kHz on the private server";
    NumberedSource numbered(*graph);
    graph->setSource(&NumberedSource::render, &numbered, kTestRate, 4096);
    GivenStream given(60, kTestRate);
    OutputTestSeam::setWriteTap(*graph, &GivenStream::tap, &given);
    graph->start();
    ASSERT_TRUE(graph->isRunning());
    // What a fresh output keeps queued: the machine may grow it as soon as it plays.
    const double shortBuffer = graph->outputBufferSeconds();
    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return numbered.next.load() > 24000; }));

    // The server misses its turn for longer than the output holds, twice, a few seconds
    // apart: the buffer grows, and fresh plays keep the length.
    for (int stall = 0; stall < 2; ++stall) {
        const std::uint64_t countedBefore = graph->outputUnderflows();
        // The server misses its turn from when it is seen stopped.
        if (const std::string notStopped = server.stopTheSink(); !notStopped.empty()) {
            server.resumeTheSink();
            FAIL() << "the test could not stop the server (stall " << stall + 1 << "): " << notStopped;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(graph->outputBufferSeconds() + 0.15));
        server.resumeTheSink();
        ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return graph->outputUnderflows() > countedBefore; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(stall == 0 ? 2000 : 0));
    }
    const double grownBuffer = graph->outputBufferSeconds();
    ASSERT_GT(grownBuffer, shortBuffer);

    // Stopped until the output idles, then played: a new stream with the grown length.
    numbered.sounding.store(false);
    std::uint64_t calls = numbered.calls.load();
    ASSERT_TRUE(waitFor(mainQueue, 5, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::exchange(calls, numbered.calls.load()) == calls;
    })) << "the output did not idle";
    holder.hold();
    // A sink that rewinds, caught up after the stalls, may have taken the numbers far
    // faster than it plays: what is judged is given from the fresh play on.
    given.keepFromNow();
    const std::uint64_t givenAtPlay = given.frames();
    const std::uint64_t stoppedAt = numbered.next.load();
    numbered.sounding.store(true);
    graph->wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::optional<double> opening = sinkLatencySeconds(server.server());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    holder.release();
    ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return numbered.next.load() > stoppedAt + 4800; }));
    const std::optional<double> playing = sinkLatencySeconds(server.server());
    graph->stop();
    // Every stream, the one the fresh play left among them, ended at what was given.
    const NumberedFrames play(stoppedAt);
    turnvale::test::expectTheHandOverWhole(turnvale::test::settledAccount(*graph), given,
        {{play, static_cast<std::size_t>(givenAtPlay)}}, false, {}, nullptr, turnvale::test::Stalls::theTestMakesThem);
    ASSERT_GT(holder.heldReplies(), 0u) << "the play opened no new stream";
    ASSERT_TRUE(opening.has_value() && playing.has_value()) << "the server did not tell the sink's latency";
    std::printf("the sink holds %.0f ms while the new stream opens and %.0f ms once it plays; the grown stream "
                "is %.0f ms\n",
        *opening * 1000, *playing * 1000, grownBuffer * 1000);
    EXPECT_LT(*opening, grownBuffer);
    EXPECT_LT(*playing, grownBuffer);
}

pid_t pidIn(const std::filesystem::path& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Another program of the same user starts a daemon of its own just after the
// script started its one: stop ends the script's daemon and leaves the other.
TEST(PulseNullSinkScript, StopEndsOnlyTheDaemonItStarted)
{
    const std::string real = trimmed(runProgram({"sh", "-c", "command -v pulseaudio"}).output);
    if (real.empty())
        GTEST_FAIL() << "pulseaudio is not installed";
    const testsupport::SocketScratchFolder scratch("turnvale-pulse-script", kServerSocketRoom);
    const std::filesystem::path runtime = scratch / "runtime";
    const std::filesystem::path other = scratch / "other";
    const std::filesystem::path bin = scratch / "bin";
    for (const auto& folder : {runtime, other, bin}) {
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    // What the script runs as "pulseaudio": the daemon it asked for, then the
    // other program's, which answers before the script looks for its own.
    {
        std::ofstream shim(bin / "pulseaudio");
        shim << "#!/bin/sh\n"
             << "'" << real << "' \"$@\"\nstatus=$?\n"
             << "PULSE_RUNTIME_PATH='" << other.string() << "' '" << real
             << "' --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no "
             << "'--load=module-native-protocol-unix socket=" << (other / "native").string() << "' >/dev/null 2>&1 &\n"
             << "echo $! >'" << (other / "pid").string() << "'\n"
             << "for _ in $(seq 100); do pactl --server='unix:" << (other / "native").string()
             << "' info >/dev/null 2>&1 && break; sleep 0.05; done\n"
             << "exit $status\n";
    }
    std::filesystem::permissions(bin / "pulseaudio", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const auto script = [&](const std::string& command) {
        return runProgram({"env", "-u", "PULSE_SERVER", "-u", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR=" + runtime.string(),
                           "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"), kScript, command});
    };

    const RunResult started = script("start");
    const pid_t ours = pidIn(runtime / "pulse" / "pid");
    const pid_t theirs = pidIn(other / "pid");
    const RunResult stopped = script("stop");
    const bool oursEnded = ours > 0 && testsupport::processEnded(ours);
    const bool theirsEnded = theirs > 0 && testsupport::processEnded(theirs);
    // Whatever the outcome, neither daemon outlives the test.
    if (theirs > 0)
        ::kill(theirs, SIGKILL);
    if (ours > 0 && !oursEnded)
        ::kill(ours, SIGKILL);

    ASSERT_EQ(started.exitCode, 0);
    EXPECT_EQ(trimmed(started.output), "turnvale_null");
    ASSERT_GT(ours, 0);
    ASSERT_GT(theirs, 0);
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_TRUE(oursEnded);
    EXPECT_FALSE(theirsEnded);
}

// The PipeWire script starts its server in the caller's runtime folder, with the null
// sink as the default; a second start uses it, stop ends every daemon the first start
// began. The folder is as long as PipeWire's own sockets in it allow, so that the bus
// the script makes would pass the 99 bytes of a socket's path D-Bus takes there: the
// script puts it where it fits, and stop removes it. Where a PulseAudio daemon answers,
// it refuses, and leaves the daemon alone.
TEST(PipeWireNullSinkScript, StartsItsOwnServerStopEndsItAndAPulseAudioDaemonIsRefused)
{
    if (runProgram({"sh", "-c", "command -v pipewire"}).exitCode != 0)
        GTEST_FAIL() << "pipewire is not installed";
    constexpr std::string_view longestSocket = "/pipewire-0-manager";
    const testsupport::SocketScratchFolder scratch("turnvale-pipewire-script", 1 + longestSocket.size());
    const std::filesystem::path runtime = scratch / std::string(
        testsupport::kMostSocketPathBytes - longestSocket.size() - scratch.path().string().size() - 1, 'r');
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string pipewireScript = std::string(TURNVALE_SOURCE_DIR) + "/scripts/pipewire-null-sink";
    const auto inRuntime = [&](const std::filesystem::path& folder, std::vector<std::string> command) {
        command.insert(command.begin(), {"env", "-u", "PULSE_SERVER", "XDG_RUNTIME_DIR=" + folder.string()});
        return runProgram(command);
    };

    const RunResult started = inRuntime(runtime, {pipewireScript, "start"});
    const RunResult again = inRuntime(runtime, {pipewireScript, "start"});
    const std::string info = inRuntime(runtime, {"timeout", "5", "pactl", "info"}).output;
    std::vector<pid_t> daemons;
    {
        std::ifstream record(runtime / ("turnvale-pipewire-null-sink." + std::to_string(::getpid()) + ".pid"));
        pid_t pid = 0;
        std::string token;
        while (record >> pid >> token) daemons.push_back(pid);
    }
    std::string busFolder;
    std::getline(std::ifstream(runtime / ("turnvale-pipewire." + std::to_string(::getpid())) / "bus-folder"), busFolder);
    const RunResult stopped = inRuntime(runtime, {pipewireScript, "stop"});
    std::vector<pid_t> outlived;
    for (const pid_t pid : daemons)
        if (!testsupport::processEnded(pid)) {
            outlived.push_back(pid);
            ::kill(pid, SIGKILL);
        }
    ASSERT_EQ(started.exitCode, 0);
    EXPECT_EQ(trimmed(started.output), "turnvale_null");
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(trimmed(again.output), "turnvale_null");
    EXPECT_NE(info.find("on PipeWire"), std::string::npos) << info;
    EXPECT_NE(info.find("Default Sink: turnvale_null"), std::string::npos) << info;
    // The bus, pipewire, wireplumber and pipewire-pulse, started once.
    EXPECT_EQ(daemons.size(), 4u);
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_TRUE(outlived.empty()) << outlived.size() << " daemon(s) outlived stop";
    EXPECT_FALSE(busFolder.empty()) << "the bus was made in the runtime folder, past what D-Bus takes";
    EXPECT_FALSE(!busFolder.empty() && std::filesystem::exists(busFolder)) << busFolder << " outlived stop";

    if (runProgram({"sh", "-c", "command -v pulseaudio"}).exitCode != 0)
        return;
    const testsupport::SocketScratchFolder pulseRuntime("turnvale-pipewire-script", kServerSocketRoom);
    ASSERT_EQ(inRuntime(pulseRuntime.path(), {kScript, "start"}).exitCode, 0);
    const RunResult refused = inRuntime(pulseRuntime.path(), {pipewireScript, "start"});
    const bool pulseAnswers = inRuntime(pulseRuntime.path(), {"timeout", "5", "pactl", "info"}).exitCode == 0;
    inRuntime(pulseRuntime.path(), {kScript, "stop"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(pulseAnswers);
}
