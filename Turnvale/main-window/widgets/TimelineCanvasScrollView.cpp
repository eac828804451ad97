/*
 * Shows a canvas in a scroll area, with ruler, markers and playhead floating over its viewport and
 * meters inside the canvas. A configure call pushes a whole state value down, mostly comparing
 * first so that unchanged parts are left alone, and the bound callbacks carry edits back up.
 * Sideways movement changes the TimelineViewport and not a scroll bar: a wheel event is
 * classified, turned into a new viewport, applied to canvas and overlays at once and then
 * reported. Vertical scrolling stays with QScrollArea.
 */
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"

#include "Turnvale/main-window/widgets/TCOverlayPrefsPopover.h"

#include "Turnvale/timeline-view/CanvasScrollMath.h"
#include "Turnvale/timeline-view/OverlayPassThrough.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "Turnvale/timeline-view/TimelineMarkerOverlayView.h"
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"
#include "Turnvale/timeline-view/TimelineRulerOverlayView.h"
#include "Turnvale/timeline-view/TimelineTrackMeterView.h"

#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace turnvale {

namespace {

constexpr double kRulerHeight = 23;
// A plain wheel notch reports 120; the zoom math counts notches, the pan
// math points.
constexpr double kAngleUnitsPerNotch = 120;
// Applied only to the pan of a wheel without pixel deltas: one notch moves 40 points.
constexpr double kPanPointsPerNotch = 40;

// Lightness runs from 0 to 255, so the lower half counts as dark.
bool darkPalette(const QWidget& widget) { return widget.palette().color(QPalette::Window).lightness() < 128; }

} // namespace

// Sorts one wheel event into zoom, pan, swallowed or not handled. `gestureZoomed` is the caller's
// memory from one event to the next: it is set by a zoom that belongs to a gesture, so that the
// momentum after it is swallowed and does not turn into a scroll.
CanvasScrollDecision decideCanvasScroll(const CanvasScrollInput& in, bool& gestureZoomed)
{
    using Kind = CanvasScrollDecision::Kind;
    bool toPan = false;
    if (in.alt) {
        if (in.momentum) {
            // Read before it is cleared, as the last momentum event still belongs to the zoom and
            // must be swallowed too.
            const bool wasZoomed = gestureZoomed;
            if (in.momentumEnding)
                gestureZoomed = false;
            // Momentum with Alt alone is swallowed even when no zoom came before, so pressing Alt
            // while a scroll runs out does not start zooming.
            if (wasZoomed || !(in.meta || in.ctrl))
                return {Kind::swallowed, 0};
            toPan = true;
        } else {
            if (in.starting)
                gestureZoomed = false;
            if (in.meta || in.ctrl) {
                toPan = true;
            } else {
                // A plain wheel has no phase and no momentum to follow, so it leaves no mark.
                if (in.hasPhase)
                    gestureZoomed = true;
                // The larger axis counts, and a tie goes to the vertical one, so zoom also works
                // where an Alt wheel is reported as horizontal. Deltas of (0, 1) give 1, and (-2,
                // 1) give -2.
                double delta = std::fabs(in.deltaX) <= std::fabs(in.deltaY) ? in.deltaY : in.deltaX;
                // Undoes inverted scrolling, so the zoom direction does not depend on that system
                // setting.
                if (in.inverted)
                    delta = -delta;
                return {Kind::zoom, delta};
            }
        }
    }
    // The same bookkeeping for events without Alt: when Alt is let go after a zoom, the momentum
    // still running is swallowed up to and including its last event. A new gesture clears the
    // mark.
    if (!toPan) {
        if (in.momentum && in.momentumEnding) {
            const bool wasZoomed = gestureZoomed;
            gestureZoomed = false;
            if (wasZoomed)
                return {Kind::swallowed, 0};
        } else if (in.momentum && gestureZoomed) {
            return {Kind::swallowed, 0};
        } else if (in.starting) {
            gestureZoomed = false;
        }
    }
    // Deltas up to 0.01 count as no movement. With Shift, (0, 3) pans by 3; without it, (5, 2)
    // pans by 5 and (2, 5) is not handled, which leaves it to vertical scrolling. Alt with Ctrl or
    // Meta gets no pan of its own but goes through these same tests.
    if (in.shift && std::fabs(in.deltaY) > 0.01)
        return {Kind::pan, in.deltaY};
    if (std::fabs(in.deltaY) < std::fabs(in.deltaX) && std::fabs(in.deltaX) > 0.01)
        return {Kind::pan, in.deltaX};
    return {Kind::notHandled, 0};
}

