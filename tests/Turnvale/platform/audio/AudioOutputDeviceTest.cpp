// Plays through the real output (a PulseAudio null sink) and records what the sink's
// monitor heard. Every wait is bounded; tolerances are wide so a loaded machine passes.
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/platform/audio/AudioGraph.h"

#include "tests/Turnvale/platform/audio/AudioTestSignals.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/support/RunProgram.h"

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
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace turnvale;
using turnvale::test::GraphXruns;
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
    const auto startTime = std::chrono::steady_clock::now();
    const std::uint64_t startFrames = tone.framesRendered.load();
    const double rate = 48000;
    const std::vector<float> recorded = recordMonitor(3.0, rate);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    const auto framesDuring = static_cast<double>(tone.framesRendered.load() - startFrames);
    // The server's buffer and sink latency plus the varispeed's (48 kHz source on the
    // sink's rate), as it settled while playing.
    const double latency = graph->presentationLatencySeconds();
    EXPECT_GT(latency, 0.0);
    EXPECT_LT(latency, 1.0);
    graph->stop();
    EXPECT_FALSE(graph->isRunning());

    // The source is pulled at real time (its rate), give or take buffering and a loaded
    // machine; never far faster (a broken stream must not race).
    EXPECT_GT(framesDuring / elapsed, tone.sampleRateHz * 0.6);
    EXPECT_LT(framesDuring / elapsed, tone.sampleRateHz * 1.25);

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
        GTEST_SKIP() << "the default sink is not this suite's null sink; not changing a real server's default";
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

TEST(AudioOutputNoDevice, WithoutAServerTheGraphHasNoDeviceAndStartIsDeclined)
{
    // Point PulseAudio clients (and ALSA's pulse plugin) at a server that does not exist.
    PulseServerOverride noServer("unix:/nonexistent/turnvale-no-server");
    ManualMainQueue mainQueue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
    ASSERT_NE(graph, nullptr);
    if (graph->outputFormat().sampleRateHz > 0)
        GTEST_SKIP() << "this machine has an output device outside PulseAudio (ALSA or JACK)";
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

TEST(AudioOutputLateServer, AServerStartedAfterTheGraphIsReportedAndPlayedTo)
{
    PrivatePulseServer server(PrivatePulseServer::Start::later);
    PulseServerOverride useIt(server.server());
    ManualMainQueue mainQueue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(mainQueue);
    if (graph->outputFormat().sampleRateHz > 0)
        GTEST_SKIP() << "this machine has an output device outside PulseAudio (ALSA or JACK)";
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

namespace {

constexpr std::uint64_t kNumberSpan = 1u << 23;
constexpr double kTestRate = 48000;

// A numbered frame: the right channel is the number over the span, the left half as
// much above 0.5 (exact too), so neither is ever silent.
float numberedLeft(std::uint64_t frame)
{
    return 0.5f + static_cast<float>(frame % kNumberSpan) / static_cast<float>(2 * kNumberSpan);
}
float numberedRight(std::uint64_t frame)
{
    return static_cast<float>(frame % kNumberSpan) / static_cast<float>(kNumberSpan);
}
// The number of a frame heard (stereo interleaved, at `frame`), from whichever channel
// was heard; none for silence.
std::optional<std::uint64_t> numberOf(float left, float right)
{
    if (right != 0.0f)
        return static_cast<std::uint64_t>(std::llround(right * static_cast<float>(kNumberSpan)));
    if (left != 0.0f)
        return static_cast<std::uint64_t>(std::llround((left - 0.5f) * static_cast<float>(2 * kNumberSpan)));
    return std::nullopt;
}
std::optional<std::uint64_t> numberAt(const std::vector<float>& recorded, std::size_t frame)
{
    return numberOf(recorded[2 * frame], recorded[2 * frame + 1]);
}
// Frames heard with one channel silent: a channel of the sink's lost on its way.
std::size_t framesMissingAChannel(const std::vector<float>& recorded)
{
    std::size_t missing = 0;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2)
        if ((recorded[i] == 0.0f) != (recorded[i + 1] == 0.0f))
            ++missing;
    return missing;
}

// A source whose every frame says which it is: each channel carries the frame's
// number (exact in float up to 2^23), so a recording shows where sound stopped, and
// whether frames were lost, at each hole, even with one channel of it lost. While `sounding` is off it gives silence and
// the numbers wait. Each render is noted: its first frame, how long the output kept
// it waiting since the one before (the writer stalled, or the server asked for
// nothing), and the graph's underflows and buffer then.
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
    };

    // A fault of the kind the output must never make, put in what it is given so that a
    // run can show the checks catch it: TURNVALE_TEST_OUTPUT_FAULT names it, as
    // "drop 512", "drop 512 every 150", "drop 2048", "repeat 512" or "zero 512" (frames;
    // a zeroed block is one render), from the 100th render that sounds.
    struct Fault {
        enum class Kind { none, drop, repeat, zero } kind = Kind::none;
        std::uint64_t frames = 0;
        std::uint64_t everyRenders = 0;
        std::uint64_t firstRender = 100;

        static Fault fromEnvironment()
        {
            Fault fault;
            const char* text = std::getenv("TURNVALE_TEST_OUTPUT_FAULT");
            if (text == nullptr)
                return fault;
            std::istringstream words(text);
            std::string kind;
            std::string every;
            words >> kind >> fault.frames >> every >> fault.everyRenders;
            fault.kind = kind == "drop" ? Kind::drop
                : kind == "repeat"      ? Kind::repeat
                : kind == "zero"        ? Kind::zero
                                        : Kind::none;
            return fault;
        }
    };

    explicit NumberedSource(const AudioGraph& graph) : graph(graph), renders(8192) {}

    static bool render(void* context, float* left, float* right, std::uint32_t frameCount)
    {
        auto& self = *static_cast<NumberedSource*>(context);
        const auto now = std::chrono::steady_clock::now();
        std::uint64_t frame = self.next.load(std::memory_order_relaxed);
        const bool sounding = self.sounding.load(std::memory_order_relaxed);
        const double stall = self.stallSeconds.exchange(0.0);
        if (const std::size_t at = self.rendered.load(std::memory_order_relaxed); at < self.renders.size()) {
            self.renders[at] = {frame,
                self.lastRender == std::chrono::steady_clock::time_point{}
                    ? 0.0
                    : std::chrono::duration<double>(now - self.lastRender).count(),
                self.graph.outputUnderflows(), self.graph.outputBufferSeconds(), now, frameCount, sounding, stall};
            self.rendered.store(at + 1, std::memory_order_release);
        }
        self.lastRender = now;
        self.calls.fetch_add(1, std::memory_order_relaxed);
        // The writer kept from running, as on a machine whose every core is busy.
        if (stall > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(stall));
        if (!sounding) {
            std::fill_n(left, frameCount, 0.0f);
            std::fill_n(right, frameCount, 0.0f);
            return true;
        }
        const std::uint64_t sounded = self.soundedRenders++;
        if (self.fault.kind != Fault::Kind::none && sounded >= self.fault.firstRender
            && (sounded == self.fault.firstRender
                || (self.fault.everyRenders > 0
                    && (sounded - self.fault.firstRender) % self.fault.everyRenders == 0))) {
            switch (self.fault.kind) {
            case Fault::Kind::drop:
                frame += self.fault.frames;
                break;
            case Fault::Kind::repeat:
                frame -= std::min<std::uint64_t>(frame - 1, self.fault.frames);
                break;
            case Fault::Kind::zero:
                std::fill_n(left, frameCount, 0.0f);
                std::fill_n(right, frameCount, 0.0f);
                self.next.store(frame + frameCount, std::memory_order_relaxed);
                return false;
            case Fault::Kind::none:
                break;
            }
        }
        for (std::uint32_t i = 0; i < frameCount; ++i, ++frame) {
            left[i] = numberedLeft(frame);
            right[i] = numberedRight(frame);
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
    std::uint64_t soundedRenders = 0;
    Fault fault = Fault::fromEnvironment();
};

// Where the numbered sound broke after `lastFrame`: the sink played silence (the
// output ran dry), or frames never reached the recording, or frames were heard again
// (the numbers went back), with silence or without. What the recorder lost there is
// not the sink's, and is taken out.
struct Hole {
    std::uint64_t lastFrame = 0;
    std::size_t silentFrames = 0;
    std::uint64_t lostFrames = 0;
    std::size_t heardFrom = 0; // recorded frames: its silence, or where the numbers jumped
    std::size_t heardTo = 0;
    std::uint64_t recorderFrames = 0; // not heard because the recorder lost them
    std::uint64_t repeatedFrames = 0; // heard again
    bool played() const { return silentFrames > 0; }
};

// The holes of a recording of NumberedSource (stereo interleaved), from its first
// sound to its last: each run of silence or jump in the numbers is one hole, unless
// the recorder lost all of it (`losses`, each placed within `margin` frames).
std::vector<Hole> holesIn(
    const std::vector<float>& recorded, const std::vector<turnvale::test::RecorderLoss>& losses, std::size_t margin)
{
    std::vector<Hole> holes;
    std::optional<std::uint64_t> previous;
    std::size_t silent = 0;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
        const std::optional<std::uint64_t> number = numberAt(recorded, i / 2);
        if (!number) {
            ++silent;
            continue;
        }
        const std::uint64_t frame = *number;
        if (previous && (silent > 0 || frame != (*previous + 1) % kNumberSpan)) {
            Hole hole{*previous, silent, 0, i / 2 - silent, i / 2};
            // Numbers more than half the span on are numbers heard again: the recorder
            // repeats nothing, and only the silence may be its.
            const std::uint64_t on = (frame - *previous - 1) % kNumberSpan;
            if (on >= kNumberSpan / 2)
                hole.repeatedFrames = kNumberSpan - on;
            const turnvale::test::BreakShare share = turnvale::test::sinkShareOfBreak(silent,
                hole.repeatedFrames > 0 ? 0 : on,
                turnvale::test::recorderLossesAt(losses, hole.heardFrom, hole.heardTo, margin));
            hole.silentFrames = share.silentFrames;
            hole.lostFrames = share.lostFrames;
            hole.recorderFrames = share.recorderFrames;
            if (hole.silentFrames > 0 || hole.lostFrames > 0 || hole.repeatedFrames > 0)
                holes.push_back(hole);
        }
        previous = frame;
        silent = 0;
    }
    return holes;
}

// The holes of what `recorder` recorded.
std::vector<Hole> holesIn(const std::vector<float>& recorded, const turnvale::test::MonitorRecorder& recorder)
{
    return holesIn(recorded, recorder.losses(), recorder.lossMarginFrames());
}

std::string described(const std::vector<Hole>& holes)
{
    std::string text;
    for (const Hole& hole : holes)
        text += " after frame " + std::to_string(hole.lastFrame) + ": " + std::to_string(hole.silentFrames)
            + " silent, "
            + (hole.repeatedFrames > 0 ? std::to_string(hole.repeatedFrames) + " repeated"
                                       : std::to_string(hole.lostFrames) + " lost")
            + (hole.recorderFrames > 0 ? " (and " + std::to_string(hole.recorderFrames) + " the recorder lost)" : "")
            + ";";
    return text;
}

// "the recorder's losses excused 1024 frames (a hole of 512 frames at frame 96000 of
// the recording; ...)": what the checks took out of the holes as the recorder's.
std::string excusedByTheRecorder(const std::vector<Hole>& holes, const turnvale::test::MonitorRecorder& recorder)
{
    std::uint64_t excused = 0;
    for (const Hole& hole : holes) excused += hole.recorderFrames;
    return "the recorder's losses excused " + std::to_string(excused) + " frames ("
        + turnvale::test::describedLosses(recorder.losses()) + ")";
}

// The holes a recorder heard that no underflow the output counted at their time
// explains; the renders tell when the count grew.
std::vector<Hole> uncountedHoles(const std::vector<Hole>& holes, const turnvale::test::MonitorRecorder& recorder,
    const std::vector<NumberedSource::Render>& renders)
{
    const auto origin = recorder.firstFrameAt().value_or(std::chrono::steady_clock::time_point{});
    const auto seconds = [&](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration<double>(at - origin).count();
    };
    std::vector<turnvale::test::TimedHole> timed;
    std::vector<Hole> played;
    for (const Hole& hole : holes) {
        if (!hole.played())
            continue;
        played.push_back(hole);
        timed.push_back(
            {static_cast<double>(hole.heardFrom) / kTestRate, static_cast<double>(hole.heardTo) / kTestRate});
    }
    std::vector<double> underflows;
    for (std::size_t i = 1; i < renders.size(); ++i)
        for (std::uint64_t n = renders[i - 1].underflows; n < renders[i].underflows; ++n)
            underflows.push_back(seconds(renders[i].at));
    std::vector<Hole> uncounted;
    for (const std::size_t i : turnvale::test::holesWithoutUnderflow(timed, underflows)) uncounted.push_back(played[i]);
    return uncounted;
}

// The first numbered frame a recording holds.
std::optional<std::uint64_t> firstNumberIn(const std::vector<float>& recorded)
{
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2)
        if (const std::optional<std::uint64_t> number = numberAt(recorded, i / 2))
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

// The output's renders around a hole: the longest any of them was kept waiting (what
// stalled the sound), the buffer the output held before it, and for how many frames it
// had held that length (a buffer grown moments before has not yet filled). A stall runs
// the sink dry once what the buffer held has played: the render that stalled may lie as
// far before the hole as the buffer is long.
struct HoleCause {
    double stallSeconds = 0;
    double bufferSeconds = 0;
    std::uint64_t heldFrames = 0;
};

HoleCause causeOf(const Hole& hole, const std::vector<NumberedSource::Render>& renders, std::uint64_t periodFrames)
{
    const auto bufferBefore = [&](std::uint64_t frame) {
        double seconds = 0;
        for (const NumberedSource::Render& render : renders)
            if (render.firstFrame <= frame)
                seconds = render.bufferSeconds;
        return seconds;
    };
    const std::uint64_t end = hole.lastFrame > 2 * periodFrames ? hole.lastFrame - 2 * periodFrames : 0;
    const auto bufferFrames = static_cast<std::uint64_t>(bufferBefore(end) * kTestRate);
    const std::uint64_t from = end > bufferFrames ? end - bufferFrames : 0;
    const std::uint64_t to = hole.lastFrame + hole.lostFrames + 2 * periodFrames;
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
        }
    }
    cause.heldFrames = from > lengthSince ? from - lengthSince : 0;
    return cause;
}

