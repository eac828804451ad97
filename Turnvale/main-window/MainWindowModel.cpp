/*
 * Holds the core of the main window model: change detection, per-session view state, persisted
 * settings, command dispatch and window lifecycle. Coordinator and settings callbacks post a
 * deferred settle(), while setters and commands open a SettleScope. settle() compares live values
 * with the snapshot in watched_ and runs a handler for each difference, repeating until a pass
 * finds nothing new, then emits changed(). View state counts only while its session ID matches the
 * open session, and selectionSerial_ stands in for comparing selections. Showing the window starts
 * monitors and registers for shutdown; closing it schedules the teardown that closes video and
 * document.
 */
#include "Turnvale/main-window/MainWindowModel.h"

#include "Turnvale/main-window/MainWindowModelScope.h"
#include "Turnvale/main-window/ReferenceVideoFiles.h"
#include "Turnvale/main-window/StatusTexts.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/RememberedFolders.h"
#include "Turnvale/staging/EssenceCache.h"

#include <algorithm>

namespace turnvale {

using window_model::clipSelection;
using window_model::nanoseconds;

// The teardown delays wrap env_.timers and the pending teardown wraps those delays, so the three
// must be initialised in this order. self_ holds a shared cell with this object's address, which
// callbacks watch through weak pointers.
MainWindowModel::MainWindowModel(Environment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      teardownDelays_(env_.timers),
      windowTeardown_(teardownDelays_),
      self_(std::make_shared<MainWindowModel*>(this))
{
    transportClock = stoppedTransportClock(RationalTime::zero);
    tcOverlayConfig = TCOverlayConfig::load(env_.settings.settings());
    // A folder or movie hook supplied by the caller wins; the defaults fill only the empty ones.
    // The folder defaults capture `this` and live in env_, so they last no longer than the model.
    if (!env_.rememberedAAFFolder)
        env_.rememberedAAFFolder = [this] { return rememberedFolder(RememberedFolderKind::aaf, env_.settings.settings()); };
    if (!env_.rememberAAFFolder)
        env_.rememberAAFFolder = [this](const std::filesystem::path& folder) {
            rememberFolder(folder, RememberedFolderKind::aaf, env_.settings.settings());
        };
    if (!env_.isMovieByContentType)
        env_.isMovieByContentType = movieContentType;

    // The posted work may run after the model is gone, so it captures only the weak pointer and
    // checks both that the cell exists and that it still holds a non-null address.
    std::weak_ptr<MainWindowModel*> weak = self_;
    const auto settleLater = [this, weak] {
        env_.timers.post([weak] {
            if (const auto self = weak.lock(); self && *self)
                (*self)->settle();
        });
    };
    // Posting leaves the coordinator's own call stack before any watcher runs, so handlers never
    // act on the coordinator in the middle of its notification. Several notifications in a row may
    // post several settles; the later ones then find nothing changed.
    env_.coordinator.onSessionChanged = settleLater;
    env_.coordinator.onOutcomeSerialChanged = settleLater;
    env_.coordinator.onMonitorStatesChanged = settleLater;
    env_.coordinator.onPreparingPhaseChanged = settleLater;
    connect(&env_.settings, &AppSettings::changed, this, [settleLater](const QString&) { settleLater(); });

    // The starting values become the baseline, so the first settle() runs handlers only for what
    // has changed since construction. Whatever needs a starting value pushed out must do so
    // itself, as windowShown() does for the menu.
    watched_ = currentWatchedValues();
}

MainWindowModel::~MainWindowModel()
{
    *self_ = nullptr;
    // These callbacks capture `this` directly, and the coordinator is only referenced, not owned,
    // so it may outlive the model. Leaving them set would let a later notification reach a
    // destroyed object.
    env_.coordinator.onSessionChanged = nullptr;
    env_.coordinator.onOutcomeSerialChanged = nullptr;
    env_.coordinator.onMonitorStatesChanged = nullptr;
    env_.coordinator.onPreparingPhaseChanged = nullptr;
}

const DocumentSession* MainWindowModel::session() const
{
    const auto& session = env_.coordinator.session();
    return session ? &*session : nullptr;
}

// --- Value watchers

MainWindowModel::WatchedValues MainWindowModel::currentWatchedValues() const
{
    WatchedValues values;
    values.initialised = true;
    const auto state = sessionViewState();
    // Without an open session the selection is taken as none, the same value settle() falls back
    // to when no state is stored, so the two agree at the start.
    values.selection = state ? state->selection : TimelineSelection::none();
    values.canExportSelection = canExportSelection();
    values.hasSelectedClips = hasSelectedClips();
    values.loopPlaybackEnabled = loopPlaybackEnabled();
    values.shouldFollowPlayhead = shouldFollowPlayhead();
    values.clockState = transportClock.state;
    values.phase = env_.coordinator.preparingPhase();
    if (const auto* open = session())
        values.sessionID = open->id;
    values.outcomeSerial = env_.coordinator.outcomeSerial();
    values.playRenderedEffects = playRenderedEffects();
    values.playhead = currentPlayheadPosition();
    return values;
}

void MainWindowModel::settle()
{
    // A call made while a scope is open or a handler is running returns without doing anything.
    // The change is not lost: the running loop's next pass, or the settle that follows the scope,
    // compares against the same watched_ values.
    if (settleDepth_ > 0 || settling_)
        return;
    settling_ = true;
    // Each pass runs, in the window's order, the watchers whose value differs
    // from the one they last saw; a handler's own changes are seen by the next pass.
    for (int pass = 0; pass < 16; ++pass) {
        bool ran = false;
        // `last` is updated before the handler runs, so a handler can read the new value from
        // watched_, and a change it makes to that same value shows up as a fresh difference in the
        // next pass.
        const auto watch = [&ran](auto& last, const auto& now, const auto& handler) {
            if (last == now)
                return;
            last = now;
            ran = true;
            handler();
        };
        static const TimelineSelection noSelection = TimelineSelection::none();
        const SessionViewState* stored = storedViewStateOfOpenSession();
        // Every write of the stored selection bumps the serial: while the
        // serial and the state stand, a big selection is neither compared
        // nor copied again.
        const std::optional<std::pair<Uuid, std::uint64_t>> selectionKey =
            stored ? std::optional(std::pair{stored->sessionID, selectionSerial_}) : std::nullopt;
        // The key is absent when the open session has no stored state. If a write moves it from
        // serial 4 to 5, the selections are compared once; when they turn out equal, the key is
        // kept but the play region is not worked out again.
        if (!(watched_.selectionKey == selectionKey)) {
            watched_.selectionKey = selectionKey;
            watch(watched_.selection, stored ? stored->selection : noSelection, [this] { updatePlayRegion(); });
        }
        watch(watched_.canExportSelection, canExportSelection(),
              [this] { menuState().setCanExportSelection(watched_.canExportSelection); });
        watch(watched_.hasSelectedClips, hasSelectedClips(),
              [this] { menuState().setHasSelectedClips(watched_.hasSelectedClips); });
        watch(watched_.loopPlaybackEnabled, loopPlaybackEnabled(), [this] { updatePlayRegion(); });
        watch(watched_.shouldFollowPlayhead, shouldFollowPlayhead(), [this] {
            // Only the change to false does work: the viewport reached while following has to be
            // committed once following ends. Turning true needs no step here.
            if (!watched_.shouldFollowPlayhead && handlers_.commitFollowViewport)
                handlers_.commitFollowViewport();
        });
        watch(watched_.clockState, transportClock.state, [this] {
            updatePlayRegion();
            if (watched_.clockState == TransportClock::State::playing) {
                // A new play ends any following of audio left over from the last stop, and each
                // play span starts with following allowed again, whatever the user did in the
                // previous one.
                stoppedAudio_ = StoppedAudio::settled;
                setFollowSuppressedThisPlaySpan(false);
                syncVideoStoppedPosition(currentPlayheadPosition());
            }
        });
        watch(watched_.phase, env_.coordinator.preparingPhase(),
              [this] {
                  // The phase is reduced to idle or not idle, so a move between two non-idle
                  // phases calls the handler with true a second time.
                  if (handlers_.preparingPhaseChanged)
                      handlers_.preparingPhaseChanged(watched_.phase != PreparingPlaybackState::Phase::idle);
              });
        watch(watched_.sessionID, [&]() -> std::optional<Uuid> {
            if (const auto* open = session())
                return open->id;
            return std::nullopt;
        }(), [this] {
            // The handler reads the session again instead of using the watched ID, because it
            // needs the whole session and not just its identity. Replacing one document by another
            // is a single change of ID, so handleSessionEnd() does not run in between.
            if (const auto* open = session())
                handleSessionChange(*open);
            else
                handleSessionEnd();
            updatePlayRegion(); // the region of another document
        });
        // The serial is watched rather than the outcome itself, so two equal outcomes in a row are
        // both handled as long as the serial moved.
        watch(watched_.outcomeSerial, env_.coordinator.outcomeSerial(), [this] {
            if (const auto& outcome = env_.coordinator.lastOutcome())
                handleOpenOutcome(*outcome);
        });
        watch(watched_.playRenderedEffects, playRenderedEffects(),
              [this] { handleRenderedEffectsChange(watched_.playRenderedEffects); });
        // A change whose handler alters nothing else takes two passes: one that runs it and one
        // that finds nothing. The limit of 16 stops handlers that keep changing each other's
        // values from looping forever.
        if (!ran)
            break;
    }
    // Runs after the watchers because whether the frame is needed depends on the transport and
    // play region they have just brought up to date.
    updateDisplayFrame();
    // Last, once: while playing the position moves on every frame, and
    // handing it to the video changes nothing the other watchers see.
    if (const RationalTime playhead = currentPlayheadPosition(); !(playhead == watched_.playhead)) {
        watched_.playhead = playhead;
        syncVideoStoppedPosition(playhead);
    }
    // Cleared before the signal, so that a slot which changes a value and calls settle() gets a
    // full run instead of an early return.
    settling_ = false;
    emit changed();
}

// --- Session view state

const SessionViewState* MainWindowModel::storedViewStateOfOpenSession() const
{
    const auto* open = session();
    return open && storedSessionView && storedSessionView->sessionID == open->id ? &*storedSessionView : nullptr;
}

// Returns a copy, and for a session without stored state one built on the spot, so changes to the
// result do not persist. State stored for another session is ignored, not returned.
std::optional<SessionViewState> MainWindowModel::sessionViewState() const
{
    const auto* open = session();
    if (!open)
        return std::nullopt;
    if (storedSessionView && storedSessionView->sessionID == open->id)
        return storedSessionView;
    return SessionViewState(open->id, *open->document);
}

// Storing a fresh state replaces the previous session's, so any reference into the old one now
// refers to the new contents. The serial is raised because the stored selection has changed as
// well. The pointer holds until storedSessionView is next replaced or reset.
SessionViewState* MainWindowModel::editableSessionViewState()
{
    const auto* open = session();
    if (!open)
        return nullptr;
    if (!storedSessionView || storedSessionView->sessionID != open->id) {
        storedSessionView = SessionViewState(open->id, *open->document);
        ++selectionSerial_;
    }
    return &*storedSessionView;
}

// The result points either into storedSessionView or into the caller's `fresh`, so `fresh` must
// live as long as the pointer is used. It is filled only when nothing is stored for the open
// session.
const SessionViewState* MainWindowModel::viewStateInPlace(std::optional<SessionViewState>& fresh) const
{
    if (const SessionViewState* stored = storedViewStateOfOpenSession())
        return stored;
    fresh = sessionViewState();
    return fresh ? &*fresh : nullptr;
}

std::optional<TimelineViewport> MainWindowModel::sessionViewport(const Uuid& sessionID) const
{
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = viewStateInPlace(fresh);
    // A caller may ask with the ID of a session that has since been replaced; it then gets nothing
    // instead of the new document's viewport.
    if (!state || state->sessionID != sessionID)
        return std::nullopt;
    return state->viewport;
}

// The setters write the stored state in place: a copy would copy the whole
// of a big selection. Storing a fresh state drops the last session's, which
// the value given may belong to, so that value is taken first.
void MainWindowModel::setSessionViewport(const std::optional<TimelineViewport>& viewport)
{
    SettleScope scope(*this);
    const std::optional<TimelineViewport> value = viewport;
    if (SessionViewState* state = editableSessionViewState())
        state->viewport = value;
}

void MainWindowModel::setSelection(const TimelineSelection& selection)
{
    SettleScope scope(*this);
    std::optional<TimelineSelection> taken;
    // Only when a fresh state is about to be stored can the argument be destroyed before it is
    // read, so the extra copy is made just then. In the usual case the selection is assigned once,
    // straight from the argument.
    if (storedViewStateOfOpenSession() == nullptr)
        taken = selection;
    if (SessionViewState* state = editableSessionViewState()) {
        if (taken)
            state->selection = std::move(*taken);
        else
            state->selection = selection;
        // Raised even when the new selection equals the old one, since the serial counts writes,
        // not differences. After a first write it has gone up twice: once for the fresh state and
        // once here.
        ++selectionSerial_;
    }
}

void MainWindowModel::setSelectionAnchor(const std::optional<SelectionAnchor>& anchor)
{
    SettleScope scope(*this);
    const std::optional<SelectionAnchor> value = anchor;
    if (SessionViewState* state = editableSessionViewState())
        state->selectionAnchor = value;
}

void MainWindowModel::setFollowSuppressedThisPlaySpan(bool value)
{
    SettleScope scope(*this);
    if (SessionViewState* state = editableSessionViewState())
        state->followSuppressedThisPlaySpan = value;
}

void MainWindowModel::setSessionTrackOrder(const std::optional<TimelineTrackOrder>& order)
{
    SettleScope scope(*this);
    const std::optional<TimelineTrackOrder> value = order;
    if (SessionViewState* state = editableSessionViewState())
        state->trackOrder = value;
}

std::shared_ptr<FollowViewportBox> MainWindowModel::followViewportBox() const
{
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = viewStateInPlace(fresh);
    // The shared pointer keeps the box alive after the local `fresh` is gone. Without a session
    // the caller still gets an empty box of its own, so the result is never null.
    return state ? state->followViewport : std::make_shared<FollowViewportBox>();
}

std::shared_ptr<SettlingViewportBox> MainWindowModel::settlingViewportBox() const
{
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = viewStateInPlace(fresh);
    return state ? state->scrollGestureViewport : std::make_shared<SettlingViewportBox>();
}

std::optional<std::vector<std::int64_t>> MainWindowModel::storedTrackOrder(const DocumentSession* forSession) const
{
    // A fresh state keeps the document's order.
    const SessionViewState* state = storedViewStateOfOpenSession();
    // The order belongs to the open session, so a request for any other session gets nothing,
    // which callers treat as document order.
    if (!forSession || !state || state->sessionID != forSession->id || !state->trackOrder)
        return std::nullopt;
    return state->trackOrder->trackIDs;
}

bool MainWindowModel::canExportSelection() const
{
    // A fresh state selects nothing.
    const SessionViewState* state = storedViewStateOfOpenSession();
    if (!state)
        return false;
    const auto* clips = clipSelection(state->selection);
    return clips && !clips->empty();
}

bool MainWindowModel::hasSelectedClips() const
{
    return canExportSelection();
}

// --- Displayed document and derived values

std::optional<DisplayedDocument::Resolved> MainWindowModel::displayedDocument() const
{
    const auto* open = session();
    // displayed_ is mutable so that this const getter can resolve through it; it is given both the
    // session and the user's order because either can change what is shown.
    return displayed_.resolve(open, storedTrackOrder(open));
}

SessionDerivedValues::Values MainWindowModel::sessionDerivedValues() const
{
    return sessionDerived_.values(session(), &SessionDerivedValues::compute);
}

bool MainWindowModel::hasRenderedEffects() const
{
    return sessionDerivedValues().hasRenderedEffects;
}

std::optional<std::string> MainWindowModel::sessionSourcePath() const
{
    const auto* open = session();
    return open ? std::optional<std::string>(open->url.string()) : std::nullopt;
}

std::optional<std::int64_t> MainWindowModel::sessionSampleRate() const
{
    const auto* open = session();
    return open ? std::optional<std::int64_t>(open->sampleRateHz) : std::nullopt;
}

std::optional<std::map<std::string, std::int64_t>> MainWindowModel::sessionSkippedClipReasons() const
{
    const auto* open = session();
    // An empty map is reported as absent, so a caller needs only one test for "nothing was
    // skipped".
    if (!open || open->skippedClipReasons.empty())
        return std::nullopt;
    return open->skippedClipReasons;
}

std::shared_ptr<EssenceCache> MainWindowModel::sessionEssenceCache() const
{
    const auto* open = session();
    return open ? open->essenceCache : nullptr;
}

std::int64_t MainWindowModel::displaySampleRate() const
{
    // Samples are counted as the engine plays them: where no description
    // gives a rate, the session plays at its media's own.
    if (const auto rate = sessionSampleRate(); rate && *rate > 0)
        return *rate;
    // Reached without a session or when its rate is zero or negative. The namespace-qualified call
    // is needed because the member of the same name would otherwise hide the free function.
    const auto displayed = displayedDocument();
    return turnvale::displaySampleRate(displayed ? &displayed->document() : nullptr);
}

// --- Persisted settings

bool MainWindowModel::loopPlaybackEnabled() const
{
    return env_.settings.boolValue(settingKeys::loopPlayback, false);
}

void MainWindowModel::setLoopPlaybackEnabled(bool value)
{
    SettleScope scope(*this);
    env_.settings.setBool(settingKeys::loopPlayback, value);
}

bool MainWindowModel::centerPlayheadDuringPlayback() const
{
    return env_.settings.boolValue(settingKeys::centerPlayhead, false);
}

void MainWindowModel::setCenterPlayheadDuringPlayback(bool value)
{
    SettleScope scope(*this);
    env_.settings.setBool(settingKeys::centerPlayhead, value);
}

bool MainWindowModel::showAutomationLanes() const
{
    return env_.settings.boolValue(settingKeys::showAutomationLanes, false);
}

bool MainWindowModel::snapToClipBoundary() const
{
    return env_.settings.boolValue(settingKeys::snapToClipBoundary, false);
}

bool MainWindowModel::showClipGainInfo() const
{
    return env_.settings.boolValue(settingKeys::showClipGainInfo, true);
}

bool MainWindowModel::waveformsFollowClipGain() const
{
    return env_.settings.boolValue(settingKeys::waveformsFollowClipGain, true);
}

bool MainWindowModel::playRenderedEffects() const
{
    return env_.settings.boolValue(settingKeys::playRenderedEffects, true);
}

void MainWindowModel::setPlayRenderedEffects(bool value)
{
    SettleScope scope(*this);
    env_.settings.setBool(settingKeys::playRenderedEffects, value);
}

bool MainWindowModel::showInspector() const
{
    return env_.settings.boolValue(settingKeys::showInspector, false);
}

void MainWindowModel::setShowInspector(bool value)
{
    SettleScope scope(*this);
    env_.settings.setBool(settingKeys::showInspector, value);
}

// --- Commands

void MainWindowModel::handleAppCommand(const AppCommand& command)
{
    SettleScope scope(*this);
    using Kind = AppCommand::Kind;
    // The handlers are installed from outside the model, and calling an empty std::function
    // throws, so a command whose handler is absent is dropped here.
    const auto call = [](const auto& handler, auto&&... args) {
        if (handler)
            handler(std::forward<decltype(args)>(args)...);
    };
    switch (command.kind) {
    case Kind::openAAFFile:
        openDocument(command.url, command.grant);
        break;
    case Kind::zoomPreset:
        call(handlers_.zoomToPreset, command.zoomLevel);
        break;
    case Kind::setVideoSize:
        call(handlers_.setVideoSize, std::string(rawValue(command.videoSize)));
        break;
    case Kind::openAAF:
        requestOpenDialog();
        break;
    case Kind::openReferenceVideo:
        call(handlers_.importReferenceVideo);
        break;
    case Kind::togglePlayback:
        togglePlayback();
        break;
    case Kind::stepFrameBack:
        stepFrame(-1);
        break;
    case Kind::stepFrameForward:
        stepFrame(+1);
        break;
    case Kind::shuttleReverse:
        shuttle(-1.0);
        break;
    case Kind::shuttleForward:
        shuttle(+1.0);
        break;
    case Kind::shuttleStop:
        stopShuttle();
        break;
    case Kind::shuttleSlowForward:
        shuttleSlow(+1.0);
        break;
    case Kind::shuttleSlowReverse:
        shuttleSlow(-1.0);
        break;
    case Kind::markIn:
        call(handlers_.markIn);
        break;
    case Kind::markOut:
        call(handlers_.markOut);
        break;
    case Kind::clearTimeSelection:
        // The anchor goes with the selection; if it stayed, a later extending selection could
        // start from a place that is no longer selected. Both writes share this function's scope.
        setSelection(TimelineSelection::none());
        setSelectionAnchor(std::nullopt);
        break;
    case Kind::selectAllTracks:
        call(handlers_.selectAllTracks);
        break;
    case Kind::toggleMuteSelectedTracks:
        call(handlers_.toggleMonitorOfSelectedTracks, false);
        break;
    case Kind::toggleSoloSelectedTracks:
        call(handlers_.toggleMonitorOfSelectedTracks, true);
        break;
    case Kind::exportSelected:
        call(handlers_.beginExportSelected);
        break;
    case Kind::horizontalZoomIn:
        call(handlers_.zoomTimeline, 0.5);
        break;
    case Kind::horizontalZoomOut:
        call(handlers_.zoomTimeline, 2.0);
        break;
    case Kind::waveformZoomIn:
        // The short circuit matters: without a session the zoom is not touched and there is no
        // beep. With one, the beep means the ladder's end was already reached.
        if (session() && !waveformZoomIn())
            env_.dialogs.beep();
        break;
    case Kind::waveformZoomOut:
        if (session() && !waveformZoomOut())
            env_.dialogs.beep();
        break;
    case Kind::resetTrackOrder:
        call(handlers_.resetTrackOrder);
        break;
    case Kind::nudgeVideoEarlier:
        env_.video.nudge(-1);
        break;
    case Kind::nudgeVideoLater:
        env_.video.nudge(+1);
        break;
    case Kind::resetVideoNudge:
        env_.video.resetNudge();
        break;
    case Kind::toggleReferenceTCOverlay: {
        // Works on a copy and hands the whole configuration back, so the overlay's other settings
        // are passed on unchanged.
        auto config = env_.video.tcOverlay();
        config.enabled = !config.enabled;
        env_.video.applyOverlayConfig(config);
        break;
    }
    }
}

bool MainWindowModel::waveformZoomIn()
{
    SettleScope scope(*this);
    const int top = static_cast<int>(WaveformZoom::ladder.size()) - 1;
    // The highest valid index is one below the ladder's size: with five levels, index 3 steps to
    // 4, and index 4 returns false and stays.
    if (waveformZoom.index >= top)
        return false;
    waveformZoom = WaveformZoom::at(waveformZoom.index + 1);
    return true;
}

bool MainWindowModel::waveformZoomOut()
{
    SettleScope scope(*this);
    if (waveformZoom.index < 1)
        return false;
    waveformZoom = WaveformZoom::at(waveformZoom.index - 1);
    return true;
}

void MainWindowModel::setZoomStackTargetsWaveform(bool value)
{
    SettleScope scope(*this);
    zoomStackTargetsWaveform = value;
}

MenuCommandState& MainWindowModel::menuState() const
{
    return env_.menuState ? *env_.menuState : MenuCommandState::shared();
}

void MainWindowModel::postCommand(const AppCommand& command)
{
    if (env_.postCommand)
        env_.postCommand(command);
    else
        AppCommandBus::shared().post(command);
}

void MainWindowModel::windowShown()
{
    SettleScope scope(*this);
    // A window shown again before the teardown fires keeps its document, because the pending work
    // is dropped here first.
    windowTeardown_.cancel();
    std::weak_ptr<MainWindowModel*> weak = self_;
    // The destructor does not clear this callback, so it checks the weak cell on each change
    // instead of capturing `this`.
    engine().setOnOutputChange([weak](const MainWindowEngine::OutputChange& change) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->handleAudioOutputChange(change);
    });
    if (!shuttleKeyMonitor_.isInstalled())
        shuttleKeyMonitor_.install();
    zoomKeyMonitor_.start();
    zoomModifierMonitor_.start([weak](bool value) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->setZoomStackTargetsWaveform(value);
    });
    // Once per appearance: a window back from the window manager's hide is
    // still registered.
    if (!shutdownToken_)
        shutdownToken_ = env_.termination.mountParticipant([weak](std::function<void()> done) {
            // `done` must be called on both paths: the participant may be asked after the model is
            // gone, and whoever asked is waiting for the answer.
            if (const auto self = weak.lock(); self && *self)
                (*self)->shutdownForTermination(std::move(done));
            else if (done)
                done();
        });
    if (!menuStatePublished_) {
        // The watchers publish only differences from the constructor's baseline, so the menu would
        // otherwise never hear the starting values. Later showings rely on the watchers alone.
        menuStatePublished_ = true;
        menuState().setCanExportSelection(canExportSelection());
        menuState().setHasSelectedClips(hasSelectedClips());
    }
}

