/*
 * Checks how a MainWindowModel behaves from outside, through a rig whose coordinator, engine,
 * dialogs, menu, timers and termination record what reaches them. Most tests open or publish a
 * session, act on the model, then read its state and the rig's records. Nothing waits on a real
 * clock: published sessions and outcomes reach the model when a test pumps the timers, and delays
 * pass when it advances them. The groups follow the per-session view state, the app commands and
 * key events, the window's appearing and closing, and the open flow with its notices and banners.
 */
#include "Turnvale/main-window/ReferenceVideoFiles.h"
#include "Turnvale/shell/FileAccess.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace turnvale;
using namespace turnvale::testing_window;

namespace {

// The tests below rely on the ids this gives: track 10 holds clip 1 and track 11 holds clip 2, so
// the selection {10, 1} names a clip that exists. Changing the clips or their order here changes
// what those ids mean.
TimelineDocument twoTracks()
{
    return documentWithTracks({{clipAt(1, secs(0), secs(4))}, {clipAt(2, secs(2), secs(6))}});
}

} // namespace

// Setters called with no session must be dropped rather than kept for the next one, so
// storedSessionView is still empty after a selection and a viewport were set.
TEST(MainWindowSessionStateTest, WithoutASessionNothingIsStored)
{
    ModelRig rig;
    auto& model = *rig.model;
    EXPECT_FALSE(model.sessionViewState());
    EXPECT_FALSE(model.displayedDocument());
    model.setSelection(TimelineSelection::ofMarker(3));
    model.setSessionViewport(TimelineViewport::fitted(nullptr));
    EXPECT_FALSE(model.storedSessionView);
    EXPECT_NE(model.followViewportBox(), model.followViewportBox()); // new empty boxes nobody keeps
    EXPECT_FALSE(model.followViewportBox()->live);
}

TEST(MainWindowSessionStateTest, EachSessionStartsFreshAndTheFirstEditReplacesTheOldState)
{
    ModelRig rig;
    auto& model = *rig.model;
    rig.open(twoTracks());
    // Copied, since the coordinator's session is replaced further down and the old id is needed
    // for comparison after that.
    const auto first = model.session()->id;
    ASSERT_TRUE(model.storedSessionView); // the session change stored a fresh state
    EXPECT_EQ(model.storedSessionView->sessionID, first);
    EXPECT_EQ(model.followViewportBox(), model.followViewportBox()); // the stored state's box
    model.setSelection(TimelineSelection::ofClips({{10, 1}}));
    model.setSelectionAnchor(SelectionAnchor{10, TimelineClipSelection{10, 1}});
    EXPECT_TRUE(model.canExportSelection());
    EXPECT_TRUE(rig.menu.canExportSelection()); // published by the watcher
    EXPECT_TRUE(rig.menu.hasSelectedClips());

    // A new session: stale state still stored, but the model answers a fresh one.
    rig.coordinator.currentSession = sessionFor(twoTracks());
    // The session was assigned straight to the coordinator, with no publish and no pump, so
    // nothing has told the model yet. The stored state therefore still carries the first id, and a
    // reader has to notice the mismatch by comparing ids.
    EXPECT_EQ(model.storedSessionView->sessionID, first);
    const auto fresh = model.sessionViewState();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->selection, TimelineSelection::none());
    EXPECT_EQ(fresh->viewport, TimelineViewport::fitted(rig.coordinator.currentSession->document.get()));
    // Any setter would do as the first edit. It has to start from a fresh state under the new id;
    // editing the stored one in place would carry the old clip selection into the new session, and
    // canExportSelection would stay true.
    model.setFollowSuppressedThisPlaySpan(true);
    EXPECT_EQ(model.storedSessionView->sessionID, rig.coordinator.currentSession->id);
    EXPECT_FALSE(model.canExportSelection());
}

TEST(MainWindowSessionStateTest, ClearTimeSelectionAlsoClearsClipsAndTheAnchor)
{
    ModelRig rig;
    rig.open(twoTracks());
    auto& model = *rig.model;
    model.setSelection(TimelineSelection::ofClips({{10, 1}, {11, 2}}));
    model.setSelectionAnchor(SelectionAnchor{10, std::nullopt});
    // The command is named for the time selection, yet here two clips and an anchor are set and no
    // time range. All of it has to go, or a later extension of the selection could start from an
    // anchor that is no longer shown.
    model.handleAppCommand(AppCommand::plain(AppCommand::Kind::clearTimeSelection));
    EXPECT_EQ(model.sessionViewState()->selection, TimelineSelection::none());
    EXPECT_FALSE(model.sessionViewState()->selectionAnchor);
    // There is no pump between the command and this check, so the menu has to be updated while the
    // command is being handled.
    EXPECT_FALSE(rig.menu.canExportSelection());
}

