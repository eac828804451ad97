#include "Turnvale/main-window/MainWindowModel.h"

#include "Turnvale/main-window/ReferenceVideoFiles.h"
#include "Turnvale/main-window/StatusTexts.h"
#include "Turnvale/opening/ClipSkipBreakdown.h"
#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/shell/RememberedFolders.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/timeline-model/RejectionSummary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

namespace turnvale {

namespace {

constexpr auto kBoundaryInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr double kRevealLead = 0.08;

std::chrono::nanoseconds nanoseconds(double seconds)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

const ClipSelectionSet* clipSelection(const TimelineSelection& selection)
{
    return std::get_if<ClipSelectionSet>(&selection.value);
}

} // namespace

// Defers the watchers of nested handler calls to the outermost one.
class MainWindowModel::SettleScope final {
public:
    explicit SettleScope(MainWindowModel& model) : model_(model) { ++model_.settleDepth_; }
    ~SettleScope()
    {
        if (--model_.settleDepth_ == 0)
            model_.settle();
    }
    SettleScope(const SettleScope&) = delete;
    SettleScope& operator=(const SettleScope&) = delete;

private:
    MainWindowModel& model_;
};

MainWindowModel::MainWindowModel(Environment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      self_(std::make_shared<MainWindowModel*>(this))
{
    transportClock = stoppedTransportClock(RationalTime::zero);
    tcOverlayConfig = TCOverlayConfig::load(env_.settings.settings());
    if (!env_.rememberedAAFFolder)
        env_.rememberedAAFFolder = [this] { return rememberedFolder(RememberedFolderKind::aaf, env_.settings.settings()); };
    if (!env_.rememberAAFFolder)
        env_.rememberAAFFolder = [this](const std::filesystem::path& folder) {
            rememberFolder(folder, RememberedFolderKind::aaf, env_.settings.settings());
        };
    if (!env_.isMovieByContentType)
        env_.isMovieByContentType = movieContentType;

    std::weak_ptr<MainWindowModel*> weak = self_;
    const auto settleLater = [this, weak] {
        env_.timers.post([weak] {
            if (const auto self = weak.lock(); self && *self)
                (*self)->settle();
        });
    };
    env_.coordinator.onSessionChanged = settleLater;
    env_.coordinator.onOutcomeSerialChanged = settleLater;
    env_.coordinator.onMonitorStatesChanged = settleLater;
    env_.coordinator.onPreparingPhaseChanged = settleLater;
    connect(&env_.settings, &AppSettings::changed, this, [settleLater](const QString&) { settleLater(); });

    watched_ = currentWatchedValues();
}

MainWindowModel::~MainWindowModel()
{
    *self_ = nullptr;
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
    if (settleDepth_ > 0 || settling_)
        return;
    settling_ = true;
    // Each pass runs, in the window's order, the watchers whose value differs
    // from the one they last saw; a handler's own changes are seen by the next pass.
    for (int pass = 0; pass < 16; ++pass) {
        bool ran = false;
        const auto watch = [&ran](auto& last, const auto& now, const auto& handler) {
            if (last == now)
                return;
            last = now;
            ran = true;
            handler();
        };
        watch(watched_.selection, [&] {
            const auto state = sessionViewState();
            return state ? state->selection : TimelineSelection::none();
        }(), [this] { updatePlaybackBoundaryTimer(); });
        watch(watched_.canExportSelection, canExportSelection(),
              [this] { menuState().setCanExportSelection(watched_.canExportSelection); });
        watch(watched_.hasSelectedClips, hasSelectedClips(),
              [this] { menuState().setHasSelectedClips(watched_.hasSelectedClips); });
        watch(watched_.loopPlaybackEnabled, loopPlaybackEnabled(), [this] { updatePlaybackBoundaryTimer(); });
        watch(watched_.shouldFollowPlayhead, shouldFollowPlayhead(), [this] {
            if (!watched_.shouldFollowPlayhead && handlers_.commitFollowViewport)
                handlers_.commitFollowViewport();
        });
        watch(watched_.clockState, transportClock.state, [this] {
            updatePlaybackBoundaryTimer();
            if (watched_.clockState == TransportClock::State::playing)
                setFollowSuppressedThisPlaySpan(false);
        });
        watch(watched_.phase, env_.coordinator.preparingPhase(),
              [this] {
                  if (handlers_.preparingPhaseChanged)
                      handlers_.preparingPhaseChanged(watched_.phase != PreparingPlaybackState::Phase::idle);
              });
        watch(watched_.sessionID, [&]() -> std::optional<Uuid> {
            if (const auto* open = session())
                return open->id;
            return std::nullopt;
        }(), [this] {
            if (const auto* open = session())
                handleSessionChange(*open);
        });
        watch(watched_.outcomeSerial, env_.coordinator.outcomeSerial(), [this] {
            if (const auto& outcome = env_.coordinator.lastOutcome())
                handleOpenOutcome(*outcome);
        });
        watch(watched_.playRenderedEffects, playRenderedEffects(),
              [this] { handleRenderedEffectsChange(watched_.playRenderedEffects); });
        if (!ran)
            break;
    }
    // Last, once: while playing the position moves on every reading, and
    // handing it to the video changes nothing the other watchers see.
    if (const RationalTime playhead = currentPlayheadPosition(); !(playhead == watched_.playhead)) {
        watched_.playhead = playhead;
        syncVideoStoppedPosition(playhead);
    }
    settling_ = false;
    emit changed();
}

// --- Session view state

std::optional<SessionViewState> MainWindowModel::sessionViewState() const
{
    const auto* open = session();
    if (!open)
        return std::nullopt;
    if (storedSessionView && storedSessionView->sessionID == open->id)
        return storedSessionView;
    return SessionViewState(open->id, *open->document);
}

std::optional<SessionViewState> MainWindowModel::editableSessionViewState()
{
    auto state = sessionViewState();
    if (!state)
        return std::nullopt;
    if (!storedSessionView || storedSessionView->sessionID != state->sessionID)
        storedSessionView = state;
    return state;
}

std::optional<TimelineViewport> MainWindowModel::sessionViewport(const Uuid& sessionID) const
{
    const auto state = sessionViewState();
    if (!state || state->sessionID != sessionID)
        return std::nullopt;
    return state->viewport;
}

void MainWindowModel::setSessionViewport(const std::optional<TimelineViewport>& viewport)
{
    SettleScope scope(*this);
    auto state = sessionViewState();
    if (!state)
        return;
    state->viewport = viewport;
    storedSessionView = std::move(state);
}

void MainWindowModel::setSelection(const TimelineSelection& selection)
{
    SettleScope scope(*this);
    auto state = sessionViewState();
    if (!state)
        return;
    state->selection = selection;
    storedSessionView = std::move(state);
}

void MainWindowModel::setSelectionAnchor(const std::optional<SelectionAnchor>& anchor)
{
    SettleScope scope(*this);
    auto state = sessionViewState();
    if (!state)
        return;
    state->selectionAnchor = anchor;
    storedSessionView = std::move(state);
}

void MainWindowModel::setFollowSuppressedThisPlaySpan(bool value)
{
    SettleScope scope(*this);
    auto state = sessionViewState();
    if (!state)
        return;
    state->followSuppressedThisPlaySpan = value;
    storedSessionView = std::move(state);
}

void MainWindowModel::setSessionTrackOrder(const std::optional<TimelineTrackOrder>& order)
{
    SettleScope scope(*this);
    auto state = sessionViewState();
    if (!state)
        return;
    state->trackOrder = order;
    storedSessionView = std::move(state);
}

std::shared_ptr<FollowViewportBox> MainWindowModel::followViewportBox() const
{
    const auto state = sessionViewState();
    return state ? state->followViewport : std::make_shared<FollowViewportBox>();
}

std::shared_ptr<SettlingViewportBox> MainWindowModel::settlingViewportBox() const
{
    const auto state = sessionViewState();
    return state ? state->scrollGestureViewport : std::make_shared<SettlingViewportBox>();
}

std::optional<std::vector<std::int64_t>> MainWindowModel::storedTrackOrder(const DocumentSession* forSession) const
{
    if (!forSession)
        return std::nullopt;
    const auto state = sessionViewState();
    if (!state || state->sessionID != forSession->id || !state->trackOrder)
        return std::nullopt;
    return state->trackOrder->trackIDs;
}

bool MainWindowModel::canExportSelection() const
{
    if (!session())
        return false;
    const auto state = sessionViewState();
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
        requestOpenPanel();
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
        if (session() && !waveformZoomIn())
            env_.panels.beep();
        break;
    case Kind::waveformZoomOut:
        if (session() && !waveformZoomOut())
            env_.panels.beep();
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

void MainWindowModel::windowDidAppear()
{
    SettleScope scope(*this);
    cancelWindowTeardown();
    std::weak_ptr<MainWindowModel*> weak = self_;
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
    shutdownToken_ = env_.termination.mountParticipant([weak](std::function<void()> done) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->shutdownForTermination(std::move(done));
        else if (done)
            done();
    });
    if (!menuStatePublished_) {
        menuStatePublished_ = true;
        menuState().setCanExportSelection(canExportSelection());
        menuState().setHasSelectedClips(hasSelectedClips());
    }
}

void MainWindowModel::windowDidDisappear()
{
    SettleScope scope(*this);
    shuttleKeyMonitor_.stop();
    zoomKeyMonitor_.stop();
    zoomModifierMonitor_.stop();
    zoomStackTargetsWaveform = false;
    scheduleWindowTeardown();
}

void MainWindowModel::cancelWindowTeardown()
{
    if (!windowTeardown_)
        return;
    windowTeardown_->cancel();
    auto retired = std::shared_ptr<MainWindowTimerHandle>(std::move(windowTeardown_));
    env_.timers.post([retired] {});
}

void MainWindowModel::scheduleWindowTeardown()
{
    cancelWindowTeardown();
    std::weak_ptr<MainWindowModel*> weak = self_;
    auto token = shutdownToken_;
    windowTeardown_ = env_.timers.after(nanoseconds(windowTeardownDelaySeconds), [weak, token] {
        const auto self = weak.lock();
        if (!self || !*self || !(*self)->windowTeardown_)
            return;
        auto& model = **self;
        // Still pending: the window did not come back.
        auto retired = std::shared_ptr<MainWindowTimerHandle>(std::move(model.windowTeardown_));
        model.env_.timers.post([retired] {});
        SettleScope scope(model);
        model.tearDownDocument(model.exportRunner_.task, token);
    });
    shutdownToken_.reset();
}

void MainWindowModel::tearDownDocument(std::shared_ptr<ExportTaskHandle> exportTask, std::optional<Uuid> token)
{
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
        finish();
        return;
    }
    task->cancel();
    task->whenFinished(std::move(finish));
}

bool MainWindowModel::isWindowTeardownPending() const
{
    return windowTeardown_ != nullptr;
}

KeyMonitorResult MainWindowModel::handleKeyEvent(const KeyEventInfo& event, const KeyContext& context)
{
    const PostCommand post = [this](const AppCommand& command) { postCommand(command); };
    if (shuttleKeyMonitor_.handle(event, post) == KeyMonitorResult::consume)
        return KeyMonitorResult::consume;
    return zoomKeyMonitor_.handle(event, context, post);
}

void MainWindowModel::evaluateZoomModifier(Qt::KeyboardModifiers modifiers, const KeyContext& context)
{
    SettleScope scope(*this);
    zoomModifierMonitor_.evaluate(modifiers, context);
}

// --- Open flow

void MainWindowModel::requestOpenPanel()
{
    std::weak_ptr<MainWindowModel*> weak = self_;
    env_.timers.post([weak] {
        if (const auto self = weak.lock(); self && *self)
            (*self)->runOpenPanel();
    });
}

void MainWindowModel::runOpenPanel()
{
    SettleScope scope(*this);
    const auto startFolder = env_.rememberedAAFFolder ? env_.rememberedAAFFolder() : std::nullopt;
    if (env_.termination.isTerminating())
        return;
    std::optional<std::filesystem::path> chosen;
    env_.termination.runModal([&] { chosen = env_.panels.runOpenAAFPanel(startFolder); });
    if (!chosen)
        return;
    if (env_.rememberAAFFolder)
        env_.rememberAAFFolder(chosen->parent_path());
    openDocument(*chosen, nullptr);
}

bool MainWindowModel::openDocument(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant)
{
    SettleScope scope(*this);
    stopAudioPlayback();
    attemptedOpenURL = url;
    if (lowercased(url.extension().string()) == ".aaf")
        env_.panels.printLine("Turnvale selected AAF path: " + url.string());
    return env_.coordinator.open(url, std::move(grant), playRenderedEffects());
}

bool MainWindowModel::handleDrop(const std::vector<std::filesystem::path>& urls,
                                 const std::function<void(const std::filesystem::path&)>& stopAccess)
{
    SettleScope scope(*this);
    if (urls.empty())
        return false;
    const auto& first = urls.front();
    bool kept = false;
    for (const auto& url : urls) {
        if (!kept && url == first) {
            kept = true;
            continue;
        }
        if (stopAccess)
            stopAccess(url);
    }
    auto grant = std::make_shared<InputGrant>(first, stopAccess);
    const auto byContent = env_.isMovieByContentType ? env_.isMovieByContentType(first) : std::nullopt;
    if (isReferenceVideoFile(first, byContent)) {
        grant->release();
        if (handlers_.spotReferenceVideo)
            handlers_.spotReferenceVideo(first);
        return true;
    }
    return openDocument(first, std::move(grant));
}

void MainWindowModel::resetTransportClock()
{
    transportClock = stoppedTransportClock(RationalTime::zero);
}

void MainWindowModel::handleSessionChange(const DocumentSession& newSession)
{
    SettleScope scope(*this);
    env_.video.close();
    loadedVideo.reset();
    if (env_.clearReorderUndo)
        env_.clearReorderUndo();
    editableSessionViewState();
    resetTransportClock();
    env_.panels.printLine(sessionStatusReport(session(), newSession, newSession.mappingWarnings));
}

void MainWindowModel::handleOpenOutcome(const OpenOutcome& outcome)
{
    SettleScope scope(*this);
    const auto* open = session();
    const auto failureURL = [&]() -> std::filesystem::path {
        if (attemptedOpenURL)
            return *attemptedOpenURL;
        if (open)
            return open->url;
        return "(unknown)";
    };
    switch (outcome.kind) {
    case OpenOutcome::Kind::opened: {
        documentNotice.reset();
        if (!open)
            break;
        lastActiveTrackCount = outcome.activeTrackCount;
        presentOpenedNotice(*open, breakdownFor(*open), outcome.activeTrackCount);
        break;
    }
    case OpenOutcome::Kind::declined:
        if (!open)
            resetTransportClock();
        documentFailure = outcome.failure ? *outcome.failure : UserFacingFailure::openFailed(failureURL(), outcome.message);
        break;
    case OpenOutcome::Kind::loadFailed:
        if (!open)
            resetTransportClock();
        documentFailure = UserFacingFailure::openFailed(failureURL(), outcome.message);
        break;
    case OpenOutcome::Kind::unsupportedExtension:
        presentDocumentFailure("Unsupported file type", "Turnvale opens .aaf files. Please choose an .aaf.", std::nullopt);
        break;
    case OpenOutcome::Kind::cancelled:
        stopAudioPlayback();
        if (!open)
            resetTransportClock();
        break;
    }
}

void MainWindowModel::handleRenderedEffectsChange(bool newValue)
{
    SettleScope scope(*this);
    if (!engine().setPlayRenderedEffects(newValue))
        presentAudioOutputNotice(AudioOutputNotice::make(AudioOutputNotice::Kind::noOutput()));
}

void MainWindowModel::cancelPreparingOpen()
{
    SettleScope scope(*this);
    env_.coordinator.cancelOpen();
}

void MainWindowModel::presentDocumentFailure(const std::string& title, const std::string& message,
                                             const std::optional<std::string>& suggestion)
{
    SettleScope scope(*this);
    UserFacingFailure failure;
    failure.title = title;
    failure.message = message;
    failure.suggestion = suggestion;
    documentFailure = std::move(failure);
}

std::optional<ClipSkipBreakdown> MainWindowModel::breakdownFor(const DocumentSession& open) const
{
    std::int64_t total = 0;
    for (const auto& [reason, count] : open.skippedClipReasons)
        total += count;
    // A clip of a rejected format whose record is damaged too is one clip.
    const ClipSkipCounts causes = countSkippedClipCauses(*open.document, open.descriptorRejections, open.damage,
                                                         [this, &open](std::int64_t index) { return isEssenceStaged(index, open); });
    return ClipSkipBreakdown::make(total, causes.unsupported, causes.missing, causes.unreadable);
}

void MainWindowModel::presentOpenedNotice(const DocumentSession& open, const std::optional<ClipSkipBreakdown>& breakdown,
                                          std::int64_t activeTrackCount)
{
    SettleScope scope(*this);
    using Case = ClipSkipBreakdown::Kind::Case;
    const auto isSourceStagedHere = [this, &open](const std::string& mobID) { return isSourceStaged(mobID, open); };
    const auto partial = OpenDamage::partialFailure(
        open.url.filename().string(), open.document->compositionName, isSourceStagedHere, open.damage);
    std::optional<UserFacingFailure> unreadable;
    std::optional<std::pair<std::string, std::string>> noPlayable;
    std::optional<std::string> countLine;
    std::optional<std::string> remedy;
    if (activeTrackCount < 1) {
        unreadable = unreadableClipsFailure(open, false);
        if (activeTrackCount == 0 && breakdown)
            noPlayable = breakdown->noPlayableAudioFailure();
    } else if (!partial) {
        const bool restOpenedNormally = !breakdown || breakdown->kind.kind == Case::allUnsupported;
        unreadable = unreadableClipsFailure(open, restOpenedNormally);
    } else {
        unreadable = unreadableClipsFailure(open, false);
    }
    if (activeTrackCount >= 1 && breakdown
        && (breakdown->kind.kind == Case::formatRecordsOnly || breakdown->kind.kind == Case::withFormatRecords)) {
        countLine = breakdown->countLine();
        remedy = breakdown->remedyText();
    }
    if (auto notice = OpenDamage::damageFailure(unreadable, partial, noPlayable, countLine, remedy))
        documentNotice = std::move(notice);
}

std::optional<UserFacingFailure> MainWindowModel::unreadableClipsFailure(const DocumentSession& open,
                                                                         bool restOpenedNormally) const
{
    if (open.descriptorRejections.empty())
        return std::nullopt;
    const auto message = rejectionSummary(
        open.descriptorRejections, countClipsOfRejectedEssences(*open.document, open.descriptorRejections));
    if (!message)
        return std::nullopt;
    UserFacingFailure failure;
    failure.title = "Some of “" + open.url.filename().string() + "” couldn’t be read";
    failure.message = *message;
    if (restOpenedNormally)
        failure.suggestion = "The rest of the session opened normally.";
    std::string diagnostic;
    for (std::size_t i = 0; i < open.descriptorRejections.size(); ++i) {
        if (i > 0)
            diagnostic += "\n";
        diagnostic += open.descriptorRejections[i].message();
    }
    failure.diagnostic = std::move(diagnostic);
    return failure;
}

std::optional<HeaderBannerText> MainWindowModel::damagedTimecodeNotice(const DocumentSession& open) const
{
    std::vector<TimelineDescriptorRejection> timecodeRejections;
    for (const auto& rejection : open.descriptorRejections)
        if (rejection.field == TimelineDescriptorRejection::Field::frameRate
            || rejection.field == TimelineDescriptorRejection::Field::startTimecode)
            timecodeRejections.push_back(rejection);
    const auto summary = rejectionSummary(timecodeRejections, 0);
    if (!summary)
        return std::nullopt;
    return HeaderBannerText{"Damaged file", *summary,
                            "Re-export the sequence from your editing system to get its timecode back."};
}

std::optional<HeaderBannerText> MainWindowModel::partialLoadNotice() const
{
    const auto reasons = sessionSkippedClipReasons();
    if (!reasons)
        return std::nullopt;
    std::int64_t total = 0;
    std::vector<std::pair<std::string, std::int64_t>> pairs(reasons->begin(), reasons->end());
    for (const auto& entry : pairs)
        total += entry.second;
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string list;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            list += "; ";
        list += fmt::format("{}× {}", pairs[i].second, pairs[i].first);
    }
    const auto* open = session();
    const auto breakdown = open ? breakdownFor(*open) : std::nullopt;
    using Case = ClipSkipBreakdown::Kind::Case;
    if (lastActiveTrackCount != 0) {
        if (breakdown && (breakdown->kind.kind == Case::formatRecordsOnly || breakdown->kind.kind == Case::withFormatRecords))
            return HeaderBannerText{"Partially loaded", breakdown->countLine(), breakdown->breakdownText(list)};
        return HeaderBannerText{"Partially loaded",
                                fmt::format("{} clip{} skipped during compile.", total, total == 1 ? "" : "s"),
                                "Skip breakdown: " + list};
    }
    if (!breakdown)
        return std::nullopt;
    return HeaderBannerText{"No audio loaded", breakdown->headline(), breakdown->breakdownText(list)};
}