TimelineCanvasScrollView::TimelineCanvasScrollView(QWidget* parent) : QScrollArea(parent)
{
    // There is no bar for the horizontal, as the canvas is always as wide as the viewport and time
    // moves inside it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    // sizeCanvasToFit() sets the canvas size; QScrollArea must not resize it as well.
    setWidgetResizable(false);
    canvas_ = new TimelineCanvasView;
    setWidget(canvas_);
    // The meters are not in a layout, so eventFilter() has to see the canvas's resizes to keep
    // them at its size.
    canvas_->installEventFilter(this);
    canvas_->onContentHeightChanged = [this] { sizeCanvasToFit(); };
    canvas_->onShowOverlaySettings = [this](const QRectF& button) { showOverlayPrefs(button); };

    // The meters sit over the canvas's header column and scroll with it.
    meters_ = new TimelineTrackMeterView(canvas_);
    meters_->setGeometry(canvas_->rect());

    // Floating above the scrolled canvas, later ones above earlier ones.
    ruler_ = new TimelineRulerOverlayView(viewport());
    markers_ = new TimelineMarkerOverlayView(viewport());
    playhead_ = new TimelinePlayheadOverlayView(viewport());
    const bool dark = darkPalette(*this);
    for (TimelineOverlayView* overlay : overlays()) {
        overlay->raise();
        overlay->setDarkAppearance(dark);
    }
    meters_->setDarkAppearance(dark);
    canvas_->setDarkAppearance(dark);
    // The overlays take the mouse only in their own bands; the rest is the canvas's.
    std::vector<OverlayPassThrough::Layer> layers;
    // Topmost first, the reverse of the stacking order. Only the markers give a second test, which
    // holds where they have a tooltip. The ruler has no layer here.
    layers.push_back({playhead_, [overlay = playhead_](const QPointF& at) { return overlay->acceptsPoint(at); }, {}});
    layers.push_back({markers_, [overlay = markers_](const QPointF& at) { return overlay->acceptsPoint(at); },
        [overlay = markers_](const QPointF& at) { return !overlay->tooltipText(at).empty(); }});
    new OverlayPassThrough(canvas_, std::move(layers), this);
    // A follow scroll moves the shown window at once and then tells the window.
    playhead_->liveScrollSink = [this](const TimelineViewport& viewport, const RationalTime& time) {
        applyViewport(viewport);
        if (onFollowViewport_)
            onFollowViewport_(viewport, time);
    };
    layoutOverlays();
}

TimelineCanvasScrollView::~TimelineCanvasScrollView()
{
    // The callback given to the armer in configure() holds the bare playhead_ pointer, which dies
    // with this view, so it is detached first.
    if (armer_)
        armer_->detach();
}

// The frames are in viewport coordinates, which is why the overlays stay in place while the canvas
// scrolls beneath them.
void TimelineCanvasScrollView::layoutOverlays()
{
    const QRect frame = viewport()->rect();
    const QRect rulerFrame(frame.x(), frame.y(), frame.width(), static_cast<int>(kRulerHeight));
    if (ruler_->geometry() != rulerFrame)
        ruler_->setGeometry(rulerFrame);
    if (markers_->geometry() != frame)
        markers_->setGeometry(frame);
    if (playhead_->geometry() != frame)
        playhead_->setGeometry(frame);
}

// Makes the canvas as wide as the viewport and at least as high. In a viewport of 800 by 600,
// content 950.2 high gives 800 by 951, rounded up so that the last row is not cut, and content 300
// high gives 800 by 600.
void TimelineCanvasScrollView::sizeCanvasToFit()
{
    const double width = std::max(static_cast<double>(viewport()->width()), 1.0);
    const double height = std::max(static_cast<double>(viewport()->height()), canvas_->contentHeight(width));
    const QRect frame(0, 0, static_cast<int>(std::lround(width)), static_cast<int>(std::ceil(height)));
    // Also ends the round when the canvas reports a new height in answer to a resize that already
    // fits.
    if (canvas_->size() != frame.size())
        canvas_->resize(frame.size());
}

void TimelineCanvasScrollView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    sizeCanvasToFit();
    layoutOverlays();
}