TEST(MainWindowSessionStateTest, StoredTrackOrderDrivesTheDisplayedDocument)
{
    ModelRig rig;
    rig.open(twoTracks());
    auto& model = *rig.model;
    // Track 11 is second in the document. After the reorder it comes first but keeps sourceIndex
    // 1, its place in the document, which is how a displayed track is traced back to its source.
    model.setSessionTrackOrder(TimelineTrackOrder{{11, 10}});
    const auto displayed = model.displayedDocument();
    ASSERT_TRUE(displayed);
    EXPECT_EQ(displayed->document().tracks.front().id, 11);
    EXPECT_EQ(displayed->document().tracks.front().sourceIndex, 1);
    model.setSessionTrackOrder(TimelineTrackOrder{{11}}); // incomplete: document order
    // Compares addresses, not contents: with an order that leaves out track 10, the model must
    // hand back the session's own document and not a rearranged copy.
    EXPECT_EQ(&model.displayedDocument()->document(), model.session()->document.get());
}

TEST(MainWindowSessionStateTest, SessionAccessors)
{
    ModelRig rig;
    EXPECT_FALSE(rig.model->sessionSkippedClipReasons());
    EXPECT_FALSE(rig.model->sessionSourcePath());
    auto session = sessionFor(twoTracks(), "/media/r.aaf");
    rig.coordinator.publishSession(session);
    rig.timers.pump();
    EXPECT_FALSE(rig.model->sessionSkippedClipReasons()); // empty map: absent
    EXPECT_EQ(rig.model->sessionSourcePath(), "/media/r.aaf");
    EXPECT_EQ(rig.model->sessionSampleRate(), 48000);
    EXPECT_FALSE(rig.model->hasRenderedEffects());
}

// Every command reaches its handler, with the argument the table gives.
TEST(MainWindowCommandsTest, EveryCommandReachesItsHandler)
{
    // A single rig serves all the rows, so what one command leaves behind is the starting point of
    // the next.
    ModelRig rig;
    rig.open(timedDocument(60));
    auto& model = *rig.model;
    std::vector<std::string> calls;
    auto& h = model.handlers();
    h.zoomToPreset = [&](int n) { calls.push_back("zoomToPreset " + std::to_string(n)); };
    // The factor scales the visible span, so 0.5 zooms in and 2.0 zooms out. Any other factor is
    // logged as "?", which matches no row and makes the test fail.
    h.zoomTimeline = [&](double f) { calls.push_back(f == 0.5 ? "zoomTimeline in" : f == 2.0 ? "zoomTimeline out" : "?"); };
    h.setVideoSize = [&](const std::string& s) { calls.push_back("setVideoSize " + s); };
    h.importReferenceVideo = [&] { calls.push_back("importReferenceVideo"); };
    h.markIn = [&] { calls.push_back("markIn"); };
    h.markOut = [&] { calls.push_back("markOut"); };
    h.selectAllTracks = [&] { calls.push_back("selectAllTracks"); };
    // Mute and solo share this one handler and differ only in its argument, so the log has to tell
    // them apart by the flag.
    h.toggleMonitorOfSelectedTracks = [&](bool solo) { calls.push_back(solo ? "solo" : "mute"); };
    h.beginExportSelected = [&] { calls.push_back("export"); };
    h.resetTrackOrder = [&] { calls.push_back("resetTrackOrder"); };
    // With no file chosen, the dialog that the openAAF row brings up ends without opening a second
    // document.
    rig.dialogs.chosen.reset();
    rig.video.controller.currentURL = "/media/picture.mov"; // nudges need a loaded video

    using K = AppCommand::Kind;
    // Pairs a command with a check that is run right after it. The check may also act, as two of
    // them do: one pumps the timers and one nudges the video.
    struct Row {
        AppCommand command;
        std::function<bool()> reached;
    };
    // The returned check takes the name by copy because it outlives this call, and the log by
    // reference because it must see entries added later. It looks at the last entry only, so an
    // old call can't satisfy a later row.
    const auto called = [&](const std::string& name) {
        return [&calls, name] { return !calls.empty() && calls.back() == name; };
    };
    auto& engine = rig.engine();
    // The order is part of the test. Rows must follow the order of AppCommand::Kind, and several
    // build on the row before: two grains exist only after both frame steps, and zooming the
    // waveform out returns to the default index only because the row above went one step in.
    const std::vector<Row> rows{
        {AppCommand::openAAFFile("/media/other.aaf", nullptr),
            [&] {
                return rig.coordinator.opens.size() == 1 && rig.coordinator.opens.back().url == "/media/other.aaf";
            }},
        {AppCommand::zoomPreset(4), called("zoomToPreset 4")},
        {AppCommand::setVideoSize(VideoSizeMode::fullScreen), called("setVideoSize fullscreen")},
        {AppCommand::plain(K::openAAF),
            [&] {
                // The dialog is put off until the timers run, so without this pump no dialog start
                // would be recorded yet.
                rig.timers.pump();
                return rig.dialogs.dialogStarts.size() == 1;
            }},
        {AppCommand::plain(K::openReferenceVideo), called("importReferenceVideo")},
        {AppCommand::plain(K::togglePlayback), [&] { return !engine.rates.empty() && engine.rates.back() == 1; }},
        {AppCommand::plain(K::stepFrameBack), [&] { return !engine.grains.empty(); }},
        {AppCommand::plain(K::stepFrameForward), [&] { return engine.grains.size() == 2; }},
        {AppCommand::plain(K::shuttleReverse), [&] { return engine.rates.back() == -1; }},
        {AppCommand::plain(K::shuttleForward), [&] { return engine.rates.back() == 1; }},
        {AppCommand::plain(K::shuttleStop), [&] { return engine.rates.back() == 0; }},
        {AppCommand::plain(K::shuttleSlowForward), [&] { return engine.rates.back() == 0.5; }},
        {AppCommand::plain(K::shuttleSlowReverse), [&] { return engine.rates.back() == -0.5; }},
        {AppCommand::plain(K::markIn), called("markIn")},
        {AppCommand::plain(K::markOut), called("markOut")},
        {AppCommand::plain(K::clearTimeSelection),
            [&] { return model.sessionViewState()->selection == TimelineSelection::none(); }},
        {AppCommand::plain(K::selectAllTracks), called("selectAllTracks")},
        {AppCommand::plain(K::toggleMuteSelectedTracks), called("mute")},
        {AppCommand::plain(K::toggleSoloSelectedTracks), called("solo")},
        {AppCommand::plain(K::exportSelected), called("export")},
        {AppCommand::plain(K::horizontalZoomIn), called("zoomTimeline in")},
        {AppCommand::plain(K::horizontalZoomOut), called("zoomTimeline out")},
        {AppCommand::plain(K::waveformZoomIn),
            [&] { return model.waveformZoom.index == WaveformZoom::defaultIndex() + 1; }},
        {AppCommand::plain(K::waveformZoomOut),
            [&] { return model.waveformZoom.index == WaveformZoom::defaultIndex(); }},
        {AppCommand::plain(K::resetTrackOrder), called("resetTrackOrder")},
        {AppCommand::plain(K::nudgeVideoEarlier), [&] { return rig.video.controller.nudgeFrames == -1; }},
        {AppCommand::plain(K::nudgeVideoLater),
            [&] {
                // The row before left the nudge at -1, so one step later gives 0. The result is
                // saved before the next line changes the nudge to 3; otherwise the reset row would
                // start from 0 and pass without doing anything.
                const bool back = rig.video.controller.nudgeFrames == 0;
                rig.video.controller.nudge(3); // something for the reset to undo
                return back;
            }},
        {AppCommand::plain(K::resetVideoNudge),
            [&] {
                // Both the count and the offset derived from it are checked: with the nudge back
                // at 0, the helper's offset has to equal the base offset alone.
                return rig.video.controller.nudgeFrames == 0
                    && rig.video.controller.helperOffset() == rig.video.controller.baseOffsetSeconds;
            }},
        {AppCommand::plain(K::toggleReferenceTCOverlay), [&] { return !rig.video.controller.tcOverlay().enabled; }},
    };
    // A command kind added without a row stops the test here, before the loop pairs rows with the
    // wrong kinds.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(AppCommand::kCaseCount));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(rows[i].command.kind), i); // the table covers every case in order
        model.handleAppCommand(rows[i].command);
        EXPECT_TRUE(rows[i].reached()) << "command " << i;
    }
}