std::optional<HeaderBannerText> MainWindowModel::mixedRateNotice() const
{
    if (!displayedDocument())
        return std::nullopt;
    const auto* open = session();
    std::optional<HeaderBannerText> damage;
    std::optional<HeaderBannerText> timecode;
    if (open) {
        damage = OpenDamage::headerBanner(
            open->document->compositionName,
            [this, open](const std::string& mobID) { return isSourceStaged(mobID, *open); }, open->damage);
        timecode = damagedTimecodeNotice(*open);
    }
    const auto partial = partialLoadNotice();
    if (const auto condition = OpenDamage::condition(partial, damage, timecode))
        return HeaderBannerText{condition->banner, condition->notice, condition->hint};
    const auto engineRate = sessionSampleRate();
    if (!open || !open->mixedEssenceRates || !engineRate)
        return std::nullopt;
    std::vector<std::string> all;
    std::vector<std::string> others;
    for (const auto rate : *open->mixedEssenceRates) {
        all.push_back(kilohertzText(rate));
        if (rate != *engineRate)
            others.push_back(kilohertzText(rate));
    }
    const auto join = [](const std::vector<std::string>& parts) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i)
            out += (i > 0 ? " / " : "") + parts[i];
        return out;
    };
    const std::string engineText = kilohertzText(*engineRate);
    return HeaderBannerText{
        "Mixed essence rates",
        "Document contains essences at " + join(all) + ". Engine is playing at " + engineText + ".",
        "Non-dominant essences (" + join(others)
            + ") play pitch- and time-distorted. Per-essence sample-rate conversion is planned; for now, all audio plays at "
            + engineText + "."};
}

