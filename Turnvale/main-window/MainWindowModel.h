#pragma once

// QObject first: moc cannot parse <compare> when it is the first standard header it meets.
#include <QObject>

#include "Turnvale/main-window/AudioOutputNotice.h"
#include "Turnvale/main-window/KeyMonitors.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/main-window/SessionViewState.h"
#include "Turnvale/main-window/TransportMath.h"
#include "Turnvale/opening/HeaderBannerText.h"
#include "Turnvale/opening/UserFacingFailure.h"
#include "Turnvale/playback/TCOverlayConfig.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/timeline-model/TransportClock.h"
#include "Turnvale/timeline-view/TimeFormatters.h"
#include "Turnvale/timeline-view/TimelineSelection.h"
#include "Turnvale/timeline-view/TimelineViewport.h"
#include "Turnvale/transport/TimelineInspector.h"
#include "Turnvale/transport/ZoomSteps.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace turnvale {

class AppSettings;
struct ClipSkipBreakdown;
class MenuCommandState;
class VideoSyncController;

// A running export job or its progress ticker, as the window's teardown sees
// it. Main thread.
class ExportTaskHandle {
public:
    virtual ~ExportTaskHandle() = default;
    virtual void cancel() = 0;
    // `done` runs on the main thread once the task has finished (at once when it has).
    virtual void whenFinished(std::function<void()> done) = 0;
};

// The running export task and its progress ticker. Main thread.
struct ExportTaskHolder {
    std::shared_ptr<ExportTaskHandle> task;
    std::shared_ptr<ExportTaskHandle> ticker;
};

// How a moved playhead is brought into view.
enum class PlayheadReveal { withMargin, ifOutside, none };