TEST(MainWindowCommandsTest, WaveformStepsBeepAtTheEndsAndNeedADocument)
{
    ModelRig rig;
    auto& model = *rig.model;
    // Without a document the step is ignored silently: the index stays at its default and there is
    // no beep. The beep is kept for a document whose zoom is already at an end.
    model.handleAppCommand(AppCommand::plain(AppCommand::Kind::waveformZoomIn));
    EXPECT_EQ(model.waveformZoom.index, WaveformZoom::defaultIndex());
    EXPECT_EQ(rig.dialogs.beeps, 0);

    rig.open(timedDocument());
    // Indexes 0 and 8 are the two ends. A step in from 8 leaves the index at 8 and beeps once; a
    // step out from 0 returns false, while a step in from 0 succeeds.
    model.waveformZoom = WaveformZoom::at(8);
    model.handleAppCommand(AppCommand::plain(AppCommand::Kind::waveformZoomIn));
    EXPECT_EQ(model.waveformZoom.index, 8);
    EXPECT_EQ(rig.dialogs.beeps, 1);
    model.waveformZoom = WaveformZoom::at(0);
    EXPECT_FALSE(model.waveformZoomOut());
    EXPECT_TRUE(model.waveformZoomIn());
}

TEST(MainWindowCommandsTest, KeyEventsPostThroughTheMonitorsOnlyWhileShown)
{
    ModelRig rig;
    auto& model = *rig.model;
    const KeyContext main;
    const KeyEventInfo three{KeyEventInfo::Type::keyDown, "3", {}, false};
    EXPECT_EQ(model.handleKeyEvent(three, main), KeyMonitorResult::pass);
    model.windowShown();
    EXPECT_EQ(model.handleKeyEvent(three, main), KeyMonitorResult::consume);
    // One entry for two presses of the same key: the press before windowShown was passed on and
    // posted nothing.
    ASSERT_EQ(rig.posted.size(), 1u);
    EXPECT_EQ(rig.posted[0], AppCommand::zoomPreset(3));

    // Holding Shift points the zoom stack at the waveform. Hiding the window must undo that too,
    // or the window could come back still aimed at the waveform with no key held.
    model.evaluateZoomModifier(Qt::ShiftModifier, main);
    EXPECT_TRUE(model.zoomStackTargetsWaveform);
    model.windowHidden(MainWindowModel::WindowHide::byWindowManager); // any hide stops them
    EXPECT_FALSE(model.zoomStackTargetsWaveform);
    EXPECT_EQ(model.handleKeyEvent(three, main), KeyMonitorResult::pass);
}