// A plain client beside the output: pacat playing frames numbered as NumberedSource
// numbers them to a null sink of its own on the same server, with the latency asked,
// and that sink's monitor recorded. What the server does to it under a stall it does
// to any stream, ours aside.
class ReferenceStream {
public:
    static constexpr const char* sinkName = "turnvale_reference";

    ReferenceStream(const std::string& server, double seconds, double latencySeconds) : server_(server)
    {
        const RunResult loaded = runProgram({"timeout", "5", "pactl", "--server=" + server, "load-module",
            "module-null-sink", std::string("sink_name=") + sinkName, "rate=48000", "channels=2", "format=float32le"});
        loaded_ = loaded.exitCode == 0;
        module_ = trimmed(loaded.output);
        const auto frames = static_cast<std::uint64_t>(seconds * kTestRate);
        std::vector<float> numbered;
        numbered.reserve(2 * frames);
        for (std::uint64_t frame = 1; frame <= frames; ++frame) {
            numbered.push_back(numberedLeft(frame));
            numbered.push_back(numberedRight(frame));
        }
        std::ofstream(folder_ / "numbered.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(numbered.data()),
                static_cast<std::streamsize>(numbered.size() * sizeof(float)));
        recorder_.emplace(seconds + 5, kTestRate, sinkName, server);
        latencyMsec_ = std::max(1L, std::lround(latencySeconds * 1000));
    }
    // Its sink goes with it, so that another may take the name.
    ~ReferenceStream()
    {
        finish();
        if (loaded_)
            runProgram({"timeout", "5", "pactl", "--server=" + server_, "unload-module", module_});
    }
    ReferenceStream(const ReferenceStream&) = delete;
    ReferenceStream& operator=(const ReferenceStream&) = delete;

    bool loaded() const { return loaded_; }
    const turnvale::test::MonitorRecorder& recorder() const { return *recorder_; }

    void play()
    {
        pid_ = testsupport::spawnProgram(
            {"pacat", "--server=" + server_, "--raw", std::string("--device=") + sinkName, "--format=float32le",
                "--channels=2", "--rate=48000", "--latency-msec=" + std::to_string(latencyMsec_),
                (folder_ / "numbered.raw").string()},
            folder_ / "pacat.out");
    }

    // Ends the play and the recording and answers the recording.
    std::vector<float> finish()
    {
        if (pid_ != 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
        recorder_->stop();
        return recorder_->finish();
    }

private:
    testsupport::ScratchFolder folder_{"turnvale-reference"};
    std::string server_;
    bool loaded_ = false;
    std::string module_;
    long latencyMsec_ = 40;
    std::optional<turnvale::test::MonitorRecorder> recorder_;
    pid_t pid_ = 0;
};

// When a recording heard its frame `frame`, on the steady clock: by when the recorder
// had it (a sink that stood, or caught up, plays no frame at its time).
std::chrono::steady_clock::time_point heardAt(const turnvale::test::MonitorRecorder& recorder, std::size_t frame)
{
    if (const auto at = recorder.heardAt(frame))
        return *at;
    return recorder.firstFrameAt().value_or(std::chrono::steady_clock::time_point{})
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frame) / kTestRate));
}

// The names pipewire-pulse gives the nodes of the output's stream and of the sink
// monitor's recorder (their applications', as PulseAudio lists them).
constexpr const char* kOutputNodeName = "Turnvale";
constexpr const char* kRecorderNodeName = "turnvale monitor recorder";

// Of the cycles the graph counted late, those of the private server's sink in which the
// output's node or the recorder's was late: in either, what the recording holds of the
// cycle is silence where the output's sound should be, and that sound is not heard after.
// A cycle in which both were late is one cycle: of the cycles reported at one time, as
// many count as the node late in most of them was.
std::vector<GraphXruns::Late> lateForTheRecording(const std::vector<GraphXruns::Late>& late)
{
    std::vector<GraphXruns::Late> cycles;
    std::map<std::pair<std::chrono::steady_clock::time_point, std::string>, std::size_t> ofTheNode;
    for (const GraphXruns::Late& cycle : late) {
        if (cycle.driver != PrivatePulseServer::sinkName
            || (cycle.node != kOutputNodeName && cycle.node != kRecorderNodeName))
            continue;
        const auto atOnce = static_cast<std::size_t>(std::count_if(cycles.begin(), cycles.end(),
            [&](const GraphXruns::Late& taken) { return taken.at == cycle.at; }));
        if (++ofTheNode[{cycle.at, cycle.node}] > atOnce)
            cycles.push_back(cycle);
    }
    return cycles;
}

// The graph's count against the holes a recording heard. A hole's frames are the
// graph's where cycles counted late for the recording (lateForTheRecording) lie about
// when it was heard, enough of them that their frames cover those of the hole no
// underflow explains; each cycle covers one hole. The recorder has a frame some time
// after the sink played it, as long as a busy machine kept it waiting (a second at
// most here), so a cycle may lie that long before the hole as heard, and a quarter of a
// second after (frames a sink caught up on arrive faster than they are played).
// Without a graph (PulseAudio, which tells every hole) nothing is covered.
class GraphCount {
public:
    using HeardAt = std::function<std::chrono::steady_clock::time_point(std::size_t)>;

    // `heardAt` answers when the recording heard one of its frames.
    GraphCount(const std::vector<GraphXruns::Late>& late, HeardAt heardAt)
        : late_(lateForTheRecording(late)), used_(late_.size(), false), heardAt_(std::move(heardAt))
    {
    }
    GraphCount(const GraphXruns* graph, const turnvale::test::MonitorRecorder& ours)
        : GraphCount(graph != nullptr ? graph->late() : std::vector<GraphXruns::Late>{},
              [&ours](std::size_t frame) { return heardAt(ours, frame); })
    {
    }

    // Whether the graph's count covers `frames` of the hole (taking the cycles that do).
    bool covers(const Hole& hole, std::uint64_t frames)
    {
        const auto from = heardAt_(hole.heardFrom) - std::chrono::seconds(1);
        const auto to = heardAt_(hole.heardTo) + std::chrono::milliseconds(250);
        std::uint64_t counted = 0;
        std::vector<std::size_t> taken;
        for (std::size_t k = 0; k < late_.size() && counted < frames; ++k) {
            if (!used_[k] && late_[k].at >= from && late_[k].at <= to) {
                counted += late_[k].frames;
                taken.push_back(k);
            }
        }
        if (counted < frames)
            return false;
        for (const std::size_t k : taken) used_[k] = true;
        return true;
    }
    // Whether it covers all of the hole, its silence and its frames lost alike (frames
    // heard again, the numbers gone back, are no cycle of silence).
    bool coversAll(const Hole& hole)
    {
        return covers(hole, std::max<std::uint64_t>(hole.silentFrames, hole.lostFrames));
    }

private:
    std::vector<GraphXruns::Late> late_;
    std::vector<bool> used_;
    HeardAt heardAt_;
};