// The main window's state and handlers, QtCore only: it binds the open
// session to the timeline, the transport and the notices, and handles every
// command. The widgets draw it and forward events; tests drive it directly.
//
// Value watchers run after the handler that changed their value, once, in the
// window's order (see settle()). Code outside this class that writes a public
// field calls settle() afterwards. Main thread for every member.
//
// The handlers are spread by part: MainWindowOpenFlow.cpp (open dialog, drop,
// outcome), MainWindowNotices.cpp (failures, banners, the audio-output
// toast), MainWindowTransport.cpp (play, seek, shuttle, the display frame);
// this file's own .cpp keeps the watchers, settings, commands and lifecycle.
class MainWindowModel final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        Environment(MainWindowCoordinator& coordinator, VideoSyncController& video, MainWindowTimers& timers,
            AppSettings& settings, MainWindowDialogs& dialogs, MainWindowTermination& termination)
            : coordinator(coordinator),
              video(video),
              timers(timers),
              settings(settings),
              dialogs(dialogs),
              termination(termination)
        {
        }
        MainWindowCoordinator& coordinator;
        VideoSyncController& video;
        MainWindowTimers& timers;
        AppSettings& settings;
        MainWindowDialogs& dialogs;
        MainWindowTermination& termination;
        // Absent: MenuCommandState::shared().
        MenuCommandState* menuState = nullptr;
        // Where posted key commands go; absent: AppCommandBus::shared().
        std::function<void(const AppCommand&)> postCommand;
        // Folder the open dialog starts in, and where a chosen file's folder is
        // kept; absent: the remembered "aaf" folder in `settings`.
        std::function<std::optional<std::filesystem::path>()> rememberedAAFFolder;
        std::function<void(const std::filesystem::path&)> rememberAAFFolder;
        // Drops the window's track-reorder undo actions (the window's undo
        // stack, a QUndoStack of the widgets layer); run on every new session.
        std::function<void()> clearReorderUndo;
        // Whether a path is a movie by its content type; absent: the shared MIME database.
        std::function<std::optional<bool>(const std::filesystem::path&)> isMovieByContentType;
    };

    // Handlers built in the other files of the main window (zoom, selection,
    // canvas, export, reference video). An absent handler is not called.
    struct Handlers {
        std::function<void(int)> zoomToPreset;
        std::function<void(double factor)> zoomTimeline;
        std::function<void(const std::string& sizeName)> setVideoSize;
        std::function<void()> importReferenceVideo;
        std::function<void(const std::filesystem::path&)> spotReferenceVideo; // a dropped video
        std::function<void()> markIn;
        std::function<void()> markOut;
        std::function<void()> selectAllTracks;
        std::function<void(bool solo)> toggleMonitorOfSelectedTracks;
        std::function<void()> beginExportSelected;
        std::function<void()> resetTrackOrder;
        // shouldFollowPlayhead turned false.
        std::function<void()> commitFollowViewport;
        // The preparing phase changed (true: an open is in progress); drives
        // the preparing overlay's reveal and hide timing.
        std::function<void(bool isPreparing)> preparingPhaseChanged;
    };

    explicit MainWindowModel(Environment environment, QObject* parent = nullptr);
    ~MainWindowModel() override;
    MainWindowModel(const MainWindowModel&) = delete;
    MainWindowModel& operator=(const MainWindowModel&) = delete;

    Handlers& handlers() { return handlers_; }
    MainWindowCoordinator& coordinator() { return env_.coordinator; }
    MainWindowEngine& engine() { return env_.coordinator.engine(); }
    VideoSyncController& videoController() { return env_.video; }
    MainWindowTimers& timers() { return env_.timers; }
    AppSettings& settings() { return env_.settings; }
    MainWindowDialogs& dialogs() { return env_.dialogs; }
    const DocumentSession* session() const;

    // --- Value watchers
    // Runs the watchers whose values changed since they last ran, in order,
    // until nothing more changes; then emits changed(). Re-entrant calls from
    // inside a handler are deferred to the outermost one.
    void settle();

    // --- Session view state
    std::optional<SessionViewState> sessionViewState() const;
    // The stored state, made from a fresh one first so that later writes and
    // its boxes persist; written in place (null without a session).
    SessionViewState* editableSessionViewState();
    // The state read in place: the stored one, else a fresh one made into
    // `fresh` (which selects nothing, so it is cheap to make).
    const SessionViewState* viewStateInPlace(std::optional<SessionViewState>& fresh) const;
    std::optional<TimelineViewport> sessionViewport(const Uuid& sessionID) const;
    void setSessionViewport(const std::optional<TimelineViewport>& viewport);
    void setSelection(const TimelineSelection& selection);
    void setSelectionAnchor(const std::optional<SelectionAnchor>& anchor);
    void setFollowSuppressedThisPlaySpan(bool value);
    // Writes the user's track order of the open session (absent: document order).
    void setSessionTrackOrder(const std::optional<TimelineTrackOrder>& order);
    std::shared_ptr<FollowViewportBox> followViewportBox() const;
    std::shared_ptr<SettlingViewportBox> settlingViewportBox() const;
    std::optional<std::vector<std::int64_t>> storedTrackOrder(const DocumentSession* session) const;
    // The open session's stored view state, read in place (its selection may
    // hold every clip of a big turnover); null when the state is a fresh one.
    const SessionViewState* storedViewStateOfOpenSession() const;
    // Bumped by every write of the stored selection.
    std::uint64_t selectionSerial() const { return selectionSerial_; }
    bool canExportSelection() const;
    bool hasSelectedClips() const;

    // --- Displayed document and derived values
    std::optional<DisplayedDocument::Resolved> displayedDocument() const;
    SessionDerivedValues::Values sessionDerivedValues() const;
    bool hasRenderedEffects() const;
    std::optional<std::string> sessionSourcePath() const;
    std::optional<std::int64_t> sessionSampleRate() const;
    std::optional<std::map<std::string, std::int64_t>> sessionSkippedClipReasons() const;
    std::shared_ptr<EssenceCache> sessionEssenceCache() const;
    std::int64_t displaySampleRate() const;

    // --- Persisted settings (QSettings)
    bool loopPlaybackEnabled() const;
    void setLoopPlaybackEnabled(bool value);
    bool centerPlayheadDuringPlayback() const;
    void setCenterPlayheadDuringPlayback(bool value);
    bool showAutomationLanes() const;
    bool snapToClipBoundary() const;
    bool showClipGainInfo() const;
    bool waveformsFollowClipGain() const;
    bool playRenderedEffects() const;
    void setPlayRenderedEffects(bool value);
    bool showInspector() const;
    void setShowInspector(bool value);

    // --- Commands, key monitors, window lifecycle
    void handleAppCommand(const AppCommand& command);
    bool waveformZoomIn();
    bool waveformZoomOut();
    void setZoomStackTargetsWaveform(bool value);
    void windowShown();
    // How the window left the screen. Only a close takes the document with
    // it, 0.3 s later unless the window is back first; a window the window
    // manager hid (minimised, on another desktop) keeps it, playing.
    enum class WindowHide { closed, byWindowManager };
    void windowHidden(WindowHide hide);
    // The application's key filter hands key presses and releases here, once
    // each; consumed keys are not delivered further.
    KeyMonitorResult handleKeyEvent(const KeyEventInfo& event, const KeyContext& context);
    // Modifier changes, key-window changes and application deactivation.
    void evaluateZoomModifier(Qt::KeyboardModifiers modifiers, const KeyContext& context);
    ShuttleKeyMonitor& shuttleKeyMonitor() { return shuttleKeyMonitor_; }
    ZoomKeyMonitor& zoomKeyMonitor() { return zoomKeyMonitor_; }
    ZoomModifierMonitor& zoomModifierMonitor() { return zoomModifierMonitor_; }
    ExportTaskHolder& exportRunner() { return exportRunner_; }
    // Cancels and awaits a running export, closes the video and the document;
    // `done` runs when finished (main thread).
    void shutdownForTermination(std::function<void()> done);
    bool isWindowTeardownPending() const { return windowTeardown_.isPending(); }
    const std::optional<Uuid>& shutdownToken() const { return shutdownToken_; }

    // --- Open flow and notices
    void requestOpenDialog();
    void runOpenDialog();
    bool openDocument(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant);
    // `stopAccess` gives a dropped file's access back; the kept file's grant
    // holds it for as long as its session lives.
    bool handleDrop(const std::vector<std::filesystem::path>& urls,
                    const std::function<void(const std::filesystem::path&)>& stopAccess = {});
    void handleSessionChange(const DocumentSession& session);
    void handleSessionEnd();
    void handleOpenOutcome(const OpenOutcome& outcome);
    void handleRenderedEffectsChange(bool newValue);
    void cancelPreparingOpen();
    void presentDocumentFailure(const std::string& title, const std::string& message,
                                const std::optional<std::string>& suggestion);
    void presentOpenedNotice(const DocumentSession& session, const std::optional<ClipSkipBreakdown>& breakdown,
                             std::int64_t activeTrackCount);
    std::optional<UserFacingFailure> unreadableClipsFailure(const DocumentSession& session, bool restOpenedNormally) const;
    std::optional<HeaderBannerText> mixedRateNotice() const;
    std::optional<HeaderBannerText> mixedEssenceRatesBanner() const;
    std::optional<HeaderBannerText> partialLoadNotice() const;
    bool isEssenceStaged(std::int64_t essenceIndex, const DocumentSession& session) const;
    bool isSourceStaged(const std::string& mobID, const DocumentSession& session) const;
    std::optional<InspectorMediaStatus> inspectorMediaStatus(std::int64_t essenceIndex) const;
    void handleAudioOutputChange(const MainWindowEngine::OutputChange& change);
    void dismissDocumentFailure();
    void dismissDocumentNotice();

    // --- Audio-output toast
    void presentAudioOutputNotice(const AudioOutputNotice& notice);
    // The output did not start: the toast says whether it is still coming up
    // or there is none, as the engine's output is now.
    void presentOutputNotStartedNotice();
    // The toast's dismiss button and its 6 s timer.
    void dismissAudioOutputNotice();

    // --- Transport
    RationalTime currentPlayheadPosition() const;
    // `followsStoppedAudio`: isFollowingStoppedAudio() of the model.
    static RationalTime canvasPlayhead(
        bool documentPresent, MainWindowEngine& engine, const TransportClock& clock, bool followsStoppedAudio);
    bool isTransportActive() const;
    // Stopped, while the audio already on its way when the transport stopped
    // is still being heard: the playhead, the counters and the picture follow
    // the engine until it has been, and the clock then parks where it ended.
    bool isFollowingStoppedAudio() const;
    bool shouldFollowPlayhead() const;
    double frameDurationSeconds() const;
    void togglePlayback();
    RationalTime pausePlayback();
    void stopAudioPlayback();
    void stopTransport();
    void returnToStart();
    void rewind(double seconds);
    void fastForward(double seconds);
    void goToEnd();
    void stepFrame(int direction);
    void shuttle(double direction);
    void shuttleSlow(double direction);
    void stopShuttle();
    void applyShuttleRate(double rate);
    void reapplyShuttleRate();
    void seekEngine(const RationalTime& time);
    void moveTransport(const RationalTime& time, PlayheadReveal reveal);
    void seekTimeline(const RationalTime& time, PlayheadReveal reveal);
    void seekToSelectionStart();
    void beginPlayheadDrag(const RationalTime& time);
    void dragPlayhead(const RationalTime& time);
    void endPlayheadDrag(const RationalTime& time);
    void seekAfterDrag(const RationalTime& time);
    std::optional<TimelineViewport> effectiveViewport() const;
    void pushViewport(const TimelineViewport& viewport);
    void revealPlayhead(const RationalTime& time, PlayheadReveal reveal);
    // Works the play region out again and tells the engine its end.
    void updatePlayRegion();
    // Loops or stops once the play region's end is crossed.
    void handlePlaybackBoundary();
    // The selected clips' span, worked out once per selection and document:
    // the display frame reads it for the counters.
    std::optional<TimelineTimeSelection> selectedClipsSpan() const;
    // Playing in a play region: each display frame checks its end.
    bool checksPlayRegionEnd() const;
    void syncVideoStoppedPosition(const RationalTime& position);

    // --- View state (public: the widgets and the other handlers read and
    // write it; call settle() after writing)
    std::optional<SessionViewState> storedSessionView;
    std::int64_t viewportPushSerial = 0;
    std::optional<AudioOutputNotice> audioOutputNotice;
    std::int64_t lastActiveTrackCount = 0;
    std::optional<UserFacingFailure> documentFailure;
    std::optional<UserFacingFailure> documentNotice;
    std::optional<std::filesystem::path> attemptedOpenURL;

    TransportClock transportClock;
    double shuttleRate = 0;
    static constexpr std::array<double, 3> shuttleLadder{1, 2, 4};
    SubCounterMode subCounterMode = SubCounterMode::hoursMinutesSeconds;
    bool isDraggingTimelinePlayhead = false;
    bool wasPlayingAtDragStart = false;
    TrackHeightZoom trackHeightZoom;
    WaveformZoom waveformZoom;
    bool zoomStackTargetsWaveform = false;
    std::optional<TimelineTimeSelection> timelineTimeSelectionPreview;

    std::optional<double> inspectorDragStartWidth;
    std::optional<double> liveInspectorWidth;

    std::optional<VideoLoadedState> loadedVideo;
    bool videoHidden = false;
    bool confirmRemoveVideo = false;
    TCOverlayConfig tcOverlayConfig;

    static constexpr std::size_t maximumStatusTextCharacterCount = 6000;
    // The playhead overlay's "cancel playback animation", registered by the
    // canvas (the armer); absent while no canvas is shown.
    std::function<void(const std::string& reason)> cancelPlayheadAnimation;