TEST(MainWindowLifecycleTest, AQuickReappearanceKeepsTheDocument)
{
    ModelRig rig;
    rig.open(timedDocument());
    auto& model = *rig.model;
    model.windowShown();
    ASSERT_TRUE(rig.termination.mounted);
    // The token is copied out because the next appearance mounts another one in the same place.
    const auto firstToken = *rig.termination.mounted;
    EXPECT_EQ(model.shutdownToken(), firstToken);

    model.windowHidden(MainWindowModel::WindowHide::closed);
    EXPECT_FALSE(model.shutdownToken());
    // Just short of the 0.3 s after which a closed window gives up its document. Showing the
    // window again must cancel that pending step, and the further 1.0 s proves that it doesn't
    // fire late.
    rig.timers.advance(0.29);
    model.windowShown();
    rig.timers.advance(1.0);
    EXPECT_EQ(rig.coordinator.closes, 0);
    EXPECT_NE(*rig.termination.mounted, firstToken); // a new token per appearance

    model.windowHidden(MainWindowModel::WindowHide::closed);
    // This time nothing interrupts the delay, so the document is closed once and the window stops
    // being a shutdown participant.
    rig.timers.advance(0.3);
    EXPECT_EQ(rig.coordinator.closes, 1);
    EXPECT_FALSE(rig.termination.mounted);
    EXPECT_EQ(rig.termination.log.back(), "shutdown participant unmounted");
}

TEST(MainWindowLifecycleTest, AWindowTheWindowManagerHidesStaysOneParticipantWithItsDocument)
{
    ModelRig rig;
    rig.open(timedDocument());
    auto& model = *rig.model;
    model.windowShown();
    const auto token = rig.termination.mounted;
    ASSERT_TRUE(token);

    model.windowHidden(MainWindowModel::WindowHide::byWindowManager);
    // Far longer than the 0.3 s of a closed window, to show that a hide by the window manager
    // starts no teardown at all.
    rig.timers.advance(2.0);
    EXPECT_EQ(rig.coordinator.closes, 0);
    EXPECT_EQ(rig.termination.mounted, token); // quit still finds it
    model.windowShown();
    EXPECT_EQ(rig.termination.mounted, token);
    // The log is counted as well as the token compared, so that a second mount on reappearing
    // would be caught.
    EXPECT_EQ(std::count(rig.termination.log.begin(), rig.termination.log.end(), "shutdown participant mounted"), 1);

    // Closed from there, it goes as any closed window.
    model.windowHidden(MainWindowModel::WindowHide::closed);
    rig.timers.advance(0.3);
    EXPECT_EQ(rig.coordinator.closes, 1);
    EXPECT_FALSE(rig.termination.mounted);
}

// The window's teardown delay runs on the window's timers: work runs unless
// cancelled, kept cancel or not; a scheduler gone runs nothing.
TEST(MainWindowLifecycleTest, DelaysOnTheWindowTimersRunUnlessCancelled)
{
    // Declared before the schedulers so that it is destroyed after them, as they hold on to it.
    ManualWindowTimers timers;
    std::vector<int> ran;
    WindowTimersDelayScheduler delays(timers);
    const auto kept = delays.scheduleAfter(0.3, [&] { ran.push_back(1); });
    delays.scheduleAfter(0.3, [&] { ran.push_back(2); }); // its cancel dropped
    const auto cancelled = delays.scheduleAfter(0.1, [&] { ran.push_back(3); });
    cancelled();
    {
        // This scheduler ends with the block while its work is still pending, so its 0.1 s job has
        // to be dropped with it.
        WindowTimersDelayScheduler gone(timers);
        const auto late = gone.scheduleAfter(0.1, [&] { ran.push_back(4); });
    }
    timers.advance(0.29);
    // At 0.29 s both 0.1 s jobs would be overdue. An empty list shows that the cancelled one and
    // the one whose scheduler is gone didn't run.
    EXPECT_TRUE(ran.empty());
    // Brings the clock to 0.31 s, past the 0.3 s of the two remaining jobs, which run in the order
    // they were scheduled.
    timers.advance(0.02);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    kept(); // after its run: nothing
    // Run, cancelled or abandoned, a delay must leave no timer behind.
    EXPECT_EQ(timers.activeCount(), 0u);
}