bool MainWindowModel::isEssenceStaged(std::int64_t essenceIndex, const DocumentSession& open) const
{
    return open.essenceCache && open.essenceCache->verdict(essenceIndex).cachedEssence() != nullptr;
}

bool MainWindowModel::isSourceStaged(const std::string& mobID, const DocumentSession& open) const
{
    const std::string wanted = lowercased(mobID);
    const auto& essences = open.document->essences;
    for (std::size_t i = 0; i < essences.size(); ++i) {
        const auto& sourceMobID = essences[i].sourceMobID;
        if (sourceMobID && lowercased(*sourceMobID) == wanted
            && isEssenceStaged(static_cast<std::int64_t>(i), open))
            return true;
    }
    return false;
}

std::optional<InspectorMediaStatus> MainWindowModel::inspectorMediaStatus(std::int64_t essenceIndex) const
{
    const auto* open = session();
    if (!open || !open->essenceCache)
        return std::nullopt;
    const auto verdict = open->essenceCache->verdict(essenceIndex);
    if (verdict.cachedEssence()) {
        for (const auto& pinned : open->pinnedExternalSources)
            if (pinned.essenceIndex == essenceIndex)
                return InspectorMediaStatus::linked(pinned.url.string());
        return InspectorMediaStatus::linked(std::nullopt);
    }
    if (const auto* reason = verdict.skipReason())
        return InspectorMediaStatus::offline(reason->message());
    return std::nullopt;
}

