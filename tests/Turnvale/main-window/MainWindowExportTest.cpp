// Exporting from the main window end to end: the real open coordinator
// (parser, mapping, staging) under the window's model, the Export command,
// the sheet's confirmation and dismissal, the runs behind the hand-off and
// the outcome, with scripted panels in place of dialogs. The test thread
// plays the main thread.
#include "Turnvale/main-window/MainWindowExport.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "tests/Turnvale/export/ExportAudioTestSupport.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/export/run/ExportRunTestSupport.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"
#include "tests/Turnvale/opening/CoordinatorTestSupport.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <deque>
#include <map>
#include <set>

namespace turnvale {
namespace {

using namespace testing_window;
namespace fs = std::filesystem;

fs::path generated() { return openingtest::fixturesFolder() / "generated"; }

using Snapshot = std::map<fs::path, std::pair<std::uint64_t, std::vector<unsigned char>>>;

// Bytes and inode of every file of a tree.
Snapshot snapshot(const fs::path& root)
{
    Snapshot out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out[entry.path()] = {FileIdentity::probePath(entry.path()).identity.inode, exporttest::readAll(entry.path())};
    return out;
}

std::vector<fs::path> entriesOf(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename());
    return out;
}

struct ScriptedSavePanel final : AAFSavePanel {
    std::deque<std::optional<fs::path>> answers;
    std::optional<fs::path> runAAFSavePanel(const AAFSavePanelRequest&) override
    {
        if (answers.empty())
            return std::nullopt;
        auto next = answers.front();
        answers.pop_front();
        return next;
    }
};

// A window's model over a real session of a copied fixture, with the export
// wired as the window wires it; the sources are proved unchanged at the end.
struct ExportRig {
    explicit ExportRig(const std::string& stem)
    {
        source = h.scratch.path() / "src";
        fs::create_directories(source);
        fs::copy_file(generated() / (stem + ".aaf"), source / (stem + ".aaf"));
        if (fs::exists(generated() / (stem + "_media")))
            fs::copy(generated() / (stem + "_media"), source / (stem + "_media"));
        aaf = source / (stem + ".aaf");
        home = h.scratch.path() / "home";
        fs::create_directories(home);
        before = snapshot(source);

        MainWindowModel::Environment environment(port, video.controller, timers, settings, panels, termination);
        environment.menuState = &menu;
        model = std::make_unique<MainWindowModel>(std::move(environment));
        model->windowDidAppear();

        MainWindowExport::Services services;
        services.panels = &exportPanels;
        services.savePanel = &savePanel;
        services.mainQueue = h.main;
        services.settings = exportSettings.get();
        services.termination = &termination;
        services.appShortVersion = "1.1";
        services.makePolicy = [this](const std::vector<fs::path>& extra) { return exporttest::testPolicy(home, extra); };
        services.runDetached = [](std::function<void()> work) { work(); };
        services.exporterHooks = &hooks;
        exporter = std::make_unique<MainWindowExport>(*model, std::move(services));
    }
    ~ExportRig()
    {
        exporter.reset();
        model.reset();
        EXPECT_EQ(snapshot(source), before);
    }

    // Runs the coordinator's, the workers' and the window's posted work until none is left.
    void settle()
    {
        for (int quiet = 0, i = 0; quiet < 2 && i < 100000; ++i) {
            const std::size_t ran = h.main->runPending() + h.background->runPending();
            timers.pump();
            quiet = ran == 0 ? quiet + 1 : 0;
        }
    }

    bool open(const fs::path& file)
    {
        if (!model->openDocument(file, nullptr))
            return false;
        settle();
        return model->session() != nullptr;
    }

    // The first clip of each of the first `count` tracks that have one.
    ClipSelectionSet firstClips(std::size_t count) const
    {
        ClipSelectionSet clips;
        for (const auto& track : model->displayedDocument()->document().tracks)
            if (!track.clips.empty() && clips.size() < count)
                clips.insert({track.id, track.clips.front().id});
        return clips;
    }