bool TimelineCanvasScrollView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == canvas_ && event->type() == QEvent::Resize)
        meters_->setGeometry(canvas_->rect());
    // QScrollArea watches its widget's resizes itself to adjust the scroll bars, so the event must
    // reach the base class too.
    return QScrollArea::eventFilter(watched, event);
}

void TimelineCanvasScrollView::setCanvasViewport(const std::optional<TimelineViewport>& viewport)
{
    const std::optional<TimelineViewport>& current = canvas_->inputs().viewport;
    if (current == viewport)
        return;
    // True only when both viewports exist and cover the same full range; a first viewport, a
    // removed one or another range takes the full path.
    const bool onlyWindowMoved = current && viewport && current->fullRange == viewport->fullRange;
    if (!onlyWindowMoved) {
        canvas_->setViewport(viewport);
        return;
    }
    // Only the visible window moved: the header column and its meters stay,
    // and what is drawn right of it moves along.
    const TimelineViewport from = *current;
    // Written straight to the renderer's inputs, past setViewport(). The old window is copied into
    // `from` beforehand because windowMoved() needs it and this line replaces it.
    canvas_->renderer().inputs.viewport = viewport;
    canvas_->windowMoved(from);
}

// From bottom to top: the constructor raises them in this order, so the playhead ends above the
// others.
std::array<TimelineOverlayView*, 3> TimelineCanvasScrollView::overlays() const { return {ruler_, markers_, playhead_}; }

// Gives canvas and overlays the same window in one go, so they are not painted for different
// times. It leaves lastPushedViewport_ alone, so the next configure() with an unchanged state does
// not undo the user's scroll or zoom.
void TimelineCanvasScrollView::applyViewport(const TimelineViewport& viewport)
{
    setCanvasViewport(viewport);
    for (TimelineOverlayView* overlay : overlays()) {
        overlay->setViewport(viewport);
        overlay->update();
    }
}

// Replaces the callbacks of this view and its children as a set; an empty member of `callbacks`
// clears the one set before. A seek can come from the markers, the playhead or the canvas, and all
// three get the same callback.
void TimelineCanvasScrollView::bind(const TimelineCanvasCallbacks& callbacks)
{
    // Zoom and pan report to different callbacks, so the receiver can tell them apart.
    onScrollZoom = callbacks.onViewportApplied;
    onScrollPan = callbacks.onViewportChange;
    onFollowViewport_ = callbacks.onFollowViewport;
    onTCOverlayChange_ = callbacks.onTCOverlayChange;

    markers_->onSeek = callbacks.onSeek;
    markers_->onMarkerSelect = callbacks.onMarkerSelect;

    playhead_->playheadProvider = callbacks.playheadProvider;
    playhead_->playbackRateProvider = callbacks.playbackRateProvider;
    playhead_->transportEpochProvider = callbacks.transportEpochProvider;
    playhead_->onPlayheadDragStart = callbacks.onPlayheadDragStart;
    playhead_->onPlayheadDrag = callbacks.onPlayheadDrag;
    playhead_->onPlayheadDragEnd = callbacks.onPlayheadDragEnd;
    playhead_->onTimeSelectionChange = callbacks.onTimeSelectionChange;
    playhead_->onTimeSelectionPreview = callbacks.onTimeSelectionPreview;
    playhead_->onSeek = callbacks.onSeek;
    playhead_->onRulerClickResetSelection = callbacks.onRulerClickResetSelection;

    canvas_->onVideoRespot = callbacks.onVideoRespot;
    canvas_->onRemoveVideo = callbacks.onRemoveVideo;
    canvas_->onToggleVideoHidden = callbacks.onToggleVideoHidden;
    canvas_->onSelectVideo = callbacks.onSelectVideo;
    canvas_->onSeek = callbacks.onSeek;
    canvas_->onClipSelection = callbacks.onClipSelection;
    canvas_->onTrackHeaderSelection = callbacks.onTrackHeaderSelection;
    canvas_->onSelectAll = callbacks.onSelectAll;
    canvas_->onBreakpointSelect = callbacks.onBreakpointSelect;
    canvas_->onMarqueeSelection = callbacks.onMarqueeSelection;
    canvas_->onMarqueeCommit = callbacks.onMarqueeCommit;
    canvas_->onTimeSelectionChange = callbacks.onTimeSelectionChange;
    canvas_->onToggleMute = callbacks.onToggleMute;
    canvas_->onReorderTracks = callbacks.onReorderTracks;
    canvas_->onToggleSolo = callbacks.onToggleSolo;
    canvas_->onClearTimeSelection = callbacks.onClearTimeSelection;

    meters_->setDrain(callbacks.meterDrain);
}

