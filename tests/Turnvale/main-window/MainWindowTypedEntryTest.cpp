// Typed counter entry end to end: the real open coordinator (parser, mapping,
// staging, engine on a graph without a device) under the main window's model
// and its handlers. The test thread plays the main thread.
#include "Turnvale/main-window/MainWindowHandlers.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/timeline-view/DelayScheduler.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace turnvale {
namespace {

using namespace testing_window;
namespace fs = std::filesystem;

TEST(MainWindowTypedEntryTest, StartCounterSelectsFromTheTypedFrame)
{
    const fs::path file = testsupport::generatedAAFFixturesFolder() / "mc_turnover_25fps.aaf";
    if (!fs::is_regular_file(file))
        GTEST_SKIP() << "generated AAF fixtures not found in " << testsupport::generatedAAFFixturesFolder();

    // Work still in flight when the test ends may post from worker threads, so
    // the queue outlives the test.
    static auto* kept = new std::vector<std::shared_ptr<turnvale::testing::PumpedMainQueue>>();
    auto queue = kept->emplace_back(std::make_shared<turnvale::testing::PumpedMainQueue>());
    testsupport::ScratchFolder scratch;
    fs::create_directory(scratch.path() / "staging");
    DocumentOpenCoordinator::Services services;
    services.mainQueue = queue;
    services.audioGraph = std::make_unique<playbacktest::DirectAudioGraph>();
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
    ManualDelayScheduler scheduler;
    MainWindowHandlers::Services handlerServices;
    handlerServices.settleScheduler = &scheduler;
    MainWindowHandlers handlers(*model, std::move(handlerServices));

    const auto serial = port.outcomeSerial();
    ASSERT_TRUE(model->openDocument(file, nullptr));
    ASSERT_TRUE(queue->pumpUntil([&] { return port.outcomeSerial() > serial && model->session(); },
        std::chrono::seconds(60)));
    const TimelineDocument& document = model->displayedDocument()->document();
    ASSERT_TRUE(document.timecode && document.compositionStart);
    // The fixture's timecode starts at 01:00:00:00; the timeline is 8.2 s long.
    ASSERT_EQ(*document.compositionStart, secs(3600));
    ASSERT_EQ(document.timelineDuration, secs(41, 5));

    handlers.selection().setTimeSelection(TimelineTimeSelection{secs(2), secs(8)});
    handlers.counters().commitSelectionStart("01:00:05:00");
    const auto selected = [&] { return model->sessionViewState()->selection; };
    EXPECT_EQ(selected(), TimelineSelection::ofTimeRange({secs(5), secs(8)}));
    EXPECT_EQ(model->currentPlayheadPosition(), secs(5));
    const TransportCounterTexts texts = handlers.liveReadoutTexts();
    EXPECT_EQ(texts.main, "01:00:05:00");
    EXPECT_EQ(texts.selectionStart, "01:00:05:00");
    EXPECT_EQ(texts.selectionEnd, "01:00:08:00");
    EXPECT_EQ(texts.selectionLength, "00:00:03:00");

    // Frames land on their frame: 13 frames at 25 fps are 0.52 s.
    handlers.counters().commitSelectionStart("01:00:01:13");
    EXPECT_EQ(selected(), TimelineSelection::ofTimeRange({secs(152, 100), secs(8)}));

    // 10:00:05:00 is nine hours past this timeline's end: it stops at the end.
    handlers.counters().commitSelectionStart("10:00:05:00");
    EXPECT_EQ(selected(), TimelineSelection::ofTimeRange({secs(8), secs(41, 5)}));
    EXPECT_EQ(model->currentPlayheadPosition(), secs(8));

    coordinator->close();
    queue->runPending();
}

} // namespace
} // namespace turnvale