    // The Export command, the sheet's mode and Export button, and its close.
    void exportSelected(ExportMode mode)
    {
        model->handleAppCommand(AppCommand::plain(AppCommand::Kind::exportSelected));
        ASSERT_TRUE(handOff().isExportSheetPresented);
        handOff().exportMode = mode;
        handOff().confirmExportSheet();
        ASSERT_FALSE(handOff().isExportSheetPresented);
        handOff().exportSheetDismissed();
        // Nothing starts before the sheet has gone.
        EXPECT_TRUE(exportPanels.startFolders.empty() && !handOff().exportProgressTitle);
        settle();
    }

    ExportHandOff<ExportOutcome>& handOff() { return exporter->handOff(); }

    openingtest::CoordinatorHarness h;
    DocumentOpenCoordinatorPort port{*h.coordinator};
    AppSettings settings{QString::fromStdString((h.scratch.path() / "window.ini").string())};
    VideoRig video;
    ManualWindowTimers timers;
    RecordingPanels panels;
    FakeTermination termination;
    MenuCommandState menu;
    std::unique_ptr<MainWindowModel> model;

    exporttest::ScriptedPanels exportPanels;
    ScriptedSavePanel savePanel;
    std::unique_ptr<QSettings> exportSettings = exporttest::scratchSettings(h.scratch.path());
    ClipAudioExporter::TestHooks hooks;
    std::unique_ptr<MainWindowExport> exporter;