// Brings every child in line with `value`. What changed is worked out at the top against the last
// call, before anything is overwritten, and the canvas is sized only when the document, track
// heights and video lane are in place.
void TimelineCanvasScrollView::configure(const TimelineCanvasState& value)
{
    const DisplayedDocumentChange change =
        DisplayedDocumentIdentity::changeKind(displayIdentity_, value.displayIdentity);
    const bool newSession = change == DisplayedDocumentChange::session;
    const bool newDocument = change != DisplayedDocumentChange::none;

    // The serial lets the owner push a viewport that it has pushed before. After A with serial 4
    // the user zooms to B: A with serial 4 again leaves B alone, while A with serial 5 brings A
    // back.
    const bool push = newSession || !hasPushedViewport_ || lastPushedViewport_ != value.viewport
        || lastViewportPushSerial_ != value.viewportPushSerial;
    if (push) {
        hasPushedViewport_ = true;
        lastPushedViewport_ = value.viewport;
        lastViewportPushSerial_ = value.viewportPushSerial;
    }

    // The displayed document, shared with the session, by the canvas and its
    // overlays: a new one comes with another session or track order.
    std::shared_ptr<const TimelineDocument> document = canvas_->inputs().document;
    std::shared_ptr<const TimelineLookupIndex> lookupIndex = canvas_->inputs().lookupIndex;
    // While the identity stays the same, the canvas's own document is kept, even if `value`
    // carries another pointer.
    if (newDocument) {
        document = value.document;
        lookupIndex = value.lookupIndex;
    }

    for (TimelineOverlayView* overlay : overlays()) {
        if (newDocument)
            overlay->setDocument(document);
        if (push)
            overlay->setViewport(value.viewport);
        overlay->setTrackHeightScale(value.trackHeightScale);
    }
    markers_->setSelectedMarkerID(value.selectedMarkerID);
    if (playhead_->playhead() != value.playhead)
        playhead_->setPlayhead(value.playhead);

    // The old armer lets go before the new one is attached, so at most one of them is attached to
    // this view. Either may be null.
    if (value.playbackArmer != armer_) {
        if (armer_)
            armer_->detach();
        armer_ = value.playbackArmer;
        if (armer_)
            armer_->attach(
                [overlay = playhead_](const std::string& reason) { overlay->cancelPlaybackAnimation(reason); });
    }

    // A pan by hand turns this off in the overlay alone, and here the state's value is set again,
    // so the receiver of onScrollPan must clear it in the state if following is to stay off.
    playhead_->setFollowsPlayheadWhilePlaying(value.followsPlayheadWhilePlaying);
    if (playhead_->playbackStartTiming() != value.playbackStartTiming)
        playhead_->setPlaybackStartTiming(value.playbackStartTiming);
    // Comes after the follow flag and the start timing, so both are in place when an animation
    // starts.
    playhead_->setPlaybackAnimating(value.isPlaybackAnimating);

    // A drag or marquee begun in the old session refers to content that is going away, so it is
    // dropped before the new document goes in.
    if (newSession) {
        canvas_->resetDragMode();
        if (canvas_->marqueeRect()) {
            canvas_->renderer().marqueeRect.reset();
            canvas_->invalidateDrawing();
        }
    }
    if (newDocument) {
        canvas_->setDocument(document, lookupIndex);
        meters_->setDocument(document);
    }
    if (push)
        setCanvasViewport(value.viewport);

    // The tests below compare with the canvas's own inputs, so each one has to come before the
    // setter of the same field.
    const TimelineCanvasInputs& in = canvas_->inputs();
    canvas_->setSelectedClips(value.selectedClips);
    if (in.selectedBreakpoint != value.selectedBreakpoint)
        canvas_->setSelectedBreakpoint(value.selectedBreakpoint);
    canvas_->setTrackMonitorStates(value.trackMonitorStates);
    if (in.waveformStore != value.waveformStore)
        canvas_->setWaveformStore(value.waveformStore);
    canvas_->setSessionSampleRate(value.sessionSampleRateHz);
    canvas_->setTrackHeightScale(value.trackHeightScale);
    meters_->setTrackHeightScale(value.trackHeightScale);
    canvas_->setVideoLane(value.videoLane);
    // The popover flag is handed back as it was: it belongs to this view and is not part of
    // `value`.
    canvas_->setVideoState(value.videoHidden, value.videoSelected, in.overlayPopoverOpen);
    tcOverlayConfig_ = value.tcOverlayConfig;

    const bool lanePresent = value.videoLane.has_value();
    if (lanePresent != videoLanePresent_) {
        videoLanePresent_ = lanePresent;
        playhead_->setVideoLanePresent(lanePresent);
        meters_->setVideoLanePresent(lanePresent);
    }

    const TimelineCanvasDisplaySettings settings {value.showAutomationLanes, value.showClipGainInfo,
        value.playRenderedEffects, value.waveformAmplitudeScale, value.waveformsFollowClipGain};
    const TimelineCanvasDisplaySettings current {in.showAutomationLanes, in.showClipGainInfo, in.playRenderedEffects,
        in.waveformAmplitudeScale, in.waveformsFollowClipGain};
    // Five settings go over in one call, and only if at least one of them differs.
    if (settings != current)
        canvas_->setDisplaySettings(settings);
    if (in.timeSelection != value.timeSelection)
        canvas_->setTimeSelection(value.timeSelection);

    if (snapToClipBoundary_ != value.snapToClipBoundary) {
        snapToClipBoundary_ = value.snapToClipBoundary;
        playhead_->setSnapToClipBoundary(value.snapToClipBoundary);
    }
    // timeSelection_ is what the playhead was last given. The canvas holds its own selection, so
    // the two are tested separately.
    if (timeSelection_ != value.timeSelection) {
        timeSelection_ = value.timeSelection;
        playhead_->setTimeSelection(value.timeSelection);
    }

    // Any change of the count matters, also a lower one after a new start.
    if (value.waveformCompletedEssenceCount != lastObservedWaveformCount_) {
        lastObservedWaveformCount_ = value.waveformCompletedEssenceCount;
        canvas_->waveformsDidChange();
    }

    if (meters_->isAnimating() != value.isPlaybackAnimating)
        meters_->setAnimating(value.isPlaybackAnimating);
    for (TimelineOverlayView* overlay : overlays()) {
        overlay->update();
    }

    sizeCanvasToFit();
    // A new session starts at the top; a reorder of tracks in the same session keeps the scroll
    // position.
    if (newSession) {
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    }
    displayIdentity_ = value.displayIdentity;
}

