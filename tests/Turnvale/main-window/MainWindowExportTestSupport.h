#pragma once

// A window's model over a real session of a copied fixture (the real open
// coordinator: parser, mapping, staging), with the export services as the
// window gives them but scripted dialogs in place of dialogs. The test thread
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

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace turnvale::exportwindowtest {

using namespace testing_window;

namespace fs = std::filesystem;

using exporttest::generated;
using exporttest::ScriptedSaveDialog;
using exporttest::snapshot;
using Snapshot = std::map<fs::path, std::pair<std::uint64_t, std::vector<unsigned char>>>;

inline std::vector<fs::path> entriesOf(const fs::path& folder)
{
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename());
    return out;
}

// A window's model over a real session of a copied fixture, with the export
// wired as the window wires it; the sources are proved unchanged at the end.
struct ExportRig {
    explicit ExportRig(const std::string& stem)
        : ExportRig([&stem](const fs::path& folder) { return exporttest::copyGeneratedFixture(stem, folder); })
    {
    }
    // `writeSource` puts the AAF (and its media) into the folder it is given
    // and answers the AAF's path.
    explicit ExportRig(const std::function<fs::path(const fs::path&)>& writeSource)
    {
        source = h.scratch.path() / "src";
        aaf = writeSource(source);
        home = h.scratch.path() / "home";
        fs::create_directories(home);
        before = snapshot(source);

        MainWindowModel::Environment environment(port, video.controller, timers, settings, dialogs, termination);
        environment.menuState = &menu;
        model = std::make_unique<MainWindowModel>(std::move(environment));
        model->windowShown();
    }

    // The window's export services with scripted dialogs, a test policy over
    // `home` and the exporter run inline.
    MainWindowExport::Services services()
    {
        MainWindowExport::Services services;
        services.dialogs = &exportDialogs;
        services.saveDialog = &saveDialog;
        services.mainQueue = h.main;
        services.settings = exportSettings.get();
        services.termination = &termination;
        services.appShortVersion = "1.1";
        services.makePolicy = [this](const std::vector<fs::path>& extra) { return exporttest::testPolicy(home, extra); };
        services.runDetached = [](std::function<void()> work) { work(); };
        services.exporterHooks = &hooks;
        return services;
    }
    // With `deferred`, the exporter's detached work waits there until the test runs it.
    MainWindowExport& makeExporter(std::vector<std::function<void()>>* deferred = nullptr)
    {
        MainWindowExport::Services made = services();
        if (deferred != nullptr)
            made.runDetached = [deferred](std::function<void()> work) { deferred->push_back(std::move(work)); };
        ownExporter = std::make_unique<MainWindowExport>(*model, std::move(made));
        exporter = ownExporter.get();
        return *exporter;
    }
    ~ExportRig()
    {
        ownExporter.reset();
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
        EXPECT_TRUE(exportDialogs.startFolders.empty() && !handOff().exportProgressTitle);
        settle();
    }

    ExportHandOff<ExportOutcome>& handOff() { return exporter->handOff(); }

    openingtest::CoordinatorHarness h;
    DocumentOpenCoordinatorPort port{*h.coordinator};
    AppSettings settings{QString::fromStdString((h.scratch.path() / "window.ini").string())};
    VideoRig video;
    ManualWindowTimers timers;
    RecordingDialogs dialogs;
    FakeTermination termination;
    MenuCommandState menu;
    std::unique_ptr<MainWindowModel> model;

    exporttest::ScriptedDialogs exportDialogs;
    ScriptedSaveDialog saveDialog;
    std::unique_ptr<QSettings> exportSettings = exporttest::scratchSettings(h.scratch.path());
    ClipAudioExporter::TestHooks hooks;
    // The one under test: the rig's own, or one a test owns and lets go
    // before the rig.
    MainWindowExport* exporter = nullptr;
    std::unique_ptr<MainWindowExport> ownExporter;

    fs::path source, aaf, home;
    Snapshot before;
};

#define REQUIRE_EXPORT_FIXTURES()                                                    \
    if (!std::filesystem::exists(turnvale::exportwindowtest::generated() / "pt_session_48k.aaf")) \
    GTEST_SKIP() << "fixtures absent: " << turnvale::exportwindowtest::generated()

} // namespace turnvale::exportwindowtest