void MainWindowModel::windowHidden(WindowHide hide)
{
    SettleScope scope(*this);
    shuttleKeyMonitor_.stop();
    zoomKeyMonitor_.stop();
    zoomModifierMonitor_.stop();
    // With the monitor stopped, releasing the modifier would go unseen and the flag would stay set
    // until the next evaluation.
    zoomStackTargetsWaveform = false;
    if (hide == WindowHide::closed)
        scheduleWindowTeardown();
}

void MainWindowModel::scheduleWindowTeardown()
{
    // Runs only while the model, which owns the teardown, is there.
    windowTeardown_.schedule([this, token = shutdownToken_] {
        SettleScope scope(*this);
        // The export task is read when the teardown fires, not when it is scheduled, so an export
        // started in between is cancelled too.
        tearDownDocument(exportRunner_.task, token);
    });
    shutdownToken_.reset();
}

void MainWindowModel::tearDownDocument(std::shared_ptr<ExportTaskHandle> exportTask, std::optional<Uuid> token)
{
    // Unlike shutdownForTermination(), this cancels the export without waiting for it to finish
    // before the video and the document are closed.
    if (exportTask)
        exportTask->cancel();
    env_.video.close();
    env_.coordinator.close();
    if (token)
        env_.termination.unmountParticipant(*token);
}