TCOverlayPrefsPopover* TimelineCanvasScrollView::overlayPrefs() const { return overlayPrefs_.data(); }

// Works as a toggle: with a form already open, it closes that one and opens none.
void TimelineCanvasScrollView::showOverlayPrefs(const QRectF& buttonRect)
{
    if (overlayPrefs_) {
        overlayPrefs_->close();
        return;
    }
    // The form edits a copy and hands every change up at once.
    auto* popover = new TCOverlayPrefsPopover(
        TCOverlayPrefsModel(tcOverlayConfig_,
                            [this](const TCOverlayConfig& config) {
                                // Kept here at once, so a form reopened before the next
                                // configure() starts from the latest edit.
                                tcOverlayConfig_ = config;
                                if (onTCOverlayChange_)
                                    onTCOverlayChange_(config);
                            }),
        this);
    overlayPrefs_ = popover;
    const TimelineCanvasInputs& in = canvas_->inputs();
    canvas_->setVideoState(in.videoHidden, in.videoSelected, true);
    // Clears the open flag however the form goes away. It reads the inputs afresh, as the video
    // may have been hidden or selected while the form was open.
    connect(popover, &QObject::destroyed, this, [this] {
        const TimelineCanvasInputs& now = canvas_->inputs();
        canvas_->setVideoState(now.videoHidden, now.videoSelected, false);
    });
    popover->adjustSize();
    // A popup is placed in screen coordinates, here 4 below the button's lower left corner.
    popover->move(canvas_->mapToGlobal(buttonRect.bottomLeft().toPoint() + QPoint(0, 4)));
    popover->show();
}

