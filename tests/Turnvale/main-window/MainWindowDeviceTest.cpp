// The main window's model over the real open coordinator (parser, mapping,
// staging) and the real engine on the device output: PulseAudio's default
// sink, a null sink started when no server runs. The test thread plays the
// main thread; every wait pumps the main queue until a condition holds, with
// a generous bound.
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace turnvale;
using namespace turnvale::testing_window;
namespace fs = std::filesystem;

namespace {

const std::string script = std::string(TURNVALE_SOURCE_DIR) + "/scripts/pulse-null-sink";

} // namespace

class MainWindowDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (testsupport::runProgram({"timeout", "5", "pactl", "info"}).exitCode != 0) {
            startedServer_ = testsupport::runProgram({script, "start"}).exitCode == 0;
            if (!startedServer_)
                noServer_ = "PulseAudio could not be started (scripts/pulse-null-sink start failed)";
        }
    }
    static void TearDownTestSuite()
    {
        if (startedServer_)
            testsupport::runProgram({script, "stop"});
    }
    void SetUp() override
    {
        if (!fs::is_directory(testsupport::generatedAAFFixturesFolder()))
            GTEST_SKIP() << "generated AAF fixtures not found in " << testsupport::generatedAAFFixturesFolder();
        if (!noServer_.empty())
            GTEST_FAIL() << noServer_;
    }

    static inline bool startedServer_ = false;
    static inline std::string noServer_;
};