void MainWindowModel::shutdownForTermination(std::function<void()> done)
{
    std::weak_ptr<MainWindowModel*> weak = self_;
    // Closing is skipped when the model has gone by the time the export finishes, but `done` still
    // runs. It is called after the inner scope has ended, so the closing has been settled by then.
    auto finish = [weak, done = std::move(done)] {
        if (const auto self = weak.lock(); self && *self) {
            SettleScope scope(**self);
            (*self)->env_.video.close();
            (*self)->env_.coordinator.close();
        }
        if (done)
            done();
    };
    auto task = std::exchange(exportRunner_.task, nullptr);
    if (!task) {
        // With no export running everything happens within this call, so `done` may run before it
        // returns.
        finish();
        return;
    }
    task->cancel();
    task->whenFinished(std::move(finish));
}

KeyMonitorResult MainWindowModel::handleKeyEvent(const KeyEventInfo& event, const KeyContext& context)
{
    const PostCommand post = [this](const AppCommand& command) { postCommand(command); };
    // The shuttle monitor has the first say; the zoom monitor sees only the events it did not
    // consume, so one key press cannot trigger both.
    if (shuttleKeyMonitor_.handle(event, context, post) == KeyMonitorResult::consume)
        return KeyMonitorResult::consume;
    return zoomKeyMonitor_.handle(event, context, post);
}

void MainWindowModel::evaluateZoomModifier(Qt::KeyboardModifiers modifiers, const KeyContext& context)
{
    SettleScope scope(*this);
    zoomModifierMonitor_.evaluate(modifiers, context);
}

} // namespace turnvale