void MainWindowModel::handleAudioOutputChange(const MainWindowEngine::OutputChange& change)
{
    SettleScope scope(*this);
    if (change.wasPlaying)
        pausePlayback();
    presentAudioOutputNotice(AudioOutputNotice::make(
        change.outputRunning ? AudioOutputNotice::Kind::changed(change.deviceName, change.wasPlaying)
                             : AudioOutputNotice::Kind::noOutput()));
}

void MainWindowModel::dismissDocumentFailure()
{
    SettleScope scope(*this);
    documentFailure.reset();
}

void MainWindowModel::dismissDocumentNotice()
{
    SettleScope scope(*this);
    documentNotice.reset();
}

// --- Audio-output toast

void MainWindowModel::presentAudioOutputNotice(const AudioOutputNotice& notice)
{
    SettleScope scope(*this);
    audioOutputNotice = notice;
    toastDismissal_.reset();
    if (!notice.dismissesAutomatically())
        return;
    std::weak_ptr<MainWindowModel*> weak = self_;
    const Uuid id = notice.id;
    toastDismissal_ = env_.timers.afterOnBootClock(nanoseconds(AudioOutputNotice::autoDismissSeconds), [weak, id] {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        auto& model = **self;
        if (model.audioOutputNotice && model.audioOutputNotice->id == id)
            model.dismissAudioOutputNotice();
    });
}

