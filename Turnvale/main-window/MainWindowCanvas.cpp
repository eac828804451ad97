/*
 * Builds the state the timeline canvas draws from and wires the canvas's callbacks back to the
 * handlers. timelineCanvas gathers the document, view state, transport, zoom and options from the
 * model into one value, and bindCanvasCallbacks routes gestures to the canvas, video and selection
 * handlers or straight to the model. A cached clip selection lets repeated builds pass the same
 * set along. Callbacks hold only a weak pointer, so they do nothing or return defaults once the
 * handlers are gone.
 */
#include "Turnvale/main-window/MainWindowHandlers.h"

#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"

#include <utility>
#include <variant>

namespace turnvale {

// --- Canvas

TimelineCanvasState MainWindowHandlers::timelineCanvas(const RationalTime& playhead)
{
    TimelineCanvasState canvas;
    const auto displayed = model_.displayedDocument();
    // Declared out here because the pointer returned by viewStateInPlace may refer to it, so it
    // has to live as long as state and selection are used.
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = model_.viewStateInPlace(fresh);
    // Static, so that the empty selection is built once and selection can refer to it whenever
    // there is no state.
    static const TimelineSelection nothing = TimelineSelection::none();
    const TimelineSelection& selection = state ? state->selection : nothing;
    if (displayed) {
        canvas.document = displayed->documentPointer;
        canvas.lookupIndex = displayed->lookupIndexPointer;
        canvas.displayIdentity = displayed->identity;
    }
    canvas.viewport = state ? state->viewport : std::nullopt;
    canvas.viewportPushSerial = model_.viewportPushSerial;
    canvas.playhead = playhead;
    canvas.playbackStartTiming = model_.transportClock.playbackStartTiming;
    // Playing alone isn't enough: while playback is being prepared the phase is not idle, which
    // holds the animation back. Following stopped audio counts as animating whatever the transport
    // state says.
    canvas.isPlaybackAnimating = (model_.transportClock.state == TransportClock::State::playing
                                     && model_.coordinator().preparingPhase() == PreparingPlaybackState::Phase::idle)
        || model_.isFollowingStoppedAudio();
    canvas.followsPlayheadWhilePlaying = model_.shouldFollowPlayhead();
    // Read again only when the stored selection was written: a fresh state
    // selects nothing.
    const SessionViewState* stored = model_.storedViewStateOfOpenSession();
    // The key changes with the session as well as with the serial. After a build at serial 4,
    // another at 4 keeps the set, while serial 5 or another session rebuilds it; with no stored
    // state the key is empty.
    const std::optional<std::pair<Uuid, std::uint64_t>> selectionKey =
        stored ? std::optional(std::pair{stored->sessionID, model_.selectionSerial()}) : std::nullopt;
    // The null test covers the first build, where an empty key could already equal the kept one
    // and leave the canvas without a set.
    if (!canvasSelection_ || !(canvasSelectionKey_ == selectionKey)) {
        canvasSelectionKey_ = selectionKey;
        // A new set is allocated rather than the old one changed, so a canvas state handed out
        // earlier keeps the clips it was built with.
        canvasSelection_ = std::make_shared<const ClipSelectionSet>(SelectionRules::clipsOf(selection));
    }
    canvas.selectedClips = canvasSelection_;
    canvas.trackMonitorStates = model_.coordinator().monitorStates();
    canvas.sessionSampleRateHz = model_.sessionSampleRate().value_or(0);
    if (DocumentOpenCoordinator* real = model_.coordinator().realCoordinator())
        canvas.waveformCompletedEssenceCount = real->waveforms().completedEssenceCount();
    canvas.trackHeightScale = canvasTrackHeightScale(model_.trackHeightZoom.index);
    canvas.waveformAmplitudeScale = canvasWaveformAmplitudeScale(model_.waveformZoom.index);
    if (model_.loadedVideo)
        canvas.videoLane = model_.loadedVideo->lane;
    canvas.videoHidden = model_.videoHidden;
    canvas.videoSelected = std::holds_alternative<VideoInspectorInfo>(selection.value);
    canvas.tcOverlayConfig = model_.tcOverlayConfig;
    canvas.showAutomationLanes = model_.showAutomationLanes();
    canvas.snapToClipBoundary = model_.snapToClipBoundary();
    canvas.showClipGainInfo = model_.showClipGainInfo();
    canvas.playRenderedEffects = model_.playRenderedEffects();
    canvas.waveformsFollowClipGain = model_.waveformsFollowClipGain();
    // The selection is a variant, so at most one of the time range, marker, breakpoint and video
    // selection is set in a build.
    if (const auto* range = std::get_if<TimelineTimeSelection>(&selection.value))
        canvas.timeSelection = *range;
    if (const auto* marker = std::get_if<SelectedMarker>(&selection.value))
        canvas.selectedMarkerID = marker->id;
    if (const auto* breakpoint = std::get_if<TimelineBreakpointSelection>(&selection.value))
        canvas.selectedBreakpoint = *breakpoint;
    return canvas;
}

void MainWindowHandlers::bindCanvasCallbacks()
{
    // The canvas may keep a copy past these handlers: every callback checks
    // that they are still there.
    std::weak_ptr<MainWindowHandlers*> weak = self_;
    // Wraps an action into a callback that forwards its arguments after the handlers. The weak
    // pointer leads to a cell holding the handlers' address, hence the double dereference. The
    // wrapper returns nothing, so callbacks with a result are written out below.
    const auto bound = [weak](auto action) {
        return [weak, action](auto&&... args) {
            if (const auto self = weak.lock())
                action(**self, std::forward<decltype(args)>(args)...);
        };
    };
    TimelineCanvasCallbacks& c = canvasCallbacks_;

    // The four providers answer with a value, so each needs its own fallback for when the handlers
    // are gone: no meters, time zero, rate 1.0 and epoch 0.
    c.meterDrain = [weak]() -> std::vector<float> {
        const auto self = weak.lock();
        return self ? (*self)->canvas_.drainTrackMeters() : std::vector<float>{};
    };
    c.playheadProvider = [weak]() -> RationalTime {
        const auto self = weak.lock();
        if (!self)
            return RationalTime::zero;
        MainWindowModel& model = (*self)->model_;
        // Computed from the model at call time, so the canvas can ask for the playhead between two
        // builds of its state.
        return MainWindowModel::canvasPlayhead(
            model.session() != nullptr, model.engine(), model.transportClock, model.isFollowingStoppedAudio());
    };
    c.playbackRateProvider = [weak]() -> double {
        const auto self = weak.lock();
        return self ? (*self)->canvas_.playbackRate() : 1.0;
    };
    c.transportEpochProvider = [weak]() -> std::uint64_t {
        const auto self = weak.lock();
        return self ? (*self)->canvas_.transportEpoch() : 0;
    };

    c.onViewportApplied =
        bound([](MainWindowHandlers& h, const TimelineViewport& v) { h.canvas_.applyCanvasViewport(v); });
    c.onFollowViewport = bound([](MainWindowHandlers& h, const TimelineViewport& v, const RationalTime& p) {
        h.canvas_.followCanvasViewport(v, p);
    });
    c.onViewportChange =
        bound([](MainWindowHandlers& h, const TimelineViewport& v) { h.canvas_.handleCanvasViewportChange(v); });
    c.onReorderTracks = bound([](MainWindowHandlers& h, const std::set<std::int64_t>& ids, std::int64_t destination) {
        h.canvas_.reorderTracks(ids, destination);
    });
    c.onVideoRespot = bound([](MainWindowHandlers& h) { h.video_.respotReferenceVideo(); });
    c.onRemoveVideo = bound([](MainWindowHandlers& h) { h.video_.requestRemoveVideo(); });
    c.onToggleVideoHidden = bound([](MainWindowHandlers& h) { h.video_.toggleVideoHidden(); });
    c.onSelectVideo = bound([](MainWindowHandlers& h) { h.video_.selectVideoLane(); });
    c.onTCOverlayChange =
        bound([](MainWindowHandlers& h, const TCOverlayConfig& config) { h.video_.applyTCOverlayConfig(config); });
    c.onSeek = bound(
        [](MainWindowHandlers& h, const RationalTime& t) { h.model_.seekTimeline(t, PlayheadReveal::ifOutside); });
    c.onMarkerSelect = bound(
        [](MainWindowHandlers& h, const std::optional<TimelineMarker>& marker) { h.selection_.selectMarker(marker); });
    c.onBreakpointSelect =
        bound([](MainWindowHandlers& h, const TimelineBreakpointSelection& b) { h.selection_.selectBreakpoint(b); });
    c.onPlayheadDragStart = bound([](MainWindowHandlers& h, const RationalTime& t) { h.model_.beginPlayheadDrag(t); });
    c.onPlayheadDrag = bound([](MainWindowHandlers& h, const RationalTime& t) { h.model_.dragPlayhead(t); });
    c.onPlayheadDragEnd = bound([](MainWindowHandlers& h, const RationalTime& t) { h.model_.endPlayheadDrag(t); });
    c.onClipSelection = bound([](MainWindowHandlers& h, const std::optional<TimelineClipSelection>& clip,
                                  ClipSelectionIntent intent) { h.selection_.selectClip(clip, intent); });
    c.onTrackHeaderSelection = bound([](MainWindowHandlers& h, std::int64_t trackID, ClipSelectionIntent intent) {
        h.selection_.selectTrackHeader(trackID, intent);
    });
    c.onSelectAll = bound([](MainWindowHandlers& h) { h.selection_.selectAllFromCanvas(); });
    c.onMarqueeSelection =
        bound([](MainWindowHandlers& h, const ClipSelectionSet& clips) { h.selection_.updateMarqueeSelection(clips); });
    // The commit carries no clips: the selection arrives through onMarqueeSelection, which has to
    // have run before this seek.
    c.onMarqueeCommit = bound([](MainWindowHandlers& h) { h.model_.seekToSelectionStart(); });
    c.onTimeSelectionChange = bound([](MainWindowHandlers& h, const std::optional<TimelineTimeSelection>& range) {
        h.selection_.setTimeSelection(range);
    });
    c.onTimeSelectionPreview = bound([](MainWindowHandlers& h, const std::optional<TimelineTimeSelection>& range) {
        h.selection_.previewTimeSelection(range);
    });
    c.onRulerClickResetSelection = bound([](MainWindowHandlers& h) { h.selection_.resetSelectionFromRuler(); });
    c.onToggleMute = bound([](MainWindowHandlers& h, std::int64_t trackID) { h.selection_.toggleTrackMute(trackID); });
    c.onToggleSolo = bound([](MainWindowHandlers& h, std::int64_t trackID) { h.selection_.toggleTrackSolo(trackID); });
    // Goes through the app command path, unlike its neighbours, so it is handled like a
    // clearTimeSelection command from elsewhere.
    c.onClearTimeSelection = bound([](MainWindowHandlers& h) {
        h.model_.handleAppCommand(AppCommand::plain(AppCommand::Kind::clearTimeSelection));
    });
}

} // namespace turnvale