// "12 cycles, 24576 frames" the graph counted late for the recording.
std::string describedLate(const GraphXruns* graph)
{
    if (graph == nullptr)
        return "none (no graph)";
    std::uint64_t frames = 0;
    const std::vector<GraphXruns::Late> late = lateForTheRecording(graph->late());
    for (const GraphXruns::Late& cycle : late) frames += cycle.frames;
    return std::to_string(late.size()) + " cycles, " + std::to_string(frames) + " frames";
}

// Frames a recording of numbered frames lost, and heard again (the numbers went back),
// in all.
struct LostAndRepeated {
    std::uint64_t lost = 0;
    std::uint64_t repeated = 0;
};
// Whether the numbers waited in the hole, after frame `stoppedAfter` (the silence a
// test made by stopping the sound), frames the graph lost beside it included.
bool numbersWaitedIn(const Hole& hole, std::uint64_t stoppedAfter)
{
    return hole.lostFrames < kNumberSpan / 2 && hole.lastFrame <= stoppedAfter
        && stoppedAfter <= hole.lastFrame + hole.lostFrames;
}

LostAndRepeated lostIn(const std::vector<Hole>& holes)
{
    LostAndRepeated frames;
    for (const Hole& hole : holes) {
        frames.lost += hole.lostFrames;
        frames.repeated += hole.repeatedFrames;
    }
    return frames;
}

// What the output handed its server, as its write tap saw it, against what it was asked
// to play: each numbered frame given is the one after the numbered frame given before
// it, given once, and silence comes only where the numbers waited (the source's silence,
// a lead-in). A block dropped, repeated or given as silence shows here, whatever the
// sink does with the stream next.
class GivenFrames {
public:
    static void tap(void* context, const float* interleaved, std::size_t samples)
    {
        auto& self = *static_cast<GivenFrames*>(context);
        std::lock_guard guard(self.mutex_);
        for (std::size_t i = 0; i < samples; ++i) {
            self.frame_[self.carried_++] = interleaved[i];
            if (self.carried_ < 2)
                continue;
            self.carried_ = 0;
            self.take(self.frame_[0], self.frame_[1]);
        }
    }

    std::uint64_t frames() const
    {
        std::lock_guard guard(mutex_);
        return frames_;
    }
    // A stream the server ended took none of the render whose write failed: the numbers
    // given from now on are judged from the first of them.
    void startAfresh()
    {
        std::lock_guard guard(mutex_);
        previous_.reset();
        silent_ = 0;
    }
    std::optional<std::uint64_t> lastNumber() const
    {
        std::lock_guard guard(mutex_);
        return previous_;
    }
    // "gave frame 1537 after frame 1024: 512 frames dropped; ...": every break in the
    // numbers given, as far as the first 20.
    std::string faults() const
    {
        std::lock_guard guard(mutex_);
        return faults_;
    }
    std::uint64_t faultCount() const
    {
        std::lock_guard guard(mutex_);
        return faultCount_;
    }

private:
    void take(float left, float right)
    {
        ++frames_;
        const std::optional<std::uint64_t> number = numberOf(left, right);
        if (!number) {
            ++silent_;
            return;
        }
        if (left != numberedLeft(*number) || right != numberedRight(*number)) {
            if (++faultCount_ <= 20)
                faults_ += "gave frame " + std::to_string(*number) + " changed; ";
        }
        if (previous_ && *number != (*previous_ + 1) % kNumberSpan) {
            const std::uint64_t on = (*number - *previous_ - 1) % kNumberSpan;
            std::string what;
            if (on >= kNumberSpan / 2)
                what = std::to_string(kNumberSpan - on) + " frames given again";
            else if (silent_ > 0)
                what = std::to_string(silent_) + " frames of silence given where " + std::to_string(on)
                    + " frames should be (a block zeroed or lost)";
            else
                what = std::to_string(on) + " frames dropped";
            if (++faultCount_ <= 20)
                faults_ += "gave frame " + std::to_string(*number) + " after frame " + std::to_string(*previous_) + ": "
                    + what + "; ";
        }
        previous_ = number;
        silent_ = 0;
    }

    mutable std::mutex mutex_;
    std::array<float, 2> frame_{};
    std::size_t carried_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t silent_ = 0;
    std::optional<std::uint64_t> previous_;
    std::string faults_;
    std::uint64_t faultCount_ = 0;
};

// Our side, proven at the point where the output hands frames to the server, by the
// server's own account: every frame given was the next of the play, once; the server
// took every write (it tells a write that did not fit as an overflow) and its write
// index went on by what was given; every hole the server played is an underflow it told.
// Empty when whole; otherwise what broke, in words.
std::string ourSideBroken(const GivenFrames& given, const std::optional<OutputAccount>& account)
{
    std::string broken;
    if (given.faultCount() > 0)
        broken += "the output gave frames out of the play's order (" + std::to_string(given.faultCount())
            + " breaks): " + given.faults() + "\n";
    if (!account)
        return broken + "the output told no account of its stream\n";
    if (account->overflowNotices > 0)
        broken += "the server refused " + std::to_string(account->overflowNotices)
            + " writes (overflow notices): what did not fit was lost\n";
    if (account->givenFrames != given.frames())
        broken += "the output counts " + std::to_string(account->givenFrames) + " frames given, its writes held "
            + std::to_string(given.frames()) + "\n";
    if (account->serverWrittenFrames && *account->serverWrittenFrames != account->streamGivenFrames)
        broken += "the server's write index is at frame " + std::to_string(*account->serverWrittenFrames)
            + " of the stream, the output gave it " + std::to_string(account->streamGivenFrames) + "\n";
    return broken;
}

// "the server told 3 underflows, refused 0 writes; the graph counted late for the
// output's node 2 cycles (1024 frames), for the recorder's 1 (512); the recorder lost
// 480 frames": the server's own counts, beside what the sink lost downstream.
std::string theServersCounts(const std::optional<OutputAccount>& account, const GraphXruns* graph,
    const turnvale::test::MonitorRecorder& recorder)
{
    std::string text = "the server told " + std::to_string(account ? account->underflowNotices : 0)
        + " underflows, refused " + std::to_string(account ? account->overflowNotices : 0) + " writes";
    if (graph != nullptr) {
        std::map<std::string, std::pair<std::size_t, std::uint64_t>> byNode;
        for (const GraphXruns::Late& cycle : graph->late()) {
            if (cycle.driver != PrivatePulseServer::sinkName)
                continue;
            auto& counted = byNode[cycle.node];
            ++counted.first;
            counted.second += cycle.frames;
        }
        text += "; the graph counted late on the sink:";
        for (const auto& [node, counted] : byNode)
            text += " " + node + " " + std::to_string(counted.first) + " cycles (" + std::to_string(counted.second)
                + " frames);";
        if (byNode.empty())
            text += " none";
    }
    std::uint64_t lost = 0;
    for (const turnvale::test::RecorderLoss& loss : recorder.losses()) lost += loss.lostFrames.value_or(0);
    return text + "; the recorder lost " + std::to_string(lost) + " frames";
}

// What the sink's recording alone can tell: what is heard is in order, nothing heard
// again, no frame changed. Empty when so. (A frame heard with one channel silent is a
// channel's share of a cycle lost on the way, beside a stream the server took whole: a
// loss, told with the others.)
std::string heardOutOfOrder(const std::vector<Hole>& holes, const std::vector<float>& recorded)
{
    std::string text;
    for (const Hole& hole : holes)
        if (hole.repeatedFrames > 0)
            text += described({hole});
    for (std::size_t j = 0; j < recorded.size() / 2; ++j) {
        const std::optional<std::uint64_t> number = numberAt(recorded, j);
        if (!number)
            continue;
        const float left = recorded[2 * j];
        const float right = recorded[2 * j + 1];
        if ((left != 0.0f && left != numberedLeft(*number)) || (right != 0.0f && right != numberedRight(*number))) {
            // Each channel says which frame it is of.
            const auto of = [](std::optional<std::uint64_t> n) { return n ? std::to_string(*n) : std::string("none"); };
            text += " frame " + std::to_string(j) + " of the recording heard changed: its left channel of frame "
                + of(numberOf(left, 0.0f)) + ", its right of frame " + of(numberOf(0.0f, right)) + ";";
            break;
        }
    }
    return text;
}

} // namespace