void MainWindowModel::dismissAudioOutputNotice()
{
    SettleScope scope(*this);
    audioOutputNotice.reset();
    if (toastDismissal_)
        toastDismissal_->cancel();
}

// --- Transport

bool MainWindowModel::engineRunning() const
{
    return env_.coordinator.engine().isRunning();
}

bool MainWindowModel::isPreparing() const
{
    return env_.coordinator.preparingPhase() != PreparingPlaybackState::Phase::idle;
}

RationalTime MainWindowModel::currentPlayheadPosition() const
{
    if (session() && engineRunning())
        return env_.coordinator.engine().currentPosition();
    return transportClock.position();
}

RationalTime MainWindowModel::canvasPlayhead(bool documentPresent, MainWindowEngine& engine, const TransportClock& clock)
{
    if (documentPresent && engine.isRunning())
        return engine.currentPosition();
    return clock.position();
}

bool MainWindowModel::isTransportActive() const
{
    return transportClock.state == TransportClock::State::playing || isPreparing();
}

bool MainWindowModel::shouldFollowPlayhead() const
{
    if (!centerPlayheadDuringPlayback() || transportClock.state != TransportClock::State::playing)
        return false;
    const auto state = sessionViewState();
    return !state || !state->followSuppressedThisPlaySpan;
}