TEST(MainWindowLifecycleTest, ADocumentThatGoesWhilePlayingLeavesTheTransportAtRest)
{
    ModelRig rig;
    rig.open(timedDocument());
    auto& model = *rig.model;
    model.windowShown();
    // Starts away from zero, so that the position of 0.0 expected below proves a reset and not
    // merely a transport that hadn't moved.
    model.moveTransport(RationalTime(3, 1), PlayheadReveal::none);
    model.shuttle(+1);
    ASSERT_TRUE(model.isTransportActive());

    rig.coordinator.close(); // as the window's teardown and quit close it
    rig.timers.pump();
    EXPECT_FALSE(model.isTransportActive());
    EXPECT_EQ(model.transportClock.position().seconds(), 0.0);
    EXPECT_EQ(model.shuttleRate, 0);
    EXPECT_FALSE(rig.engine().running);
}

TEST(MainWindowLifecycleTest, TerminationAwaitsARunningExportThenCloses)
{
    // An export that finishes when the test says so: cancel is merely noted, and the continuation
    // is kept until the test calls done. This opens a gap between the request to stop and the
    // actual end, in which the order of steps can be checked.
    struct Task final : ExportTaskHandle {
        bool cancelled = false;
        std::function<void()> done;
        void cancel() override { cancelled = true; }
        void whenFinished(std::function<void()> next) override { done = std::move(next); }
    };
    ModelRig rig;
    rig.open(timedDocument());
    // The test shares ownership because the model lets go of its task during shutdown, and done
    // still has to be called after that.
    auto task = std::make_shared<Task>();
    rig.model->exportRunner().task = task;
    rig.model->windowShown();
    bool finished = false;
    rig.termination.shutdown([&] { finished = true; });
    // Shutdown cancels the export at once but leaves the document open until the export reports
    // its end. Only then is the document closed and the caller told that shutdown is finished.
    EXPECT_TRUE(task->cancelled);
    EXPECT_FALSE(rig.model->exportRunner().task);
    EXPECT_EQ(rig.coordinator.closes, 0);
    task->done();
    EXPECT_TRUE(finished);
    EXPECT_EQ(rig.coordinator.closes, 1);
    EXPECT_TRUE(rig.termination.mounted); // the application is ending: no unmount
}

TEST(MainWindowOpenFlowTest, OpeningPrintsThePathAndPassesTheRenderedEffectsSetting)
{
    ModelRig rig;
    auto& model = *rig.model;
    model.setPlayRenderedEffects(false);
    // The upper-case extension is deliberate: .AAF has to be accepted like .aaf, while the path is
    // printed as it was given.
    EXPECT_TRUE(model.openDocument("/media/REEL.AAF", nullptr));
    ASSERT_EQ(rig.dialogs.lines.size(), 1u);
    EXPECT_EQ(rig.dialogs.lines[0], "Turnvale selected AAF path: /media/REEL.AAF");
    EXPECT_FALSE(rig.coordinator.opens.back().playRenderedEffects);

    EXPECT_FALSE(model.openDocument("/media/take.wav", nullptr));
    EXPECT_EQ(rig.dialogs.lines.size(), 1u); // no line for another extension
    rig.timers.pump();
    ASSERT_TRUE(model.documentFailure);
    EXPECT_EQ(model.documentFailure->title, "Unsupported file type");
    EXPECT_EQ(model.documentFailure->message, "Turnvale opens .aaf files. Please choose an .aaf.");
    EXPECT_FALSE(model.documentFailure->suggestion);
}

TEST(MainWindowOpenFlowTest, OpenDialogRemembersTheFolderAndIsNotShownWhileQuitting)
{
    ModelRig rig;
    auto& model = *rig.model;
    rig.dialogs.chosen = "/media/reels/r2.aaf";
    model.requestOpenDialog();
    EXPECT_TRUE(rig.dialogs.dialogStarts.empty()); // deferred past the command
    // Starts at -1, a depth the dialog can't report, so that a dialog that was never shown isn't
    // taken for one shown at depth 0.
    int depthDuringDialog = -1;
    rig.dialogs.duringDialog = [&] { depthDuringDialog = rig.termination.modalDepth; };
    rig.timers.pump();
    // The termination side has to know of the dialog for as long as it is up, and the count must
    // be back at 0 afterwards, or the window would seem to hold a dialog open for good.
    EXPECT_EQ(depthDuringDialog, 1);
    EXPECT_EQ(rig.termination.modalDepth, 0);
    EXPECT_EQ(rig.coordinator.opens.back().url, "/media/reels/r2.aaf");
    EXPECT_FALSE(rig.coordinator.opens.back().grant);

    // Quitting begins before the second request, so the number of dialog starts stays at the one
    // from above.
    rig.termination.terminating = true;
    model.requestOpenDialog();
    rig.timers.pump();
    EXPECT_EQ(rig.dialogs.dialogStarts.size(), 1u);
}