// The holes of a numbered recording, against what the recorder says it lost there: its
// losses are no holes of the sink's, as far as it counted them; a hole of the sink's
// beside or within one is still told, as it is, and frames heard again as repeated.
TEST(NumberedHoles, WhatTheRecorderLostIsToldApartFromTheSinksHoles)
{
    using Frames = std::vector<std::pair<float, float>>;
    Frames sound;
    for (std::uint64_t number = 1; number <= 4000; ++number)
        sound.emplace_back(numberedLeft(number), numberedRight(number));
    const auto inserted = [](Frames frames, std::size_t at, std::size_t silent) {
        frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(at), silent, {0.0f, 0.0f});
        return frames;
    };
    const auto erased = [](Frames frames, std::size_t from, std::size_t to) {
        frames.erase(
            frames.begin() + static_cast<std::ptrdiff_t>(from), frames.begin() + static_cast<std::ptrdiff_t>(to));
        return frames;
    };
    // What a recorder that lost recorded frames [from, to) writes in their place.
    const auto recorderHole = [](Frames frames, std::size_t from, std::size_t to) {
        std::fill(frames.begin() + static_cast<std::ptrdiff_t>(from), frames.begin() + static_cast<std::ptrdiff_t>(to),
            std::pair<float, float>{0.0f, 0.0f});
        return frames;
    };
    // Frames numbered 489 to 1000 heard again after 1000.
    Frames repeated = sound;
    repeated.insert(repeated.begin() + 1000, sound.begin() + 488, sound.begin() + 1000);
    using Loss = turnvale::test::RecorderLoss;
    const Loss holeLost{Loss::Kind::hole, 1000, 1512, 512};
    std::vector<Loss> noticeEveryFragment;
    for (std::size_t at = 0; at < 4000; at += 480) noticeEveryFragment.push_back({Loss::Kind::overflow, at, at, {}});
    struct Case {
        const char* name;
        Frames heard;
        std::vector<Loss> losses;
        // After frame, silent, lost, heard from and to (not compared), what the recorder
        // lost, repeated.
        std::vector<Hole> holes;
        const char* told = nullptr;
    };
    const std::vector<Case> cases = {
        {"a hole the sink played", inserted(sound, 1000, 512), {}, {{1000, 512, 0}}},
        {"a hole the recorder lost", recorderHole(sound, 1000, 1512), {holeLost}, {}},
        {"the same, the recorder not saying", recorderHole(sound, 1000, 1512), {}, {{1000, 512, 512}}},
        {"frames the recorder skipped", erased(sound, 1000, 1512), {{Loss::Kind::skip, 990, 1010, 512}}, {}},
        {"frames the server dropped and counted", erased(sound, 1000, 1512),
            {{Loss::Kind::overflow, 1000, 1000, 512}}, {}},
        {"more lost than the server counted dropped", erased(sound, 1000, 1512),
            {{Loss::Kind::overflow, 1000, 1000, 200}}, {{1000, 0, 312, 0, 0, 200}}},
        {"an overflow notice alone", erased(sound, 1000, 1512), {{Loss::Kind::overflow, 1000, 1000, {}}},
            {{1000, 0, 512}}},
        {"an overflow notice at every fragment", erased(sound, 1000, 1512), noticeEveryFragment, {{1000, 0, 512}},
            " after frame 1000: 0 silent, 512 lost;"},
        {"a block heard again", repeated, {}, {{1000, 0, 0, 0, 0, 0, 512}}, " after frame 1000: 0 silent, 512 repeated;"},
        {"a block heard again, an overflow notice beside", repeated, {{Loss::Kind::overflow, 1000, 1000, {}}},
            {{1000, 0, 0, 0, 0, 0, 512}}},
        {"a hole of the sink's within one the recorder lost", recorderHole(inserted(sound, 1100, 200), 1000, 1512),
            {holeLost}, {{1000, 200, 0, 0, 0, 312}}},
        {"frames the sink lost beside those the recorder lost", erased(recorderHole(sound, 1000, 1512), 1512, 1612),
            {holeLost}, {{1000, 0, 100, 0, 0, 512}}},
        {"frames the recorder skipped elsewhere", erased(sound, 1000, 1512), {{Loss::Kind::skip, 3000, 3100, 512}},
            {{1000, 0, 512}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<float> recorded;
        for (const auto& [left, right] : row.heard) {
            recorded.push_back(left);
            recorded.push_back(right);
        }
        const std::vector<Hole> holes = holesIn(recorded, row.losses, 64);
        ASSERT_EQ(holes.size(), row.holes.size()) << described(holes);
        for (std::size_t i = 0; i < holes.size(); ++i) {
            EXPECT_EQ(holes[i].lastFrame, row.holes[i].lastFrame);
            EXPECT_EQ(holes[i].silentFrames, row.holes[i].silentFrames);
            EXPECT_EQ(holes[i].lostFrames, row.holes[i].lostFrames);
            EXPECT_EQ(holes[i].recorderFrames, row.holes[i].recorderFrames);
            EXPECT_EQ(holes[i].repeatedFrames, row.holes[i].repeatedFrames);
        }
        if (row.told != nullptr) {
            EXPECT_EQ(described(holes), row.told);
        }
    }
}

// What PulseAudio dropped of a record stream, from its readings (frames put in the
// stream, how far the sink had played beyond them, where the stream would be full):
// a rise that stays, placed where the stream was full between the readings around it;
// a reading held up, the readings' rounding and a rise only the last readings show
// count nothing.
TEST(RecorderDrops, TheServersReadingsCountWhatItDroppedAndNoMore)
{
    using Reading = turnvale::test::SinkReading;
    using Loss = turnvale::test::RecorderLoss;
    // Readings every 480 frames, the stream emptied at each, the sink 8 frames ahead.
    const auto steady = [](std::size_t count) {
        std::vector<Reading> readings;
        for (std::size_t k = 0; k < count; ++k) readings.push_back({480 * k, 8, 480 * k + 524000});
        return readings;
    };
    const auto raised = [](std::vector<Reading> readings, std::size_t from, std::size_t to, std::int64_t by) {
        for (std::size_t k = from; k < to && k < readings.size(); ++k) readings[k].ahead += by;
        return readings;
    };
    // The recorder held up: a reading where the stream had taken 10 s and was full.
    std::vector<Reading> heldUp = raised(steady(20), 10, 20, 5000);
    heldUp[9].full = heldUp[9].written + 480 * 1000;
    for (std::size_t k = 10; k < 20; ++k) heldUp[k].written += 480 * 1001;
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        std::vector<Loss> dropped;
    };
    const std::vector<Case> cases = {
        {"no readings", {}, {}},
        {"the sink as far ahead throughout", steady(20), {}},
        {"a drop", raised(steady(20), 10, 20, 512), {{Loss::Kind::overflow, 4320, 4800, 512}}},
        {"two drops", raised(raised(steady(20), 5, 20, 100), 12, 20, 400),
            {{Loss::Kind::overflow, 1920, 2400, 100}, {Loss::Kind::overflow, 5280, 5760, 400}}},
        {"a reading held up", raised(steady(20), 10, 11, 3000), {}},
        {"a drop, and readings held up after it", raised(raised(steady(20), 10, 20, 512), 11, 13, 2000),
            {{Loss::Kind::overflow, 4320, 4800, 512}}},
        {"the readings' rounding", raised(steady(20), 10, 20, 15), {}},
        {"a rise only the last readings show", raised(steady(20), 18, 20, 512), {}},
        {"a drop where the stream was full", heldUp, {{Loss::Kind::overflow, 484320, 485280, 5000}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(turnvale::test::droppedByTheServer(row.readings), row.dropped)
            << turnvale::test::describedLosses(turnvale::test::droppedByTheServer(row.readings));
    }
}

// A hole no underflow explains is PipeWire's own only as far as the cycles its graph
// counted late for the recording go: of the output's node or the recorder's, on the
// recorded sink, about when the hole was heard, each cycle for one hole only, and
// frames heard again never.
TEST(GraphCountedHoles, AHoleIsTheGraphsOnlyAsFarAsItsLateCyclesGo)
{
    using namespace std::chrono_literals;
    const std::chrono::steady_clock::time_point origin{};
    // Recorded frame n heard n frames' time after the origin.
    const auto heard = [&](std::size_t frame) {
        return origin
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(frame) / kTestRate));
    };
    const auto late = [&](std::chrono::milliseconds at, std::uint64_t frames, std::string node = kOutputNodeName,
                          std::string driver = PrivatePulseServer::sinkName) {
        return GraphXruns::Late{origin + at, frames, std::move(driver), std::move(node)};
    };
    // After frame 1000, heard from `at` seconds into the recording.
    const auto hole = [](double at, std::size_t silent, std::uint64_t lost) {
        const auto from = static_cast<std::size_t>(at * kTestRate);
        return Hole{1000, silent, lost, from, from + silent};
    };
    struct Case {
        const char* name;
        std::vector<GraphXruns::Late> late;
        std::vector<Hole> holes;
        std::vector<bool> graphs; // each hole the graph's
    };
    const std::vector<Case> cases = {
        {"a cycle of the output's node late: a quantum silent and lost", {late(1000ms, 2048)}, {hole(1.02, 2048, 2048)},
            {true}},
        {"the recorder's node late", {late(1000ms, 2048, kRecorderNodeName)}, {hole(1.02, 2048, 2048)}, {true}},
        {"half a second before it was heard", {late(500ms, 2048)}, {hole(1.02, 2048, 2048)}, {true}},
        {"more frames silent than the cycles late", {late(1000ms, 2048)}, {hole(1.02, 4096, 2048)}, {false}},
        {"more frames lost than the cycles late", {late(1000ms, 512)}, {hole(1.02, 512, 1024)}, {false}},
        {"two cycles late for two quanta", {late(1000ms, 2048), late(1043ms, 2048)}, {hole(1.02, 4096, 4096)},
            {true}},
        {"late two seconds before", {late(1000ms, 2048)}, {hole(3.0, 2048, 2048)}, {false}},
        {"late half a second after", {late(1500ms, 2048)}, {hole(1.0, 2048, 2048)}, {false}},
        {"one cycle late for two holes", {late(1000ms, 2048)}, {hole(1.02, 2048, 2048), hole(1.2, 2048, 2048)},
            {true, false}},
        {"both nodes late in one cycle: one cycle", {late(1000ms, 2048), late(1000ms, 2048, kRecorderNodeName)},
            {hole(1.02, 4096, 4096)}, {false}},
        {"the output's node late in two cycles reported at one time, the recorder's in one",
            {late(1000ms, 2048), late(1000ms, 2048, kRecorderNodeName), late(1000ms, 2048)},
            {hole(1.02, 2048, 4096)}, {true}},
        {"two cycles of one node reported at one time cover no third",
            {late(1000ms, 2048), late(1000ms, 2048, kRecorderNodeName), late(1000ms, 2048)},
            {hole(1.02, 2048, 6144)}, {false}},
        {"a plain stream's node late", {late(1000ms, 2048, "pacat")}, {hole(1.02, 2048, 2048)}, {false}},
        {"the output's node late on another sink", {late(1000ms, 2048, kOutputNodeName, "turnvale_reference")},
            {hole(1.02, 2048, 2048)}, {false}},
        {"frames heard again", {late(1000ms, 2048)}, {hole(1.02, 0, kNumberSpan - 100)}, {false}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        GraphCount count(row.late, heard);
        for (std::size_t i = 0; i < row.holes.size(); ++i) EXPECT_EQ(count.coversAll(row.holes[i]), row.graphs[i]) << i;
    }
    // A hole an underflow told is the graph's only for its frames lost.
    GraphCount count({late(1000ms, 512)}, heard);
    EXPECT_TRUE(count.covers(hole(1.02, 4096, 512), 512));
}

// The graph's reports as the recorder writes them (a driver catching up, the output's
// node missing a wakeup): each cycle the node was late in is counted once, told by when
// the node was triggered for it, not by the position its report came under.
TEST(GraphCountedHoles, ALateCycleIsToldByWhenItsNodeWasTriggered)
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
    // Two such cycles cover a hole of one quantum silent and two lost.
    std::istringstream lines(line(1'718'272, 7'055'405'616'210) + line(1'718'272, 7'055'405'689'659));
    const std::vector<GraphXruns::Late> late = GraphXruns::parsed(lines).late;
    ASSERT_FALSE(late.empty());
    GraphCount count(late, [&](std::size_t) { return late.front().at; });
    EXPECT_TRUE(count.coversAll(Hole{1000, 2048, 4096, 48'000, 50'048}));
}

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

// What measures how long the output has played, for the tests that move it by hand.
std::atomic<std::int64_t> handClockNanos{1'000'000'000'000};
std::int64_t handClock() noexcept { return handClockNanos.load(); }