double MainWindowModel::frameDurationSeconds() const
{
    const auto displayed = displayedDocument();
    return turnvale::frameDurationSeconds(displayed ? &displayed->document() : nullptr);
}

void MainWindowModel::togglePlayback()
{
    SettleScope scope(*this);
    if (!session())
        return;
    if (isPreparing()) {
        stopAudioPlayback();
        return;
    }
    // Without a compiled timeline the engine accepts a rate but never runs,
    // so whether we are playing is the clock's to say.
    const bool playing = engine().hasTimeline() ? engineRunning()
                                                : transportClock.state == TransportClock::State::playing;
    if (playing) {
        pausePlayback();
        return;
    }
    const RationalTime start = currentPlayheadPosition();
    if (engine().setRate(1)) {
        dismissAudioOutputNotice();
        shuttleRate = 1;
        startTransportClock(transportClock, start);
    } else {
        presentAudioOutputNotice(AudioOutputNotice::make(AudioOutputNotice::Kind::noOutput()));
    }
}

RationalTime MainWindowModel::pausePlayback()
{
    SettleScope scope(*this);
    // The engine's position is zero without a timeline; the clock then holds it.
    const RationalTime position = engine().hasTimeline() ? engine().currentPosition() : transportClock.position();
    shuttleRate = 0;
    engine().setRate(0);
    transportClock = stoppedTransportClock(position);
    syncVideoStoppedPosition(position);
    return position;
}

void MainWindowModel::stopAudioPlayback()
{
    SettleScope scope(*this);
    engine().pause();
    shuttleRate = 0;
    engine().resetVarispeedRate();
    if (cancelPlayheadAnimation)
        cancelPlayheadAnimation("stop-audio-playback");
}

void MainWindowModel::stopTransport()
{
    SettleScope scope(*this);
    // Read where the audio is, like pause, so the next Play starts where the
    // counters show: after the stop, so that a render between the read and
    // the stop cannot carry the audio past the frozen clock.
    const bool wasRunning = engineRunning();
    const RationalTime clockPosition = transportClock.position();
    stopAudioPlayback();
    const RationalTime position = wasRunning ? engine().currentPosition() : clockPosition;
    transportClock = stoppedTransportClock(position);
}

void MainWindowModel::returnToStart()
{
    SettleScope scope(*this);
    stopAudioPlayback();
    transportClock = stoppedTransportClock(RationalTime::zero);
    seekEngine(RationalTime::zero);
}

void MainWindowModel::rewind(double seconds)
{
    SettleScope scope(*this);
    const double x = std::max(0.0, currentPlayheadPosition().seconds() - seconds);
    moveTransport(microsecondTime(x), PlayheadReveal::withMargin);
}