TEST(MainWindowOpenFlowTest, DropsKeepOneGrantAndSendVideoToTheSpot)
{
    // Before the rig: the kept grant gives its access back when the rig goes.
    std::vector<std::filesystem::path> stopped;
    // Called with each URL whose access is given back, so the list shows which dropped files the
    // model did not keep.
    const auto stop = [&](const std::filesystem::path& url) { stopped.push_back(url); };
    ModelRig rig;
    auto& model = *rig.model;

    EXPECT_FALSE(model.handleDrop({}, stop));
    // Three URLs arrive and one is opened. The first a.aaf keeps its access for the opened
    // document; its duplicate and b.aaf are given back, which is why a.aaf appears in the stopped
    // list although it is in use.
    EXPECT_TRUE(model.handleDrop({"/m/a.aaf", "/m/a.aaf", "/m/b.aaf"}, stop));
    EXPECT_EQ(stopped, (std::vector<std::filesystem::path>{"/m/a.aaf", "/m/b.aaf"}));
    ASSERT_TRUE(rig.coordinator.opens.back().grant);
    EXPECT_FALSE(rig.coordinator.opens.back().grant->isReleased());

    std::vector<std::filesystem::path> spotted;
    model.handlers().spotReferenceVideo = [&](const std::filesystem::path& url) { spotted.push_back(url); };
    // Emptied so that the next check sees what the video drop alone gives back.
    stopped.clear();
    EXPECT_TRUE(model.handleDrop({"/m/picture.MXF"}, stop));
    EXPECT_EQ(spotted, std::vector<std::filesystem::path>{"/m/picture.MXF"});
    EXPECT_EQ(stopped, std::vector<std::filesystem::path>{"/m/picture.MXF"}); // its grant released at once
    // Still the one open from the earlier drop: a video goes to the spot handler and doesn't
    // replace the document.
    EXPECT_EQ(rig.coordinator.opens.size(), 1u);
}

TEST(MainWindowOpenFlowTest, ReferenceVideoByTypeThenByExtension)
{
    // The second argument says whether the system's file type is a movie. True settles it whatever
    // the extension; false or unknown falls back to the extension list, which ignores case, as
    // M2TS shows.
    EXPECT_TRUE(isReferenceVideoFile("/m/x.bin", true));
    EXPECT_TRUE(isReferenceVideoFile("/m/x.M2TS", std::nullopt));
    EXPECT_TRUE(isReferenceVideoFile("/m/x.mxf", false)); // not a movie type, but in the list
    EXPECT_FALSE(isReferenceVideoFile("/m/x.aaf", std::nullopt));
    EXPECT_FALSE(isReferenceVideoFile("/m/x", std::nullopt));
    EXPECT_EQ(referenceVideoExtensions().size(), 11u);
}

TEST(MainWindowOpenFlowTest, SessionChangeResetsAndReportsAndOutcomesAreHandledEachTime)
{
    ModelRig rig;
    auto& model = *rig.model;
    // Moves the playhead off zero first, so that the new session's reset can be seen.
    model.moveTransport(secs(9), PlayheadReveal::none);
    auto document = timedDocument();
    document.compositionName = "Cut 3";
    rig.coordinator.publishSession(sessionFor(document, "/media/cut3.aaf"));
    rig.timers.pump();
    EXPECT_EQ(model.transportClock.position(), RationalTime::zero);
    EXPECT_EQ(rig.undoClears, 1);
    ASSERT_FALSE(rig.dialogs.lines.empty());
    // rfind with position 0 can match only at the start, so this checks how the report begins and
    // leaves the rest of it free.
    EXPECT_EQ(rig.dialogs.lines.back().rfind(
                  "Selected:\n/media/cut3.aaf\n\nKeelson-native parser: opened\nComposition: Cut 3", 0),
        0u);

    // Two cancelled opens in a row: both stop audio.
    const int pauses = rig.engine().pauses;
    // The outcomes are all equal, so a model that compared values would miss the repeats. Two
    // published before one pump are seen as one change and the third as another: three outcomes,
    // two pauses.
    rig.coordinator.publish(OpenOutcome::cancelled());
    rig.coordinator.publish(OpenOutcome::cancelled());
    rig.timers.pump();
    rig.coordinator.publish(OpenOutcome::cancelled());
    rig.timers.pump();
    EXPECT_EQ(rig.engine().pauses, pauses + 2); // two pumps saw two serial changes

    // A failed open names the attempted file even with a document open.
    model.openDocument("/media/broken.aaf", nullptr);
    rig.coordinator.publish(OpenOutcome::loadFailed("the file is not a compound file"));
    rig.timers.pump();
    ASSERT_TRUE(model.documentFailure);
    // The title has to name the file just tried, not cut3.aaf, whose session stays open through
    // the failure.
    EXPECT_NE(model.documentFailure->title.find("broken.aaf"), std::string::npos);
    EXPECT_TRUE(model.session());
}

TEST(MainWindowOpenFlowTest, FailureWithNothingAttemptedNamesUnknown)
{
    ModelRig rig;
    rig.coordinator.publish(OpenOutcome::declined("no audio output device", std::nullopt));
    rig.timers.pump();
    ASSERT_TRUE(rig.model->documentFailure);
    EXPECT_NE(rig.model->documentFailure->title.find("(unknown)"), std::string::npos);
}