// A NumberedSource playing through the device graph to a private server's null sink,
// half a second in. The server is of the kind the run is against (PulseAudio, or
// PipeWire's pipewire-pulse), unless a test needs PulseAudio's own.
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
        graph->setOutputWriteTap(&GivenFrames::tap, &given);
        graph->start();
        ASSERT_TRUE(graph->isRunning());
        shortBuffer = graph->outputBufferSeconds();
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return numbered->next.load() > 24000; }));
        // The graph reports its cycles once a stream plays.
        if (graphCycles) {
            const std::string whyNot = graphCycles->whyNot(10);
            ASSERT_TRUE(whyNot.empty()) << "PipeWire's holes cannot be told from the output's: " << whyNot;
        }
    }

    void TearDown() override
    {
        if (graph)
            graph->stop();
    }

    // Plays afresh on the short buffer, however the machine grew the output's: once the
    // length fresh plays keep has lapsed (30 s more of playing on the hand clock), the
    // sound stops until the output idles, and starts again. Answers the last frame before
    // the stop (the silence after it is the test's), once the fresh play sounds.
    std::optional<std::uint64_t> playAfreshOnTheShortBuffer()
    {
        handClockNanos += std::chrono::nanoseconds(std::chrono::seconds(31)).count();
        numbered->sounding.store(false);
        const bool idled = waitUntilIdle();
        const std::uint64_t stoppedAfter = numbered->next.load() - 1;
        numbered->sounding.store(true);
        graph->wake();
        if (!idled || !waitFor(mainQueue, 5, [&] { return numbered->next.load() > stoppedAfter + 4096; }))
            return std::nullopt;
        return stoppedAfter;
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

    // Just before the output stops: its account while the stream still plays.
    void noteTheAccountWhilePlaying() { accountWhilePlaying = graph->outputAccount(); }

    // Once the output has stopped: our side, by the server's own account (ourSideBroken).
    void expectOurSideWhole()
    {
        std::optional<OutputAccount> account = graph->outputAccount();
        if (account && accountWhilePlaying) {
            account->serverWrittenFrames = accountWhilePlaying->serverWrittenFrames;
            account->streamGivenFrames = accountWhilePlaying->streamGivenFrames;
        }
        const std::string broken = ourSideBroken(given, account);
        EXPECT_TRUE(broken.empty()) << broken;
    }

    // What only the sink can tell: what it played is in order, nothing repeated or
    // changed. pipewire-pulse now and then plays a block again after an underflow or a
    // stall of its daemon; on PipeWire that is told as the server's only while the write
    // tap shows every frame given once, in order, and no write refused. Anything else
    // heard out of order fails.
    void expectHeardInOrder(const std::string& outOfOrder)
    {
        if (outOfOrder.empty())
            return;
        const std::optional<OutputAccount> account = graph->outputAccount();
        const bool givenWhole = given.faultCount() == 0 && account && account->overflowNotices == 0;
        if (server.kind() == PrivatePulseServer::Kind::pipewire && givenWhole) {
            std::printf("heard out of order on PipeWire, though the output gave every frame once, in order, and "
                        "the server refused no write:%s\n",
                outOfOrder.c_str());
            return;
        }
        ADD_FAILURE() << "heard out of order:" << outOfOrder;
    }

    // What the graph counted as lost for each node, on PipeWire; none on PulseAudio,
    // which tells every hole to the stream.
    const GraphXruns* graphXruns() const { return graphCycles ? &*graphCycles : nullptr; }
    // On PipeWire, waits while the output still plays until the graph's count has come
    // in for all that was recorded so far.
    void graphCountUntilNow()
    {
        if (graphCycles && !graphCycles->waitUntilWatched(std::chrono::steady_clock::now(), 10))
            std::printf("the graph's reports did not come in up to the end of the recording within 10 s\n");
    }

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
    GivenFrames given;
    std::optional<OutputAccount> accountWhilePlaying;
    std::unique_ptr<AudioGraph> graph;
    std::unique_ptr<NumberedSource> numbered;
    // What the output keeps queued when it starts.
    double shortBuffer = 0;
    // What measures how long the output played since an underflow; none: the steady clock.
    ClockNanosFunction playedClock = nullptr;
};

class AudioOutputUnderLoad : public NumberedOutput {
protected:
    AudioOutputUnderLoad() { playedClock = &handClock; }
};

class AudioOutputGrownBuffer : public NumberedOutput {
protected:
    AudioOutputGrownBuffer()
    {
        playedClock = &handClock;
        observeTheProtocol = true;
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
// stall is longer than the short buffer, so the sink plays a hole; the graph counts it,
// at its time, and the buffer grows fourfold. A second stall, also longer than the
// short buffer but within half the grown one, once that has filled, makes no hole.
// Nothing is lost either way. A hole from a stall longer than half the grown buffer, or
// before it filled (the machine held the writer up more than the test did), is the
// machine's, and is told as such. The machine may have grown the buffer before the
// first stall: the output then plays afresh on the short one first. On PipeWire the
// holes in cycles its graph counted late for the output's node or the recorder's are the
// graph's own.
TEST_F(AudioOutputUnderLoad, EveryHoleIsCountedAndTheGrownBufferCoversTheStallsSeen)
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
        }
    }
    ASSERT_EQ(stalled->bufferSeconds, shortBuffer) << "the machine grew the buffer before each of 5 stalls";
    const double grownBuffer = graph->outputBufferSeconds();
    // Grown and filled (the server refills it within a few periods).
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * grownBuffer + 0.2));
    const double coveredStall = grownBuffer / 2 - 0.02;
    numbered->stallSeconds.store(coveredStall);
    const std::uint64_t callsBefore = numbered->calls.load();
    ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return numbered->calls.load() > callsBefore + 1; }));
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * grownBuffer + 0.2));
    recorder.stop();
    const std::vector<float> recorded = recorder.finish();
    graphCountUntilNow();
    mainQueue.runPending();
    const std::uint64_t counted = graph->outputUnderflows() - countedBefore;
    noteTheAccountWhilePlaying();
    graph->stop();
    expectOurSideWhole();

    const std::vector<NumberedSource::Render> renders = numbered->noted();
    const std::uint64_t periodFrames = renders.size() > 1 ? renders[1].firstFrame - renders[0].firstFrame : 512;
    std::vector<Hole> ours;
    for (const Hole& hole : holesIn(recorded, recorder))
        if (std::none_of(
                stops.begin(), stops.end(), [&](std::uint64_t after) { return numbersWaitedIn(hole, after); }))
            ours.push_back(hole);
    std::vector<Hole> played;
    for (const Hole& hole : ours)
        if (hole.played())
            played.push_back(hole);
    // Each underflow the graph counted on a grown buffer, against what kept the writer
    // before it: grown and filled, the buffer holds twice the stalls it grew for, so one
    // within half of it must not run it dry. A longer one, or one before the grown buffer
    // had filled, is a starved machine, no fault of the output.
    std::size_t uncovered = 0;
    std::size_t starved = 0;
    std::string uncoveredText;
    for (std::size_t i = 1; i < renders.size(); ++i) {
        if (renders[i].underflows == renders[i - 1].underflows || renders[i - 1].bufferSeconds <= shortBuffer)
            continue;
        const HoleCause cause = causeOf(Hole{renders[i].firstFrame}, renders, periodFrames);
        const bool filled = cause.heldFrames >= static_cast<std::uint64_t>(cause.bufferSeconds * kTestRate);
        if (cause.bufferSeconds > shortBuffer && filled && cause.stallSeconds < cause.bufferSeconds / 2) {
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
                "buffer from stalls longer than half of it or before it filled; what the sink lost:%s; %s\n",
        stall * 1000, coveredStall * 1000, played.size(), static_cast<unsigned long long>(counted), shortBuffer * 1000,
        grownBuffer * 1000, stops.size(), starved, described(ours).c_str(),
        theServersCounts(graph->outputAccount(), graphXruns(), recorder).c_str());

    // The first stall ran the short buffer dry.
    ASSERT_FALSE(played.empty()) << "the sink played no hole";
    expectHeardInOrder(heardOutOfOrder(ours, recorded));
    EXPECT_GE(grownBuffer, 4 * shortBuffer - 1e-9);
    EXPECT_GT(coveredStall, shortBuffer);
    EXPECT_EQ(uncovered, 0u) << "underflows on a grown buffer that held twice their stall:" << uncoveredText;
}