void MainWindowModel::fastForward(double seconds)
{
    SettleScope scope(*this);
    double x = currentPlayheadPosition().seconds() + seconds;
    if (const auto displayed = displayedDocument(); displayed && displayed->document().timelineDuration)
        x = std::min(x, displayed->document().timelineDuration->seconds());
    moveTransport(microsecondTime(x), PlayheadReveal::withMargin);
}

void MainWindowModel::goToEnd()
{
    SettleScope scope(*this);
    const auto displayed = displayedDocument();
    if (!displayed || !displayed->document().timelineDuration)
        return;
    moveTransport(*displayed->document().timelineDuration, PlayheadReveal::withMargin);
}

void MainWindowModel::stepFrame(int direction)
{
    SettleScope scope(*this);
    const auto displayed = displayedDocument();
    if (!displayed)
        return;
    if (engineRunning())
        togglePlayback();
    const double frame = frameDurationSeconds();
    const double position = currentPlayheadPosition().seconds();
    std::optional<double> duration;
    if (const auto& d = displayed->document().timelineDuration)
        duration = d->seconds();
    const double x = frameStepSeconds(position, direction, frame, duration);
    moveTransport(RationalTime::fromSeconds(x), PlayheadReveal::withMargin);
    if (!engineRunning() && engine().hasTimeline() && x >= 0)
        engine().playScrubGrain(x, 45);
}

void MainWindowModel::applyShuttleRate(double rate)
{
    SettleScope scope(*this);
    const bool wasRunning = engineRunning();
    const RationalTime start = currentPlayheadPosition();
    if (engine().setRate(rate)) {
        dismissAudioOutputNotice();
        shuttleRate = rate;
        if (!wasRunning)
            startTransportClock(transportClock, start);
    } else {
        presentAudioOutputNotice(AudioOutputNotice::make(AudioOutputNotice::Kind::noOutput()));
    }
}

void MainWindowModel::shuttle(double direction)
{
    SettleScope scope(*this);
    if (!session() || isPreparing())
        return;
    const double current = engineRunning() ? shuttleRate : 0;
    applyShuttleRate(nextShuttleRate(current, direction, shuttleLadder));
}

void MainWindowModel::shuttleSlow(double direction)
{
    SettleScope scope(*this);
    if (!session() || isPreparing())
        return;
    applyShuttleRate(direction * 0.5);
}

void MainWindowModel::stopShuttle()
{
    SettleScope scope(*this);
    if (!session())
        return;
    const RationalTime position = engineRunning() ? engine().currentPosition() : currentPlayheadPosition();
    shuttleRate = 0;
    engine().setRate(0);
    transportClock = stoppedTransportClock(position);
    syncVideoStoppedPosition(position);
}

void MainWindowModel::reapplyShuttleRate()
{
    if (shuttleRate != 0 && shuttleRate != 1)
        engine().setRate(shuttleRate);
}

void MainWindowModel::seekEngine(const RationalTime& time)
{
    if (session())
        engine().seek(time);
}

void MainWindowModel::moveTransport(const RationalTime& time, PlayheadReveal reveal)
{
    SettleScope scope(*this);
    stopAudioPlayback();
    transportClock = stoppedTransportClock(time);
    revealPlayhead(time, reveal);
    seekEngine(time);
}

void MainWindowModel::seekTimeline(const RationalTime& time, PlayheadReveal reveal)
{
    SettleScope scope(*this);
    if (!engineRunning()) {
        moveTransport(time, reveal);
        return;
    }
    engine().seek(time);
    transportClock = stoppedTransportClock(time);
    revealPlayhead(time, reveal);
    engine().play();
    reapplyShuttleRate();
    startTransportClock(transportClock, time);
}

void MainWindowModel::seekToSelectionStart()
{
    SettleScope scope(*this);
    const auto displayed = displayedDocument();
    const auto state = sessionViewState();
    if (!displayed || !state)
        return;
    if (const auto* clips = clipSelection(state->selection)) {
        if (const auto span = timeSpanOfClips(*clips, displayed->document()))
            seekTimeline(span->start, PlayheadReveal::none);
    } else if (const auto* range = std::get_if<TimelineTimeSelection>(&state->selection.value)) {
        seekTimeline(range->start, PlayheadReveal::none);
    }
}

void MainWindowModel::beginPlayheadDrag(const RationalTime& time)
{
    SettleScope scope(*this);
    if (!isDraggingTimelinePlayhead) {
        wasPlayingAtDragStart = engineRunning();
        stopAudioPlayback();
        isDraggingTimelinePlayhead = true;
    }
    transportClock = stoppedTransportClock(time);
}

void MainWindowModel::dragPlayhead(const RationalTime& time)
{
    SettleScope scope(*this);
    transportClock = stoppedTransportClock(time);
}