// Returns true when the event is used up. That includes a zoom or pan that yields no new viewport,
// so that it does not end up as a vertical scroll.
bool TimelineCanvasScrollView::handleScroll(const CanvasScrollInput& input, bool preciseDeltas, double pointerX)
{
    const CanvasScrollDecision decision = decideCanvasScroll(input, gestureZoomed_);
    switch (decision.kind) {
    case CanvasScrollDecision::Kind::notHandled: return false;
    case CanvasScrollDecision::Kind::swallowed: return true;
    case CanvasScrollDecision::Kind::zoom: {
        // During playback the zoom is given the moving playhead as its anchor; otherwise this
        // stays empty and only the pointer's x is passed.
        std::optional<RationalTime> anchor;
        if (playhead_->isPlaybackAnimating() && playhead_->animatedPosition())
            anchor = *playhead_->animatedPosition();
        const auto viewport = canvasScrollZoom(canvas_->inputs().viewport, canvas_->makeLayout(), preciseDeltas,
                                               anchor, decision.delta, pointerX);
        if (!viewport)
            return true;
        // Shown first and reported second, so the receiver finds the view already at the new
        // window.
        applyViewport(*viewport);
        if (onScrollZoom)
            onScrollZoom(*viewport);
        return true;
    }
    case CanvasScrollDecision::Kind::pan: {
        const auto viewport = canvasScrollPan(canvas_->inputs().viewport, canvas_->makeLayout(), decision.delta);
        if (!viewport)
            return true;
        // Panning by hand ends following without running its observer.
        playhead_->setFollowsPlayheadWhilePlaying(false);
        applyViewport(*viewport);
        if (onScrollPan)
            onScrollPan(*viewport);
        return true;
    }
    }
    return false;
}

bool TimelineCanvasScrollView::handleScrollWheel(QWheelEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Touchpads and other fine devices give pixel deltas; without them the angle has to be used.
    const bool precise = !event->pixelDelta().isNull();
    CanvasScrollInput input;
    input.alt = modifiers & Qt::AltModifier;
    input.shift = modifiers & Qt::ShiftModifier;
    // Qt swaps Meta and Control on macOS. decideCanvasScroll() treats the two alike, so the swap
    // makes no difference.
    input.meta = modifiers & Qt::MetaModifier;
    input.ctrl = modifiers & Qt::ControlModifier;
    const Qt::ScrollPhase phase = event->phase();
    input.hasPhase = phase != Qt::NoScrollPhase;
    input.momentum = phase == Qt::ScrollMomentum;
    // Qt ends a flick's momentum with ScrollEnd; the end of the fingers'
    // part comes before any momentum.
    input.momentumEnding = phase == Qt::ScrollEnd && lastEventWasMomentum_;
    // The closing ScrollEnd is marked as momentum too, since the decision looks at momentumEnding
    // only together with momentum.
    if (input.momentumEnding)
        input.momentum = true;
    input.starting = phase == Qt::NoScrollPhase || phase == Qt::ScrollBegin;
    // Set after momentumEnding has used the previous event's value. In Begin, Update, End,
    // Momentum, End only the second End closes a momentum.
    lastEventWasMomentum_ = phase == Qt::ScrollMomentum;
    // Scrolling deltas are positive toward earlier time and the top, as the
    // scroll math expects; Qt reports the same sign.
    if (precise) {
        input.deltaX = event->pixelDelta().x();
        input.deltaY = event->pixelDelta().y();
    } else {
        // One notch of 120 becomes 1, and a fast turn of -240 becomes -2.
        input.deltaX = event->angleDelta().x() / kAngleUnitsPerNotch;
        input.deltaY = event->angleDelta().y() / kAngleUnitsPerNotch;
    }
    input.inverted = event->inverted();
    const double pointerX = canvas_->mapFrom(this, event->position()).x();

    // A plain wheel pans by points, while its zoom counts notches.
    const CanvasScrollDecision preview = [&] {
        // The trial runs on a copy of the flag. On the member itself it could clear the mark at
        // the end of a momentum, and the real decision in handleScroll() would then no longer
        // swallow that event.
        bool zoomed = gestureZoomed_;
        return decideCanvasScroll(input, zoomed);
    }();
    // Both deltas grow by the same factor, so the larger axis stays the larger and the second
    // decision is again a pan. A zoom keeps its notches.
    if (!precise && preview.kind == CanvasScrollDecision::Kind::pan) {
        input.deltaX *= kPanPointsPerNotch;
        input.deltaY *= kPanPointsPerNotch;
    }
    return handleScroll(input, precise, pointerX);
}

void TimelineCanvasScrollView::wheelEvent(QWheelEvent* event)
{
    if (handleScrollWheel(event)) {
        event->accept();
        return;
    }
    // Plain vertical scrolling ends up here and moves the vertical scroll bar.
    QScrollArea::wheelEvent(event);
}

} // namespace turnvale
