#include "Turnvale/export/run/AudioExportRun.h"

#include "Turnvale/export/EssenceCacheExportResolver.h"
#include "tests/Turnvale/export/ExportAudioTestSupport.h"
#include "tests/Turnvale/export/run/ExportRunTestSupport.h"
#include "tests/Turnvale/opening/CoordinatorTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

// The run's own worker thread: the result comes back through the main queue
// once the worker has ended, and a cancel from the main thread reaches it.
TEST(AudioExportRunConcurrency, WorkerThreadFinishesAndCancels)
{
    const auto aaf = openingtest::fixturesFolder() / "generated" / "pt_session_48k.aaf";
    if (!fs::exists(aaf)) {
        GTEST_SKIP() << "fixtures absent: " << aaf;
    }
    openingtest::CoordinatorHarness h;
    openingtest::GrantCounter grants;
    ASSERT_TRUE(h.coordinator->open(aaf, grants.make(aaf), true));
    h.settle();
    ASSERT_TRUE(h.coordinator->session());
    const DocumentSession& session = *h.coordinator->session();
    const auto home = h.scratch.path() / "home";
    fs::create_directories(home / "A");
    fs::create_directories(home / "B");

    exporttest::ScriptedDialogs dialogs;
    auto settings = exporttest::scratchSettings(h.scratch.path());
    ExportCoordinator coordinator(dialogs, *settings, nullptr);
    AudioExportRun::Services services;
    services.coordinator = &coordinator;
    services.mainQueue = h.main;
    services.makePolicy = [home](const std::vector<fs::path>& extra) { return exporttest::testPolicy(home, extra); };
    AudioExportRun run(std::move(services));
    std::vector<AudioExportRun::Finished> finished;
    run.onFinished = [&](const AudioExportRun::Finished& f) { finished.push_back(f); };
    const auto plans = [&session] {
        std::vector<ExportClipSelection> selection;
        for (const auto& track : session.document->tracks)
            for (const auto& clip : track.clips)
                selection.push_back({track.id, clip.id});
        return buildClipExportPlanSet(selection, *session.document, AudioExportOptions{}, false, *session.essenceCache);
    };

    // The test thread plays the main thread: each worker step ends, then its
    // result is taken on, which may start the next, until the run ends (or
    // `until` holds first).
    const auto playMain = [&](const std::function<bool()>& until) {
        for (int step = 0; step < 8 && run.isRunning() && !until(); ++step) {
            run.waitForWorker();
            h.main->runPending();
        }
        return !run.isRunning() || until();
    };
    const auto toTheEnd = [] { return false; };
    dialogs.folders = {home / "A"};
    ASSERT_TRUE(run.start(session, plans));
    EXPECT_TRUE(run.isRunning());
    run.tick();
    ASSERT_TRUE(playMain(toTheEnd));
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_TRUE(finished[0].outcome);
    EXPECT_EQ(finished[0].outcome->publishedDeliverables, static_cast<std::int64_t>(plans().plans.size()));
    EXPECT_FALSE(run.isRunning());

    finished.clear();
    // Cancelled once the files are being written.
    dialogs.folders = {home / "B"};
    ASSERT_TRUE(run.start(session, plans));
    ASSERT_TRUE(playMain([&run] { return run.progressTitle().has_value(); }));
    run.cancelAndWait();
    ASSERT_TRUE(playMain(toTheEnd));
    EXPECT_FALSE(run.isRunning());
    EXPECT_FALSE(run.progressTitle());
    EXPECT_TRUE(exporttest::scratchItems(home / "B").empty());
    // Either nothing is shown (cancelled before any file), or the outcome
    // lists what was already published: with a "cancelled" failure when the
    // cancel came first, or none when the worker had published every file.
    if (!finished.empty()) {
        ASSERT_TRUE(finished[0].outcome);
        const auto& outcome = *finished[0].outcome;
        if (outcome.publishedDeliverables < static_cast<std::int64_t>(plans().plans.size())) {
            ASSERT_FALSE(outcome.failures.empty());
            EXPECT_NE(outcome.failures.back().find("cancelled"), std::string::npos);
        }
    }
}

} // namespace
} // namespace turnvale