TEST(MainWindowOpenFlowTest, PartialLoadBannerCountsSkippedClips)
{
    // Covers the singular and the plural wording, each with a rig of its own so that no banner
    // carries over.
    for (const auto& [count, detail] : std::vector<std::pair<std::int64_t, std::string>>{
             {1, "1 clip skipped during compile."}, {2, "2 clips skipped during compile."}}) {
        ModelRig rig;
        // A clip of an essence: its skip is staging's, as the reasons say.
        auto document = timedDocument();
        TimelineSourceReference reference;
        reference.essenceIndex = 0;
        document.tracks[0].clips[0].sourceReferences = {reference};
        auto session = sessionFor(document);
        session.skippedClipReasons = {{"unsupported codec", count}};
        rig.open(session);
        const auto banner = rig.model->mixedRateNotice();
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->title, "Partially loaded");
        EXPECT_EQ(banner->detail, detail);
        EXPECT_EQ(banner->recoveryHint, "Skip breakdown: " + std::to_string(count) + "× unsupported codec");
    }
}

// One clip is both of a rejected format and of an unreadable format record,
// the other's media is offline: the banner's causes cover two clips, the
// first counted once, as unsupported.
TEST(MainWindowOpenFlowTest, SkipCausesCountEachClipOnce)
{
    ModelRig rig;
    auto both = clipAt(1, secs(0), secs(2));
    // The first clip meets both causes through two references: essence 0 has its format rejected,
    // and essence 1 has an unreadable record. The second clip uses essence 2, which has neither
    // problem.
    both.sourceReferences.resize(2);
    both.sourceReferences[0].essenceIndex = 0;
    both.sourceReferences[1].essenceIndex = 1;
    auto offline = clipAt(2, secs(0), secs(2));
    offline.sourceReferences.resize(1);
    offline.sourceReferences[0].essenceIndex = 2;
    auto document = documentWithTracks({{both}, {offline}});
    document.essences.resize(3);
    document.essences[1].sourceMobID = "BB";
    auto session = sessionFor(document);
    TimelineDescriptorRejection rejection;
    rejection.essenceIndex = 0;
    session.descriptorRejections = {rejection};
    // The diagnostic points to essence 1 by its mob id, written "bb" here and "BB" in the essence,
    // so the two belong together only if letter case is ignored.
    session.damage.diagnostics = {{"source.description_unreadable", "", "m", {{"source_mob_id", "bb"}}}};
    // One clip for each reason makes two in all. Counting the first clip again for its unreadable
    // record would give three causes for two skipped clips.
    session.skippedClipReasons = {{"unsupported format", 1}, {"media offline", 1}};
    rig.open(session);
    const auto banner = rig.model->mixedRateNotice();
    ASSERT_TRUE(banner);
    // Neither clip is lost to a format record, so no record count line.
    EXPECT_EQ(banner->detail, "2 clips skipped during compile.");
}

// Each rate is told once, in one form: rates a hertz apart read the same, and
// one that reads as the engine's is not told as other than it.
TEST(MainWindowOpenFlowTest, MixedRateBannerNamesTheNonDominantRates)
{
    // The rates found in the document, the rate the engine plays at, and the two texts expected:
    // every distinct rate, and those that differ from the engine's.
    struct Row {
        std::vector<std::int64_t> rates;
        std::int64_t engineRate;
        std::string all;
        std::string others;
    };
    // Rates are compared by how they read in kHz with one decimal, in order of first appearance.
    // In the second row 44100 and 44099 both read 44.1, and 48001 and 47999 both read 48, so four
    // rates become two. In the last row 22050 reads 22.1.
    const Row rows[] = {
        {{48000, 44100}, 48000, "48 kHz / 44.1 kHz", "44.1 kHz"},
        {{44100, 44099, 48001, 47999}, 44100, "44.1 kHz / 48 kHz", "48 kHz"},
        {{48000, 48001, 47999, 44100}, 48000, "48 kHz / 44.1 kHz", "44.1 kHz"},
        {{44100, 47999, 48000, 48001}, 48000, "44.1 kHz / 48 kHz", "44.1 kHz"},
        {{22050, 48000, 96000}, 48000, "22.1 kHz / 48 kHz / 96 kHz", "22.1 kHz / 96 kHz"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.rates));
        ModelRig rig;
        auto session = sessionFor(timedDocument());
        session.sampleRateHz = row.engineRate;
        session.mixedEssenceRates = row.rates;
        rig.coordinator.publishSession(session);
        rig.timers.pump();
        const auto banner = rig.model->mixedRateNotice();
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->title, "Mixed essence rates");
        // Knows just the two engine rates used in the table; a row with another one needs its
        // label added here.
        const std::string engine = row.engineRate == 48000 ? "48 kHz" : "44.1 kHz";
        EXPECT_EQ(banner->detail, "Document contains essences at " + row.all + ". Engine is playing at " + engine + ".");
        EXPECT_EQ(banner->recoveryHint.rfind("Non-dominant essences (" + row.others + ") play", 0), 0u)
            << banner->recoveryHint;
    }
}