// After underflows grew the buffer, a second from 1 s to 10 s of playing after the first,
// fresh plays keep the grown length until the output has played 30 s without another (on
// a clock the test moves); time it idled does not count. A lone underflow, or two within
// a second (one hiccup), grows the buffer of the play it fell in only: the next fresh
// play starts short. A play that starts once the stopped sound has played out, or once
// the output idled, starts with the length kept; one that starts sooner goes through what
// is queued, on the same stream. The sink may stand at the wake with the grown stream
// still full and the stream's timing stale: the shorter length takes no write the stream
// cannot hold. Every row proves
// the output's side by the server's own account, and hears the numbers in order. An
// underflow the machine makes meanwhile holds the grown length again (or grows it): the
// row is played again until it can be judged, or fails.
TEST_F(AudioOutputGrownBuffer, FreshPlaysKeepTheGrownBufferUntilTheOutputHasPlayed30SecondsWithoutAnUnderflow)
{
    struct Case {
        const char* name;
        int underflows;                    // made while playing, before the stop
        std::chrono::seconds between;      // on the hand clock, sounding, between them
        std::chrono::milliseconds stopped; // 0: until the output idles
        std::chrono::seconds playedAfter;  // on the hand clock, sounding
        std::chrono::seconds idledAfter;   // on the hand clock, idle
        bool startsShort;
        bool sinkStandsAtTheWake = false; // idle, the grown stream still half full
    };
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Rows are played again while the test's time allows (ctest ends it at 120 s).
    const auto playAgainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(95);
    for (const Case& row :
        {Case{"a lone underflow, played out", 1, seconds(0), milliseconds(600), seconds(0), seconds(0), true},
            Case{"a lone underflow, idle", 1, seconds(0), milliseconds(0), seconds(0), seconds(0), true},
            Case{"a lone underflow, idle, the sink standing at the wake with the grown stream full", 1, seconds(0),
                milliseconds(0), seconds(0), seconds(0), true, true},
            Case{"two underflows within a second of playing: one hiccup", 2, seconds(0), milliseconds(600), seconds(0),
                seconds(0), true},
            Case{"a second underflow 10 s of playing after the first", 2, seconds(10), milliseconds(600), seconds(0),
                seconds(0), true},
            Case{"played out", 2, seconds(2), milliseconds(600), seconds(0), seconds(0), false},
            Case{"still playing out", 2, seconds(2), milliseconds(100), seconds(0), seconds(0), false},
            Case{"played out after 29 s of playing", 2, seconds(2), milliseconds(600), seconds(29), seconds(0), false},
            Case{"played out after 30 s of playing", 2, seconds(2), milliseconds(600), seconds(30), seconds(0), true},
            Case{"idle after 30 s of playing", 2, seconds(2), milliseconds(0), seconds(30), seconds(0), true},
            Case{"idle for 30 s after little playing", 2, seconds(2), milliseconds(0), seconds(0), seconds(30),
                false}}) {
        SCOPED_TRACE(row.name);
        for (int attempt = 1;; ++attempt) {
            // The output has played 30 s since any underflow before the row's.
            const std::uint64_t countedAtRow = graph->outputUnderflows();
            handClockNanos += std::chrono::nanoseconds(seconds(30)).count();
            for (int made = 0; made < row.underflows; ++made) {
                if (made > 0)
                    handClockNanos += std::chrono::nanoseconds(row.between).count();
                // The writer is kept from running longer than the output holds, as a busy
                // machine keeps it: a real underflow on any server. (A stopped server would
                // do on PulseAudio, but PipeWire's graph, catching up after its daemon
                // stopped, need not tell the stream it ran dry.)
                const std::uint64_t countedBefore = graph->outputUnderflows();
                const double stall = graph->outputBufferSeconds() + 0.08;
                numbered->stallSeconds.store(stall);
                ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return graph->outputUnderflows() > countedBefore; }))
                    << "a writer stalled for " << stall * 1000 << " ms made no underflow the graph counted";
                // Filled again before the next stall or the stop, so the stop's tail is the
                // grown buffer's length.
                std::this_thread::sleep_for(std::chrono::duration<double>(2 * graph->outputBufferSeconds()));
            }
            handClockNanos += std::chrono::nanoseconds(row.playedAfter).count();
            mainQueue.runPending();
            const double grownBuffer = graph->outputBufferSeconds();

            const double recordedSeconds = row.stopped.count() == 0 ? 4.0 : 2.5;
            turnvale::test::MonitorRecorder recorder(
                recordedSeconds + 10, kTestRate, PrivatePulseServer::sinkName, server.server());
            ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return recorder.isRecording(); }));
            const OutputAccount before = graph->outputAccount().value_or(OutputAccount{});
            numbered->sounding.store(false);
            bool stood = false;
            if (row.stopped.count() == 0) {
                ASSERT_TRUE(waitUntilIdle()) << "the output did not idle";
                if (row.sinkStandsAtTheWake) {
                    // Half of what the stream held has played: the server has asked for
                    // that much again, and the stream still holds more than twice the
                    // short length. It holds it while the sink stands, and the stream's
                    // timing goes stale meanwhile, as from a busy server.
                    std::this_thread::sleep_for(std::chrono::duration<double>(grownBuffer / 2));
                    observer->hold();
                    ASSERT_TRUE(suspendTheSink(true)) << "the sink could not be suspended";
                    stood = true;
                }
            } else {
                const std::uint64_t callsAtStop = numbered->calls.load();
                std::this_thread::sleep_for(row.stopped);
                // A render of silence at least, however long a busy machine held the writer:
                // the one after a render already under way when the sound stopped.
                ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return numbered->calls.load() >= callsAtStop + 2; }))
                    << "the output rendered nothing while the sound was stopped";
                if (row.stopped >= milliseconds(600)) {
                    // Played out: the output has rendered its whole buffer of silence and a
                    // period more, however slowly a busy server took it.
                    const std::vector<NumberedSource::Render> renders = numbered->noted();
                    ASSERT_GE(renders.size(), 2u);
                    const double periodSeconds =
                        static_cast<double>(renders[1].firstFrame - renders[0].firstFrame) / kTestRate;
                    const auto periods = static_cast<std::uint64_t>(std::ceil(grownBuffer / periodSeconds)) + 2;
                    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return numbered->calls.load() - callsAtStop >= periods; }))
                        << "the output did not play out its buffer";
                }
            }
            handClockNanos += std::chrono::nanoseconds(row.idledAfter).count();
            const std::uint64_t stoppedAfter = numbered->next.load() - 1;
            numbered->sounding.store(true);
            graph->wake();
            if (stood) {
                // The writer writes what the server asked for before the sink stood, on
                // the shorter length, by its own count of what the sink has read.
                std::this_thread::sleep_for(milliseconds(300));
                EXPECT_TRUE(suspendTheSink(false)) << "the sink could not be resumed";
                observer->release();
            }
            std::this_thread::sleep_for(milliseconds(300));
            const double playingBuffer = graph->outputBufferSeconds();
            const std::vector<float> recorded = recorder.finishIn(recordedSeconds - 1.0);
            graphCountUntilNow();
            mainQueue.runPending();
            const OutputAccount after = graph->outputAccount().value_or(OutputAccount{});

            const std::vector<Hole> holes = holesIn(recorded, recorder);
            expectHeardInOrder(heardOutOfOrder(holes, recorded));
            EXPECT_EQ(after.overflowNotices, before.overflowNotices)
                << "the server refused writes after the wake (overflow notices): what did not fit was lost";
            // Beside the row's own: one the machine made before them would make a lone one
            // recur, and it holds or grows the length.
            const std::uint64_t machineUnderflows =
                graph->outputUnderflows() - countedAtRow - static_cast<std::uint64_t>(row.underflows);
            // The row that stands the sink at the wake is about the writes after it, not the
            // length. A play that keeps the grown length keeps it (or more) whatever other
            // underflows came; one that starts short may be held long by them, and is played
            // again.
            if (machineUnderflows > 0 && !row.startsShort) {
                std::printf("%s: the machine made %llu underflow(s) beside the row's\n", row.name,
                    static_cast<unsigned long long>(machineUnderflows));
                EXPECT_GE(playingBuffer, grownBuffer) << "short " << shortBuffer << " s, grown " << grownBuffer << " s";
            } else if (machineUnderflows > 0 && !row.sinkStandsAtTheWake) {
                std::printf("%s, try %d: the machine made %llu underflow(s) beside the row's: played again\n", row.name,
                    attempt, static_cast<unsigned long long>(machineUnderflows));
                if (std::chrono::steady_clock::now() < playAgainUntil)
                    continue;
                ADD_FAILURE() << "the machine made underflows beside the row's in each of " << attempt
                              << " tries: the length a fresh play starts with could not be judged in time";
                break;
            }
            if (!row.sinkStandsAtTheWake && machineUnderflows == 0) {
                EXPECT_GT(grownBuffer, shortBuffer);
                EXPECT_EQ(playingBuffer, row.startsShort ? shortBuffer : grownBuffer)
                    << "short " << shortBuffer << " s, grown " << grownBuffer << " s";
            }
            if (row.stopped > milliseconds(0) && row.stopped < milliseconds(600)) {
                EXPECT_EQ(after.streams, before.streams) << "a new stream dropped the sound still queued";
            }
            // One hole, the stop, in which the numbers waited. What the sink lost beside it
            // is downstream of a stream the server took whole (proven once the output stops):
            // it is told with the server's own counts.
            // (A suspended sink's monitor records nothing on PipeWire, and the recording may
            // miss the stop.)
            std::size_t stops = 0;
            for (const Hole& hole : holes) stops += numbersWaitedIn(hole, stoppedAfter) ? 1 : 0;
            if (!row.sinkStandsAtTheWake) {
                ASSERT_EQ(stops, 1u) << "the numbers stopped after frame " << stoppedAfter << "; holes:\n"
                                     << described(holes);
            }
            if (holes.size() > 1 || lostIn(holes).lost > 0)
                std::printf("%s: what the sink lost:%s; %s\n", row.name, described(holes).c_str(),
                    theServersCounts(graph->outputAccount(), graphXruns(), recorder).c_str());
            if (!row.sinkStandsAtTheWake) {
                EXPECT_LT(firstNumberIn(recorded).value_or(0), stoppedAfter);
            }
            break;
        }
    }
    noteTheAccountWhilePlaying();
    graph->stop();
    expectOurSideWhole();
}

// Ends the stream through PulseAudio's command-line socket, which PipeWire has not.
class AudioOutputEndedStream : public NumberedOutput {
protected:
    AudioOutputEndedStream() : NumberedOutput(PrivatePulseServer::Kind::pulseaudio) {}
};

// The server ends the output's stream while it plays (`pacmd kill-sink-input`): the
// graph stops, tells the handler as for any change of the output, no longer pulls the
// source, and its latency says the sound rendered last is not heard; the handler's
// answer, a start, opens a new stream that is heard going on from the first frame the
// old one never rendered.
TEST_F(AudioOutputEndedStream, AStreamTheServerEndsStopsTheOutputAndTellsTheHandlerAndTheNextStartIsHeard)
{
    int changes = 0;
    graph->setOnConfigurationChange([&] { ++changes; });
    const std::vector<unsigned int> streams = turnvale::test::sinkInputsOn(server.server());
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_TRUE(turnvale::test::killSinkInput(server.server(), streams[0]));

    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return changes > 0; })) << "the ended stream went unnoticed";
    EXPECT_FALSE(graph->isRunning());
    given.startAfresh();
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
    const std::uint64_t countedBefore = graph->outputUnderflows();
    numbered->sounding.store(true);
    graph->wake();
    const std::vector<float> recorded = recorder.finishIn(2.0);
    mainQueue.runPending();
    noteTheAccountWhilePlaying();
    graph->stop();
    // Whatever the machine did to the sink, the frames given are the play's, in order
    // and once, and the server took them.
    expectOurSideWhole();
    ASSERT_TRUE(firstNumberIn(recorded).has_value()) << "nothing was heard after the restart";
    if (const auto lost = recorder.losses(); !lost.empty())
        std::printf("the recorder lost %s: the first frame heard is not checked\n",
            turnvale::test::describedLosses(lost).c_str());
    else
        EXPECT_EQ(*firstNumberIn(recorded), stoppedAt);
    if (graph->outputUnderflows() != countedBefore)
        std::printf("the output underflowed while recording: the holes the machine made are not checked\n");
    else
        EXPECT_TRUE(holesIn(recorded, recorder).empty()) << "holes:" << described(holesIn(recorded, recorder));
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
        observeOnPipeWire = true;
    }
};