    fs::path source, aaf, home;
    Snapshot before;
};

#define REQUIRE_FIXTURES()                                                           \
    if (!fs::exists(generated() / "pt_session_48k.aaf"))                             \
    GTEST_SKIP() << "fixtures absent: " << generated()

TEST(MainWindowExport, SelectedClipsExportAsBroadcastWaveThroughTheWindow)
{
    REQUIRE_FIXTURES();
    ExportRig r("pt_session_48k");
    ASSERT_TRUE(r.open(r.aaf));
    // Without a clip selection the command shows no sheet.
    r.model->handleAppCommand(AppCommand::plain(AppCommand::Kind::exportSelected));
    EXPECT_FALSE(r.handOff().isExportSheetPresented);

    const ClipSelectionSet clips = r.firstClips(2);
    ASSERT_EQ(clips.size(), 2u);
    r.model->setSelection(TimelineSelection::ofClips(clips));
    r.model->settle();
    ASSERT_TRUE(r.menu.canExportSelection());

    const ExportSheetContext context = r.exporter->exportContext();
    EXPECT_EQ(context.selectedClipCount, 2);
    EXPECT_EQ(context.selectedTrackCount, 2);
    EXPECT_TRUE(context.routing);
    EXPECT_EQ(context.sourceAAFBytes, static_cast<std::int64_t>(fs::file_size(r.aaf)));
    const std::vector<ClipExportPlan> plans = context.audioPlan.plans;
    ASSERT_EQ(plans.size(), 2u);

    const fs::path folder = r.home / "Stems";
    fs::create_directory(folder);
    r.exportPanels.folders.push_back(folder);
    r.exportSelected(ExportMode::audioFiles);

    ASSERT_EQ(r.exportPanels.foldersShown, 1);
    EXPECT_FALSE(r.handOff().exportFailure);
    ASSERT_TRUE(r.handOff().exportOutcome);
    const ExportOutcome& outcome = *r.handOff().exportOutcome;
    EXPECT_EQ(outcome.publishedDeliverables, 2);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(r.handOff().exportReportSource, "pt_session_48k.aaf");
    EXPECT_TRUE(r.handOff().exportReportProtected);
    EXPECT_FALSE(r.handOff().exportProgressTitle);
    EXPECT_FALSE(r.handOff().isTickerRunning());
    EXPECT_FALSE(r.model->exportRunner().task);

    // Each file reads back with the plan's length, rate and time reference,
    // and the folder holds nothing else (no scratch left behind).
    EXPECT_EQ(entriesOf(folder).size(), plans.size());
    for (const ClipExportPlan& plan : plans) {
        const fs::path file = folder / plan.fileName;
        SF_INFO info{};
        SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << file;
        SF_BROADCAST_INFO bext{};
        const bool hasBext = sf_command(sound, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
        sf_close(sound);
        EXPECT_EQ(info.samplerate, plan.outputSampleRateHz) << file;
        EXPECT_EQ(info.frames, plan.endFrame - plan.startFrame) << file;
        ASSERT_TRUE(hasBext) << file;
        const std::uint64_t reference = (std::uint64_t{bext.time_reference_high} << 32) | bext.time_reference_low;
        EXPECT_EQ(reference, static_cast<std::uint64_t>(plan.timeReferenceFrames)) << file;
    }

    // The outcome sheet's dismissal clears it.
    r.handOff().clearExportOutcome();
    EXPECT_FALSE(r.handOff().exportOutcome);
}

TEST(MainWindowExport, SelectedClipsExportAsAnAAFThatReopens)
{
    REQUIRE_FIXTURES();
    ExportRig r("pt_session_48k");
    ASSERT_TRUE(r.open(r.aaf));
    r.model->setSelection(TimelineSelection::ofClips(r.firstClips(2)));
    r.model->settle();

    const fs::path deliveries = r.home / "Deliveries";
    fs::create_directory(deliveries);
    const fs::path out = deliveries / "Reel 1 subset.aaf";
    r.savePanel.answers.push_back(out);
    r.exportSelected(ExportMode::aaf);
    EXPECT_TRUE(r.exportPanels.alerts.empty());
    EXPECT_TRUE(r.savePanel.answers.empty());

    EXPECT_FALSE(r.handOff().exportFailure) << r.handOff().exportFailure->message;
    ASSERT_TRUE(r.handOff().exportOutcome);
    EXPECT_EQ(r.handOff().exportOutcome->kind, ExportOutcome::Kind::aaf);
    EXPECT_EQ(r.handOff().exportOutcome->headline, "Exported Reel 1 subset.aaf.");
    EXPECT_FALSE(r.handOff().exportProgressTitle);
    EXPECT_FALSE(r.model->exportRunner().task);
    ASSERT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(entriesOf(deliveries).size(), 1u);

    // Our reader opens the subset with the two kept clips and their audio.
    ASSERT_TRUE(r.open(out));
    std::int64_t clipCount = 0;
    std::set<std::int64_t> essences;
    for (const auto& track : r.model->session()->document.tracks)
        for (const auto& clip : track.clips) {
            ++clipCount;
            for (const auto& reference : clip.sourceReferences)
                if (reference.essenceIndex)
                    essences.insert(*reference.essenceIndex);
        }
    EXPECT_EQ(clipCount, 2);
    ASSERT_FALSE(essences.empty());
    for (const std::int64_t index : essences)
        EXPECT_NE(r.model->session()->essenceCache->verdict(index).cachedEssence(), nullptr) << index;
}

TEST(MainWindowExport, CancelMidwayLeavesNoScratchAndShowsNothing)
{
    REQUIRE_FIXTURES();
    ExportRig r("pt_session_48k");
    ASSERT_TRUE(r.open(r.aaf));
    r.model->setSelection(TimelineSelection::ofClips(r.firstClips(2)));
    r.model->settle();
    const auto baseLeases = r.model->session()->essenceCache->leaseCount();

    const fs::path folder = r.home / "Stems";
    fs::create_directory(folder);
    // The progress sheet's Cancel while the first file is being written.
    bool sawProgress = false;
    r.hooks.afterWrite = [&](const fs::path&, const std::string&) {
        sawProgress = r.exporter->audioRun().progressTitle().has_value();
        r.handOff().cancelRunningExport();
    };
    r.exportPanels.folders.push_back(folder);
    r.exportSelected(ExportMode::audioFiles);

    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(r.handOff().exportOutcome);
    EXPECT_FALSE(r.handOff().exportFailure);
    EXPECT_FALSE(r.handOff().exportProgressTitle);
    EXPECT_FALSE(r.handOff().isTickerRunning());
    EXPECT_FALSE(r.model->exportRunner().task);
    EXPECT_TRUE(entriesOf(folder).empty());
    EXPECT_EQ(entriesOf(r.home).size(), 1u);
    EXPECT_LE(r.model->session()->essenceCache->leaseCount(), baseLeases);
}

} // namespace
} // namespace turnvale