signals:
    // Something the widgets show may have changed.
    void changed();

private:
    struct WatchedValues {
        bool initialised = false;
        TimelineSelection selection;
        // The stored state and its selection serial when `selection` was last read.
        std::optional<std::pair<Uuid, std::uint64_t>> selectionKey;
        bool canExportSelection = false;
        bool hasSelectedClips = false;
        bool loopPlaybackEnabled = false;
        bool shouldFollowPlayhead = false;
        TransportClock::State clockState = TransportClock::State::stopped;
        PreparingPlaybackState::Phase phase = PreparingPlaybackState::Phase::idle;
        std::optional<Uuid> sessionID;
        std::int64_t outcomeSerial = 0;
        bool playRenderedEffects = true;
        RationalTime playhead;
    };
    class SettleScope;

    WatchedValues currentWatchedValues() const;
    void runWatchers();
    bool engineRunning() const;
    bool isPreparing() const;
    void resetTransportClock();
    // After a stop: follows the engine while its stopped audio is heard.
    void followStoppedAudio();
    // Silences the engine at once and ends following it.
    void silenceEngine();
    // The window's display frame (the reading stage of the shared frame
    // ticker) runs while the engine sounds or a play region's end is checked:
    // it moves the heard position on, then checks the end against it.
    bool frameNeeded() const;
    void updateDisplayFrame();
    void displayFrame();
    void scheduleWindowTeardown();
    void tearDownDocument(std::shared_ptr<ExportTaskHandle> exportTask, std::optional<Uuid> token);
    MenuCommandState& menuState() const;
    void postCommand(const AppCommand& command);
    // The region [start, end) that bounds the play, and whether it loops.
    struct PlayRegion {
        TimelineTimeSelection range;
        bool loops = false;
    };
    std::optional<PlayRegion> currentPlayRegion() const;
    bool playRegionCrossed() const;
    std::optional<ClipSkipBreakdown> breakdownFor(const DocumentSession& session) const;
    std::optional<HeaderBannerText> damagedTimecodeNotice(const DocumentSession& session) const;

    Environment env_;
    Handlers handlers_;
    mutable DisplayedDocument displayed_;
    mutable SessionDerivedValues sessionDerived_;
    ExportTaskHolder exportRunner_;
    WindowTimersDelayScheduler teardownDelays_;
    PendingWindowTeardown windowTeardown_;
    std::optional<Uuid> shutdownToken_;
    ShuttleKeyMonitor shuttleKeyMonitor_;
    ZoomKeyMonitor zoomKeyMonitor_;
    ZoomModifierMonitor zoomModifierMonitor_;
    // Worked out when the selection, the loop switch, the document or the
    // transport changes, so that the frame only compares a position.
    std::optional<PlayRegion> playRegion_;
    // Counts the writes of the selection (and of the whole stored state), so
    // that its span is not worked out again for a selection already seen.
    std::uint64_t selectionSerial_ = 0;
    struct SelectionSpan {
        std::uint64_t selectionSerial = 0;
        std::size_t clipCount = 0;
        std::weak_ptr<const TimelineDocument> document;
        std::optional<TimelineTimeSelection> span;
    };
    mutable std::optional<SelectionSpan> selectionSpan_;
    std::unique_ptr<MainWindowTimerHandle> toastDismissal_;
    // After a stop, whether the window still follows the engine's heard
    // position (the audio already on its way) or shows its stopped clock.
    enum class StoppedAudio { settled, following };
    StoppedAudio stoppedAudio_ = StoppedAudio::settled;
    // Present while the display frame runs (see displayFrame).
    std::unique_ptr<MainWindowTimerHandle> displayFrame_;
    WatchedValues watched_;
    int settleDepth_ = 0;
    bool settling_ = false;
    bool menuStatePublished_ = false;
    // Lets deferred work find out whether the model still exists.
    std::shared_ptr<MainWindowModel*> self_;
};

} // namespace turnvale