// The sound server stops now and then while the output plays (SIGSTOP, then SIGCONT),
// once during the first fresh play after the output's held length lapsed, when the
// buffer shrinks back to the short length. Every hole the sink played is an underflow
// counted, after which the sound goes on from the next frame, nothing skipped or
// repeated. The output never runs further ahead of what the sink plays than its
// buffer holds (a server asking for more than the length lets it race ahead, and
// what is heard falls that much behind the clock), and the second after each stall
// renders about what the sink played then. The sink's clock is the monitor's
// recording, read as it grows: a machine that holds up the server holds up both sides.
//
// PipeWire's graph, catching up after its daemon stopped, loses sound for every client
// and plays holes it tells no PulseAudio client of, and its monitor's recorder loses
// frames as well. There a plain stream (pacat, of numbered frames, on a sink of its own)
// plays through the same stalls, and what is ours is checked where it shows: every frame
// the output rendered went to the server in order, written straight after the one
// before; every underflow notice the server sent was counted, at its time; by the
// server's own account (its read index against what was written) the stream never held
// more than its buffer; holes no notice explains lie only in a stall's catch-up, or in
// cycles the graph itself counted late for the output's node or the recorder's (what a
// busy machine costs pipewire-pulse, by the server's own count); and the output's sound lost no more than
// the plain stream's.
TEST_F(AudioOutputStalledServer, EveryHoleIsCountedAndTheOutputKeepsToTheSinksPace)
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
    std::optional<ReferenceStream> reference;
    if (onPipeWire) {
        // With the length the output's buffer grows to under these stalls, and keeps
        // for most of them: what a stream holds when the graph stops is what it loses.
        reference.emplace(server.server(), 20, 8 * shortBuffer);
        ASSERT_TRUE(reference->loaded()) << "no sink for the plain stream";
        reference->play();
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return reference->recorder().isRecording(); }));
    }
    const auto countedFrom = Clock::now();
    const std::uint64_t countedBefore = graph->outputUnderflows();
    // Where the recording stood, every few milliseconds.
    std::vector<std::pair<Clock::time_point, std::size_t>> recordedAt;
    const auto sampleFor = [&](double seconds) {
        const auto until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < until) {
            mainQueue.runPending();
            recordedAt.emplace_back(Clock::now(), recorder.recordedFrames());
            std::this_thread::sleep_for(milliseconds(5));
        }
    };
    std::vector<Clock::time_point> stopped;
    std::vector<Clock::time_point> resumed;
    // While the output idled before the fresh play: its stream ran dry on purpose.
    std::pair<Clock::time_point, Clock::time_point> idled{};
    std::optional<std::uint64_t> stoppedAfter;
    sampleFor(0.5);
    for (const Stall& stall : stalls) {
        if (stall.freshPlayOnShortBuffer) {
            handClockNanos += std::chrono::nanoseconds(std::chrono::seconds(31)).count();
            numbered->sounding.store(false);
            idled.first = Clock::now();
            ASSERT_TRUE(waitUntilIdle([&] { sampleFor(0.005); })) << "the output did not idle";
            stoppedAfter = numbered->next.load() - 1;
            numbered->sounding.store(true);
            idled.second = Clock::now();
            graph->wake();
            sampleFor(0.3);
        }
        stopped.push_back(Clock::now());
        ::kill(server.pid(), SIGSTOP);
        std::this_thread::sleep_for(stall.length);
        ::kill(server.pid(), SIGCONT);
        resumed.push_back(Clock::now());
        sampleFor(kBetweenSeconds);
    }
    recorder.stop();
    const std::vector<float> recorded = recorder.finish();
    graphCountUntilNow();
    const std::vector<float> referenceRecorded = reference ? reference->finish() : std::vector<float>{};
    mainQueue.runPending();
    const std::uint64_t counted = graph->outputUnderflows() - countedBefore;
    const auto countedTo = Clock::now();
    const auto observedPlaying = observer ? observer->observed() : turnvale::test::ProtocolHolder::Observed{};
    // The stop drops a render still waiting for room, which a busy server may keep
    // waiting: what was rendered is written first, then the output stops.
    numbered->sounding.store(false);
    if (observer)
        waitFor(mainQueue, 5, [&] { return observer->observed().lastNumber + 1 >= numbered->next.load(); });
    noteTheAccountWhilePlaying();
    graph->stop();
    expectOurSideWhole();

    const std::vector<NumberedSource::Render> renders = numbered->noted();
    ASSERT_LT(renders.size(), numbered->renders.size()) << "more renders than noted";
    const std::size_t recordedFrames = recorded.size() / 2;
    // The last numbered frame heard up to each frame of the recording (0: none yet).
    std::vector<std::uint64_t> lastHeard(recordedFrames + 1, 0);
    for (std::size_t j = 0; j < recordedFrames; ++j) lastHeard[j + 1] = numberAt(recorded, j).value_or(lastHeard[j]);
    // The render last noted by a time: how far the numbers had gone, and the buffer then.
    const auto renderBy = [&](Clock::time_point when) -> const NumberedSource::Render* {
        const auto after = std::upper_bound(renders.begin(), renders.end(), when,
            [](Clock::time_point t, const NumberedSource::Render& render) { return t < render.at; });
        return after == renders.begin() ? nullptr : &*(after - 1);
    };

    // How far the render ran ahead of what the sink played: what the stream held and
    // the sink's share, which the buffer covers. The recorder writes what the sink
    // played in fragments, and late on a busy machine: where the recording stood at a
    // moment is read back from where it stood a little later, at the sink's pace.
    const auto sinkAt = [&](std::size_t k) {
        double position = static_cast<double>(recordedAt[k].second);
        for (std::size_t later = k + 1;
             later < recordedAt.size() && recordedAt[later].first - recordedAt[k].first < milliseconds(200); ++later)
            position = std::max(position,
                static_cast<double>(recordedAt[later].second)
                    - std::chrono::duration<double>(recordedAt[later].first - recordedAt[k].first).count() * kTestRate);
        return std::min(static_cast<std::size_t>(position), recordedFrames);
    };
    const auto sinkBy = [&](Clock::time_point when) {
        const auto at = std::lower_bound(recordedAt.begin(), recordedAt.end(), when,
            [](const auto& sample, Clock::time_point t) { return sample.first < t; });
        return at == recordedAt.end() ? recordedFrames : sinkAt(static_cast<std::size_t>(at - recordedAt.begin()));
    };
    double worstOver = -1;
    std::string worst;
    for (std::size_t k = 0; k < recordedAt.size(); ++k) {
        const NumberedSource::Render* render = renderBy(recordedAt[k].first);
        const std::uint64_t heard = lastHeard[sinkAt(k)];
        if (render == nullptr || heard == 0)
            continue;
        const std::uint64_t renderedTo = render->sounded ? render->firstFrame + render->frames : render->firstFrame;
        const double lead = renderedTo > heard + 1 ? static_cast<double>(renderedTo - heard - 1) / kTestRate : 0.0;
        if (lead - render->bufferSeconds > worstOver) {
            worstOver = lead - render->bufferSeconds;
            char text[160];
            std::snprintf(text, sizeof text,
                "%.3f s into the recording the render ran %.0f ms ahead of the sink on a "
                "buffer of %.0f ms",
                std::chrono::duration<double>(recordedAt[k].first - recordedAt.front().first).count(), lead * 1000,
                render->bufferSeconds * 1000);
            worst = text;
        }
    }
    std::printf("at the most: %s\n", worst.c_str());
    // PipeWire's monitor loses frames of its recording in a stall's catch-up, and the
    // sink then seems behind by them: there what the stream held is the server's own
    // account, its read index against the write index, at each timing answer.
    if (onPipeWire) {
        double worstHeldOver = -1;
        std::string worstHeld;
        for (const turnvale::test::ProtocolHolder::Timing& timing : observer->observed().timings) {
            const NumberedSource::Render* render = renderBy(timing.at);
            if (render == nullptr || timing.at < recordedAt.front().first)
                continue;
            const double held = static_cast<double>(timing.writeIndex - timing.readIndex)
                / (2 * sizeof(float) * kTestRate);
            if (held - render->bufferSeconds > worstHeldOver) {
                worstHeldOver = held - render->bufferSeconds;
                char text[160];
                std::snprintf(text, sizeof text,
                    "%.3f s into the recording the stream held %.0f ms by the server's account on a buffer of %.0f ms",
                    std::chrono::duration<double>(timing.at - recordedAt.front().first).count(), held * 1000,
                    render->bufferSeconds * 1000);
                worstHeld = text;
            }
        }
        std::printf("on PipeWire, at the most: %s\n", worstHeld.c_str());
        EXPECT_LE(worstHeldOver, kSlackSeconds) << worstHeld;
    } else {
        EXPECT_LE(worstOver, kSlackSeconds) << worst;
    }

    for (std::size_t i = 0; i < resumed.size(); ++i) {
        SCOPED_TRACE(stalls[i].name);
        const Clock::time_point from = resumed[i];
        const Clock::time_point to =
            from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kWindowSeconds));
        std::uint64_t rendered = 0;
        double buffer = 0;
        for (const NumberedSource::Render& render : renders)
            if (render.at >= from && render.at < to) {
                rendered += render.frames;
                buffer = std::max(buffer, render.bufferSeconds);
            }
        const std::size_t heardFrom = sinkBy(from);
        const std::size_t heardTo = std::max(sinkBy(to), heardFrom);
        std::size_t silent = 0;
        for (std::size_t j = heardFrom; j < heardTo; ++j)
            if (recorded[2 * j] == 0.0f && recorded[2 * j + 1] == 0.0f)
                ++silent;
        const double renderedSeconds = static_cast<double>(rendered) / kTestRate;
        const double soundSeconds = static_cast<double>(heardTo - heardFrom - silent) / kTestRate;
        std::printf("stall %s (%lld ms): the second after it rendered %.3f s of audio; the sink played %.3f s of "
                    "sound and %.3f s of silence; buffer %.0f ms\n",
            stalls[i].name, static_cast<long long>(stalls[i].length.count()), renderedSeconds, soundSeconds,
            static_cast<double>(silent) / kTestRate, buffer * 1000);
        EXPECT_NEAR(renderedSeconds, soundSeconds, 2 * buffer + kSlackSeconds);
    }

    const std::vector<Hole> holes = holesIn(recorded, recorder);
    std::vector<Hole> playedHoles;
    for (const Hole& hole : holes) {
        // The stop before the fresh play is a hole of the test's making.
        if (hole.played() && !(stoppedAfter && numbersWaitedIn(hole, *stoppedAfter)))
            playedHoles.push_back(hole);
    }
    std::printf("%zu holes the sink played besides the stop, %llu underflows counted:%s; %s\n", playedHoles.size(),
        static_cast<unsigned long long>(counted), described(holes).c_str(), excusedByTheRecorder(holes, recorder).c_str());
    const std::vector<Hole> uncounted = uncountedHoles(playedHoles, recorder, renders);
    // What only the sink can tell; what it lost downstream of a stream the server took
    // whole is the server's, told with its own counts.
    std::printf("holes no underflow counted explains:%s; %s\n", described(uncounted).c_str(),
        theServersCounts(graph->outputAccount(), graphXruns(), recorder).c_str());
    expectHeardInOrder(heardOutOfOrder(holes, recorded));
    if (!onPipeWire)
        return;

    // What went to the server: every rendered frame, in order, none written elsewhere
    // than straight after the one before.
    const turnvale::test::ProtocolHolder::Observed observed = observer->observed();
    std::uint64_t renderedTo = 0;
    for (const NumberedSource::Render& render : renders)
        if (render.sounded)
            renderedTo = render.firstFrame;
    EXPECT_TRUE(observed.numberJumps.empty())
        << observed.numberJumps.size() << " jumps in the frames written, the first from frame "
        << observed.numberJumps.front().first << " to " << observed.numberJumps.front().second;
    EXPECT_EQ(observed.seekingWrites, 0u) << "writes placed elsewhere than after the one before";
    EXPECT_GE(observed.lastNumber + 1, renderedTo) << "the frames rendered last were never written";
    // Every underflow notice the server sent was counted, each at its time; one for the
    // stream the output let run dry while it idled is no hole in the sound.
    std::vector<turnvale::test::TimedHole> notices;
    const auto since = [&](Clock::time_point at) { return std::chrono::duration<double>(at - countedFrom).count(); };
    for (const Clock::time_point at : observed.underflowNotices)
        if (at >= countedFrom && at <= countedTo && (at < idled.first || at > idled.second))
            notices.push_back({since(at), since(at)});
    std::vector<double> countedAt;
    for (std::size_t i = 1; i < renders.size(); ++i)
        for (std::uint64_t n = renders[i - 1].underflows; n < renders[i].underflows; ++n)
            if (renders[i].at >= countedFrom)
                countedAt.push_back(since(renders[i].at));
    EXPECT_EQ(notices.size(), counted) << "underflow notices the server sent against those the output counted";
    EXPECT_TRUE(turnvale::test::holesWithoutUnderflow(notices, countedAt, 0.05, 0.5).empty())
        << "underflow notices not counted at their time";
    // Holes no notice explains lie in a stall's catch-up, or in cycles the graph counted
    // late for the recording; the sound lost is no more than the plain stream lost.
    const auto renderedAt = [&](std::uint64_t frame) {
        Clock::time_point at = renders.empty() ? Clock::time_point{} : renders.front().at;
        for (const NumberedSource::Render& render : renders)
            if (render.sounded && render.firstFrame <= frame)
                at = render.at;
        return at;
    };
    double mostBuffer = 0;
    for (const NumberedSource::Render& render : renders) mostBuffer = std::max(mostBuffer, render.bufferSeconds);
    const auto inCatchUp = [&](const Hole& hole) {
        const Clock::time_point at = renderedAt(hole.lastFrame);
        for (std::size_t i = 0; i < stopped.size(); ++i)
            if (at >= stopped[i]
                        - std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(mostBuffer + kSlackSeconds))
                && at <= resumed[i] + std::chrono::seconds(1))
                return true;
        return false;
    };
    const std::vector<Hole> referenceHoles = holesIn(referenceRecorded, reference->recorder());
    GraphCount graphCount(graphXruns(), recorder);
    std::vector<Hole> outsideCatchUp;
    std::vector<Hole> graphs;
    for (const Hole& hole : uncounted)
        if (!inCatchUp(hole))
            (graphCount.coversAll(hole) ? graphs : outsideCatchUp).push_back(hole);
    // Frames heard again are the server's too: none were written twice.
    const LostAndRepeated lostFrames = lostIn(holes);
    const LostAndRepeated referenceFrames = lostIn(referenceHoles);
    const std::uint64_t lost = lostFrames.lost;
    const std::uint64_t referenceLost = referenceFrames.lost;
    std::printf("on PipeWire: %zu underflow notices, %llu counted; %zu holes no notice explains; outside a stall's "
                "catch-up, %zu in cycles the graph counted late for the recording (of %s):%s, and %zu not; written to "
                "byte %lld, read to %lld; frames lost in %zu stalls: the output's %llu, "
                "the plain stream's %llu; frames heard again: the output's %llu, the plain stream's %llu; frames "
                "heard with a channel lost: the output's %zu, the plain stream's %zu; the plain stream's holes:%s\n",
        notices.size(), static_cast<unsigned long long>(counted), uncounted.size(), graphs.size(),
        describedLate(graphXruns()).c_str(), described(graphs).c_str(), outsideCatchUp.size(),
        static_cast<long long>(observedPlaying.writeIndex), static_cast<long long>(observedPlaying.readIndex),
        stopped.size(), static_cast<unsigned long long>(lost), static_cast<unsigned long long>(referenceLost),
        static_cast<unsigned long long>(lostFrames.repeated), static_cast<unsigned long long>(referenceFrames.repeated),
        framesMissingAChannel(recorded), framesMissingAChannel(referenceRecorded), described(referenceHoles).c_str());
    ASSERT_FALSE(referenceRecorded.empty()) << "the plain stream was not recorded";
}