// One warning never hides another: beside skipped clips, the rates are told too.
TEST(MainWindowOpenFlowTest, MixedRatesAreToldBesideOtherWarnings)
{
    ModelRig rig;
    auto session = sessionFor(timedDocument());
    session.mixedEssenceRates = std::vector<std::int64_t>{48000, 44100};
    session.skippedClipReasons = {{"media offline", 1}};
    rig.open(session);
    const auto banner = rig.model->mixedRateNotice();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Partially loaded");
    // Start and end are checked apart, which leaves room for other sentences between the skip
    // count and the rates.
    EXPECT_TRUE(banner->detail.starts_with("1 clip skipped ")) << banner->detail;
    EXPECT_TRUE(
        banner->detail.ends_with(". Document contains essences at 48 kHz / 44.1 kHz. Engine is playing at 48 kHz."))
        << banner->detail;
    // The advice about rates comes on a line of its own, after the breakdown of skipped clips.
    EXPECT_NE(banner->recoveryHint.find("\nNon-dominant essences (44.1 kHz) play"), std::string::npos)
        << banner->recoveryHint;
}

TEST(MainWindowOpenFlowTest, OutputChangesPauseWhenPlayingAndShowTheToast)
{
    ModelRig rig;
    rig.open(timedDocument());
    auto& model = *rig.model;
    model.windowShown();
    // Showing the window is what puts this callback in place, and the test calls it directly
    // below, so it has to exist first.
    ASSERT_TRUE(rig.engine().outputChange);

    rig.engine().outputChange({false, std::string("USB Headphones"), true});
    ASSERT_TRUE(model.audioOutputNotice);
    EXPECT_EQ(model.audioOutputNotice->kind, AudioOutputNotice::Kind::changed("USB Headphones", false));
    EXPECT_EQ(model.audioOutputNotice->iconName(), "headphones");

    model.togglePlayback();
    // Stands for audio that has played up to 4 s. When the output changes during playback, the
    // model must pause and take over this position, so that Space continues from where the sound
    // stopped.
    rig.engine().position = secs(4);
    rig.engine().outputChange({true, std::nullopt, true});
    EXPECT_FALSE(rig.engine().running);
    EXPECT_EQ(model.transportClock.position(), secs(4));
    EXPECT_EQ(model.audioOutputNotice->message(), "Audio output changed. Playback paused — press Space to continue.");

    // With the last value false there is no output to name. The notice then depends on the engine:
    // noOutput by default, comingUp once the engine says that it is still starting.
    rig.engine().outputChange({false, std::nullopt, false});
    EXPECT_EQ(model.audioOutputNotice->kind, AudioOutputNotice::Kind::noOutput());
    // The server is there and has not answered yet: the output is coming up.
    rig.engine().comingUp = true;
    rig.engine().outputChange({false, std::nullopt, false});
    EXPECT_EQ(model.audioOutputNotice->kind, AudioOutputNotice::Kind::comingUp());
}

TEST(MainWindowOpenFlowTest, RenderedEffectsSwitchReachesTheEngine)
{
    ModelRig rig;
    // Makes the switch fail in the engine. The engine must still be asked, and the failure shown
    // as a notice, but the user's setting isn't rolled back.
    rig.engine().renderedEffectsWork = false;
    rig.model->setPlayRenderedEffects(false);
    EXPECT_EQ(rig.engine().renderedEffects, std::vector<bool>{false});
    ASSERT_TRUE(rig.model->audioOutputNotice);
    EXPECT_EQ(rig.model->audioOutputNotice->kind, AudioOutputNotice::Kind::noOutput());
    EXPECT_FALSE(rig.model->playRenderedEffects()); // the setting stays changed
}

TEST(MainWindowOpenFlowTest, RejectedDescriptorsGiveTheNoticeAndTheTimecodeBanner)
{
    ModelRig rig;
    auto session = sessionFor(timedDocument(), "/media/reel1.aaf");
    // Two different kinds of loss: a sample rate rejected for one essence, and a frame rate
    // rejected with no essence named. Without a frame rate there is no timecode to count in, hence
    // the elapsed time in the banner.
    TimelineDescriptorRejection rate;
    rate.field = TimelineDescriptorRejection::Field::sampleRate;
    rate.value = 7;
    rate.essenceIndex = 0;
    TimelineDescriptorRejection frames;
    frames.field = TimelineDescriptorRejection::Field::frameRate;
    frames.value = 0;
    session.descriptorRejections = {rate, frames};
    rig.open(session);

    const auto& notice = rig.model->documentNotice;
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, "Some of “reel1.aaf” couldn’t be read");
    EXPECT_EQ(notice->suggestion, "The rest of the session opened normally.");
    // The notice lists the rejections in the session's order, one message to a line.
    EXPECT_EQ(notice->diagnostic, rate.message() + "\n" + frames.message());

    const auto banner = rig.model->mixedRateNotice();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Damaged file");
    EXPECT_EQ(banner->recoveryHint, "Re-export the sequence from your editing system to get its timecode back.");
    EXPECT_NE(banner->detail.find("elapsed time instead of timecode"), std::string::npos);

    // The next successful open clears the notice before building its own.
    rig.open(timedDocument());
    // The second document has no rejections, so a notice still present here could only be the one
    // left from reel1.aaf.
    EXPECT_FALSE(rig.model->documentNotice);
}