TEST_F(MainWindowDevice, OpenPlayPauseStopSeekShuttleStepMonitorCloseAndOpenAnother)
{
    // Work still in flight when the test ends posts here from worker threads,
    // so the queue outlives the test, as the application's outlives every engine.
    static auto* kept = new std::vector<std::shared_ptr<turnvale::testing::PumpedMainQueue>>();
    auto queue = kept->emplace_back(std::make_shared<turnvale::testing::PumpedMainQueue>());
    testsupport::ScratchFolder scratch;
    fs::create_directory(scratch.path() / "staging");
    DocumentOpenCoordinator::Services services;
    services.mainQueue = queue;
    services.audioGraph = makeDeviceAudioGraph(*queue);
    services.stagingRoot = scratch.path() / "staging";
    auto coordinator = std::make_unique<DocumentOpenCoordinator>(std::move(services));
    DocumentOpenCoordinatorPort port(*coordinator);

    AppSettings settings(QString::fromStdString((scratch.path() / "settings.ini").string()));
    VideoRig video;
    QueueWindowTimers timers(*queue);
    RecordingDialogs dialogs;
    FakeTermination termination;
    MenuCommandState menu;
    MainWindowModel::Environment environment(port, video.controller, timers, settings, dialogs, termination);
    environment.menuState = &menu;
    auto model = std::make_unique<MainWindowModel>(std::move(environment));
    model->windowShown();
    auto& engine = port.engine();

    const auto pumpUntil = [&](auto condition) { return queue->pumpUntil(condition, std::chrono::seconds(60)); };
    // The window's timers are the test's: it moves the heard clock on itself,
    // as the window's display frame does.
    const auto heardPosition = [&] { return engine.advanceHeardClock(); };
    // After the transport goes off the output fades out over 20 ms and the
    // audio clock runs on through the fade, so the engine may be up to the
    // fade plus one device period past where the counters froze.
    const auto expectWithinFadeOut = [&](const RationalTime& frozen) {
        const double ran = heardPosition().seconds() - frozen.seconds();
        EXPECT_GE(ran, 0.0);
        EXPECT_LT(ran, 0.1);
    };
    const auto openAndWait = [&](const fs::path& file) {
        const auto serial = port.outcomeSerial();
        EXPECT_TRUE(model->openDocument(file, nullptr));
        return pumpUntil([&] { return port.outcomeSerial() > serial && model->session(); });
    };

    // Open: the path line, then the session's status report.
    const auto first = testsupport::generatedAAFFixturesFolder() / "pt_session_48k.aaf";
    ASSERT_TRUE(openAndWait(first)) << "the open did not finish";
    ASSERT_TRUE(port.lastOutcome() && port.lastOutcome()->kind == OpenOutcome::Kind::opened)
        << (model->documentFailure ? model->documentFailure->message : std::string("no failure"));
    EXPECT_EQ(dialogs.lines.front(), "Turnvale selected AAF path: " + first.string());
    ASSERT_GE(dialogs.lines.size(), 2u);
    EXPECT_EQ(dialogs.lines[1].rfind("Selected:\n" + first.string() + "\n\nKeelson-native parser: opened", 0), 0u);
    EXPECT_GT(model->lastActiveTrackCount, 0);
    EXPECT_FALSE(model->documentFailure);
    ASSERT_TRUE(engine.hasTimeline());
    // The output comes up off the main thread, as the server answers.
    ASSERT_TRUE(pumpUntil([&] { return engine.realEngine()->graph().isRunning(); })) << "the output did not come up";
    const auto firstID = model->session()->id;
    const auto media = model->inspectorMediaStatus(0); // the first essence was staged
    ASSERT_TRUE(media);
    EXPECT_EQ(media->kind, InspectorMediaStatus::Kind::linked);

    // Play, then pause where the audio clock is.
    model->togglePlayback();
    ASSERT_TRUE(engine.isRunning()) << "the output did not start";
    EXPECT_EQ(model->transportClock.state, TransportClock::State::playing);
    ASSERT_TRUE(pumpUntil([&] { return heardPosition() > RationalTime(1, 5); }));
    const RationalTime paused = model->pausePlayback();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(model->transportClock.position(), paused);
    expectWithinFadeOut(paused); // the next play starts here
    EXPECT_GT(paused, RationalTime(1, 5));

    // Stop after playing on: the clock freezes where the audio is.
    model->togglePlayback();
    ASSERT_TRUE(pumpUntil([&] { return heardPosition() > paused + RationalTime(1, 10); }));
    model->stopTransport();
    EXPECT_FALSE(engine.isRunning());
    expectWithinFadeOut(model->transportClock.position());

    // Seek while stopped: the engine is armed at the new time.
    model->seekTimeline(RationalTime(2, 1), PlayheadReveal::ifOutside);
    EXPECT_EQ(engine.currentPosition(), RationalTime(2, 1));
    EXPECT_EQ(model->currentPlayheadPosition(), RationalTime(2, 1));

    // Shuttle forward twice (2x), then stop the shuttle.
    model->shuttle(+1);
    model->shuttle(+1);
    EXPECT_EQ(model->shuttleRate, 2);
    ASSERT_TRUE(engine.isRunning());
    ASSERT_TRUE(pumpUntil([&] { return heardPosition() > RationalTime(23, 10); }));
    model->stopShuttle();
    EXPECT_FALSE(engine.isRunning());
    // The playhead follows the audio still on its way and parks where it ends
    // (nothing is posted meanwhile: look every 20 ms).
    for (int i = 0; i < 100 && engine.isSounding(); ++i) {
        queue->pumpUntil([] { return false; }, std::chrono::milliseconds(20));
        heardPosition();
    }
    ASSERT_FALSE(engine.isSounding());
    const RationalTime shuttled = model->currentPlayheadPosition();
    EXPECT_GT(shuttled, RationalTime(23, 10));

    // A frame step forward from there lands one frame on and is armed there.
    model->stepFrame(+1);
    const double frame = model->frameDurationSeconds();
    EXPECT_EQ(model->transportClock.position(), RationalTime::fromSeconds(shuttled.seconds() + frame));
    EXPECT_NEAR(engine.currentPosition().seconds(), model->transportClock.position().seconds(), 1.0 / 48000);

    // Mute and solo reach the coordinator's monitor states.
    ASSERT_FALSE(port.monitorStates().empty());
    const auto trackID = port.monitorStates().front().id;
    port.toggleMute(trackID);
    EXPECT_TRUE(port.monitorStates().front().isMuted);
    port.toggleSolo(trackID);
    EXPECT_TRUE(port.monitorStates().front().isSoloed);
    port.toggleMute(trackID);
    EXPECT_FALSE(port.monitorStates().front().isMuted);

    // Close: no session, no timeline; the model stays usable.
    port.close();
    queue->runPending();
    EXPECT_FALSE(model->session());
    EXPECT_FALSE(engine.hasTimeline());
    EXPECT_FALSE(model->displayedDocument());
    model->togglePlayback(); // nothing to play
    EXPECT_FALSE(engine.isRunning());

    // Open another: a fresh view state and a clock at zero.
    const auto second = testsupport::generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    model->moveTransport(RationalTime(3, 1), PlayheadReveal::none);
    ASSERT_TRUE(openAndWait(second)) << "the second open did not finish";
    ASSERT_TRUE(model->session());
    EXPECT_NE(model->session()->id, firstID);
    EXPECT_EQ(model->transportClock.position(), RationalTime::zero);
    ASSERT_TRUE(model->sessionViewState());
    EXPECT_EQ(model->sessionViewState()->selection, TimelineSelection::none());
    EXPECT_DOUBLE_EQ(model->frameDurationSeconds(), 1.0 / 25);

    model->windowHidden(MainWindowModel::WindowHide::closed);
    model.reset();
    coordinator->close();
    coordinator.reset();
    queue->runPending();
}