void MainWindowModel::endPlayheadDrag(const RationalTime& time)
{
    SettleScope scope(*this);
    seekAfterDrag(time);
    isDraggingTimelinePlayhead = false;
    if (wasPlayingAtDragStart) {
        wasPlayingAtDragStart = false;
        engine().play();
        startTransportClock(transportClock, time);
    }
}

void MainWindowModel::seekAfterDrag(const RationalTime& time)
{
    SettleScope scope(*this);
    transportClock = stoppedTransportClock(time);
    seekEngine(time);
}

std::optional<TimelineViewport> MainWindowModel::effectiveViewport() const
{
    const auto state = sessionViewState();
    const std::optional<TimelineViewport> stored = state ? state->viewport : std::nullopt;
    const auto settling = settlingViewportBox();
    const auto follow = followViewportBox();
    const auto settled = settling->effectiveViewport(stored);
    return follow->effectiveViewport(stored, settled);
}

void MainWindowModel::pushViewport(const TimelineViewport& viewport)
{
    SettleScope scope(*this);
    settlingViewportBox()->reset();
    ++viewportPushSerial;
    setSessionViewport(viewport);
}

void MainWindowModel::revealPlayhead(const RationalTime& time, PlayheadReveal reveal)
{
    if (reveal == PlayheadReveal::none)
        return;
    const auto current = effectiveViewport();
    if (!current)
        return;
    auto moved = *current;
    if (reveal == PlayheadReveal::withMargin)
        moved.reveal(time, kRevealLead);
    else
        moved.revealIfOutside(time, kRevealLead);
    if (!(moved == *current))
        pushViewport(moved);
}

bool MainWindowModel::loopRangePresent() const
{
    const auto displayed = displayedDocument();
    if (!displayed)
        return false;
    const auto state = sessionViewState();
    const auto selection = state ? state->selection : TimelineSelection::none();
    return selection.timeRange(displayed->document()).has_value();
}

std::optional<TimelineTimeSelection> MainWindowModel::selectedClipsSpan() const
{
    const auto displayed = displayedDocument();
    if (!displayed)
        return std::nullopt;
    const auto state = sessionViewState();
    if (state)
        if (const auto* clips = clipSelection(state->selection))
            return timeSpanOfClips(*clips, displayed->document());
    return timeSpanOfClips({}, displayed->document());
}

bool MainWindowModel::needsBoundaryTimer() const
{
    if (loopRangePresent())
        return true;
    if (!loopPlaybackEnabled())
        return false;
    const auto displayed = displayedDocument();
    return displayed && displayed->document().timelineDuration.has_value();
}

void MainWindowModel::stopBoundaryTimer()
{
    // The handle may be running its own tick; drop it after this event.
    if (playbackBoundaryTimer_) {
        playbackBoundaryTimer_->cancel();
        auto retired = std::shared_ptr<MainWindowTimerHandle>(std::move(playbackBoundaryTimer_));
        env_.timers.post([retired] {});
    }
}

void MainWindowModel::startBoundaryTimer()
{
    std::weak_ptr<MainWindowModel*> weak = self_;
    playbackBoundaryTimer_ = env_.timers.repeating(kBoundaryInterval, [weak] {
        if (const auto self = weak.lock(); self && *self)
            (*self)->handlePlaybackBoundary();
    });
}

void MainWindowModel::updatePlaybackBoundaryTimer()
{
    stopBoundaryTimer();
    if (transportClock.state == TransportClock::State::playing && needsBoundaryTimer())
        startBoundaryTimer();
}

void MainWindowModel::handlePlaybackBoundary()
{
    SettleScope scope(*this);
    const RationalTime position = currentPlayheadPosition();
    const auto displayed = displayedDocument();
    const auto state = sessionViewState();
    std::optional<TimelineTimeSelection> region;
    if (state)
        if (const auto* range = std::get_if<TimelineTimeSelection>(&state->selection.value); range && !(range->start == range->end))
            region = *range;
    if (!region)
        if (const auto span = selectedClipsSpan(); span && span->start < span->end)
            region = span;
    if (!region && loopPlaybackEnabled() && displayed)
        if (const auto& duration = displayed->document().timelineDuration; duration && *duration > RationalTime::zero)
            region = TimelineTimeSelection{RationalTime::zero, *duration};

    if (region && position >= region->end) {
        if (!loopPlaybackEnabled()) {
            stopTransport();
            seekToSelectionStart();
            stopBoundaryTimer();
            return;
        }
        engine().seek(region->start);
        engine().play();
        reapplyShuttleRate();
        transportClock = stoppedTransportClock(region->start);
        startTransportClock(transportClock, region->start);
        if (const auto current = effectiveViewport()) {
            auto moved = *current;
            moved.revealIfOutside(region->start, kRevealLead);
            if (!(moved == *current))
                pushViewport(moved);
        }
        return;
    }
    if (!needsBoundaryTimer())
        stopBoundaryTimer();
}

void MainWindowModel::syncVideoStoppedPosition(const RationalTime& position)
{
    env_.video.stoppedPositionBox->set(position.seconds());
}

} // namespace turnvale