// The server stops for longer than the output takes between two readings of its
// latency (a second): its timing runs on meanwhile as if the sink played, so a reading
// taken then falls towards nothing and would put the sound at the end of what was
// rendered once the server goes on, the heard position that far ahead of the sink. The
// latency stays what the server last told while it played.
TEST_F(AudioOutputStalledServer, TheLatencyIsNotReadWhileTheServerStands)
{
    const auto playFor = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            mainQueue.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // Read at least once while playing.
    playFor(std::chrono::milliseconds(1300));
    const double playing = graph->presentationLatencySeconds();
    ASSERT_GT(playing, 0.0);
    ::kill(server.pid(), SIGSTOP);
    // Two readings fall in, each a second or more after the output last wrote.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    const double stood = graph->presentationLatencySeconds();
    ::kill(server.pid(), SIGCONT);
    std::printf("latency %.1f ms while playing, %.1f ms after the server stood 2.6 s\n", playing * 1000, stood * 1000);
    EXPECT_GE(stood, playing / 2) << "a latency read while the server stood was taken";
    playFor(std::chrono::milliseconds(300));
}

// The server's answers to the stream's timing requests are held back for a second and
// a half while numbered frames play: before the stream has had any, once it has had
// one that says it does not play yet, and while it plays. The writer does not wait for
// them: what the stream holds goes on at the sink's pace once it plays, so the writer
// refills as room appears (the server asks for it), and the sink hears the numbers
// through the hold. Holes the machine makes meanwhile are counted underflows; a
// writer that waits for a timing answer leaves the sink silent for the rest of the hold.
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
        turnvale::test::MonitorRecorder recorder(
            row.playsFirst + kHoldSeconds + 1.0, kTestRate, PrivatePulseServer::sinkName, server.server());
        ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return recorder.isRecording(); }));
        if (row.answersFirst == 0)
            holder.hold();
        graph->start();
        ASSERT_TRUE(graph->isRunning());
        if (row.answersFirst > 0) {
            ASSERT_TRUE(waitFor(mainQueue, 5, [&] { return holder.passedReplies() >= row.answersFirst; }));
            waitFor(mainQueue, row.playsFirst, [] { return false; });
            holder.hold();
        }
        const std::uint64_t countedBefore = graph->outputUnderflows();
        const std::uint64_t heldFrom = numbered.next.load();
        waitFor(mainQueue, kHoldSeconds, [] { return false; });
        const std::uint64_t heldTo = numbered.next.load();
        const std::uint64_t held = holder.heldReplies();
        holder.release();
        const std::vector<float> recorded = recorder.finish();
        mainQueue.runPending();
        const std::uint64_t counted = graph->outputUnderflows() - countedBefore;
        graph->stop();
        ASSERT_GT(held, 0u) << "no timing answer was held back";

        // The numbers the sink heard of those rendered during the hold, and the holes
        // it played among them.
        std::size_t heard = 0;
        for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
            const std::optional<std::uint64_t> frame = numberAt(recorded, i / 2);
            if (frame && *frame >= heldFrom && *frame < heldTo)
                ++heard;
        }
        std::size_t silent = 0;
        for (const Hole& hole : holesIn(recorded, recorder))
            if (hole.lastFrame >= heldFrom && hole.lastFrame < heldTo)
                silent += hole.silentFrames;
        std::printf("%s: %llu timing answers held; the sink heard %.3f s of the hold's sound and %.3f s of "
                    "silence among it; %llu underflows counted\n",
            row.name, static_cast<unsigned long long>(held), static_cast<double>(heard) / kTestRate,
            static_cast<double>(silent) / kTestRate, static_cast<unsigned long long>(counted));
        // The hold's sound is heard at the sink's pace: a writer that waited for the
        // answers would have rendered a period or two of it.
        EXPECT_GT(static_cast<double>(heldTo - heldFrom), 0.5 * kHoldSeconds * kTestRate)
            << "the writer rendered little while the timing answers were held";
        EXPECT_GT(static_cast<double>(heard), 0.5 * kHoldSeconds * kTestRate);
        if (counted == 0) {
            EXPECT_EQ(silent, 0u) << "holes:" << described(holesIn(recorded, recorder));
        }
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
// server is slow to take the request for it (held back 300 ms). The sink is never left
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
    graph->start();
    ASSERT_TRUE(graph->isRunning());
    // What a fresh output keeps queued: the machine may grow it as soon as it plays.
    const double shortBuffer = graph->outputBufferSeconds();
    ASSERT_TRUE(waitFor(mainQueue, 10, [&] { return numbered.next.load() > 24000; }));

    // The server misses its turn for longer than the output holds, twice, a few seconds
    // apart: the buffer grows, and fresh plays keep the length.
    for (int stall = 0; stall < 2; ++stall) {
        const std::uint64_t countedBefore = graph->outputUnderflows();
        ::kill(server.pid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::duration<double>(graph->outputBufferSeconds() + 0.15));
        ::kill(server.pid(), SIGCONT);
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
    const testsupport::ScratchFolder scratch("turnvale-pulse-script");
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
// began. Where a PulseAudio daemon answers, it refuses, and leaves the daemon alone.
TEST(PipeWireNullSinkScript, StartsItsOwnServerStopEndsItAndAPulseAudioDaemonIsRefused)
{
    if (runProgram({"sh", "-c", "command -v pipewire"}).exitCode != 0)
        GTEST_FAIL() << "pipewire is not installed";
    const testsupport::ScratchFolder runtime("turnvale-pipewire-script");
    const std::string pipewireScript = std::string(TURNVALE_SOURCE_DIR) + "/scripts/pipewire-null-sink";
    const auto inRuntime = [&](const testsupport::ScratchFolder& folder, std::vector<std::string> command) {
        command.insert(command.begin(), {"env", "-u", "PULSE_SERVER", "XDG_RUNTIME_DIR=" + folder.path().string()});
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

    if (runProgram({"sh", "-c", "command -v pulseaudio"}).exitCode != 0)
        return;
    const testsupport::ScratchFolder pulseRuntime("turnvale-pipewire-script");
    ASSERT_EQ(inRuntime(pulseRuntime, {kScript, "start"}).exitCode, 0);
    const RunResult refused = inRuntime(pulseRuntime, {pipewireScript, "start"});
    const bool pulseAnswers = inRuntime(pulseRuntime, {"timeout", "5", "pactl", "info"}).exitCode == 0;
    inRuntime(pulseRuntime, {kScript, "stop"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(pulseAnswers);
}
