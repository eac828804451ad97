/*
 * Draws a multitrack timeline through an image cache and turns mouse and key input into calls on
 * optional callbacks. Setters store their values in the renderer's inputs and mark the cached
 * image stale; the next paint event has the cache call drawArea for the stale parts and copies the
 * rest. A press sets dragMode_, moves advance it to a marquee or a track reorder, and the release
 * returns it to idle and reports the result. Clip selection and track order are not changed here
 * by a gesture: the owner hears of them and passes new values back through the setters. A timed
 * stress scroll pans the view, collects the timings of the draws and prints a summary.
 */
#include "Turnvale/timeline-view/TimelineCanvasView.h"

#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/staging/PerfLog.h"
#include "Turnvale/timeline-view/CanvasScrollMath.h"

#include <fmt/format.h>

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

double ms(std::uint64_t nanos) { return static_cast<double>(nanos) / 1'000'000.0; }

} // namespace

std::vector<std::string> stressScrollSummaryLines(const std::vector<DrawPhaseTimings>& samples)
{
    // The percentage below divides by the number of samples, so an empty run has to leave here
    // with its own line.
    if (samples.empty())
        return {"[TurnvalePerf] stress scroll: ended with no samples"};
    // The member pointer picks one phase out of each sample; the values come back in milliseconds
    // and ascending, as quantileOfSorted needs them. Every phase is sorted by itself, so the p95
    // values of the phases may come from different frames and need not add up to the p95 of the
    // total.
    const auto sortedOf = [&](std::uint64_t DrawPhaseTimings::*field) {
        std::vector<double> values;
        values.reserve(samples.size());
        for (const DrawPhaseTimings& sample : samples)
            values.push_back(ms(sample.*field));
        std::sort(values.begin(), values.end());
        return values;
    };
    const auto total = sortedOf(&DrawPhaseTimings::totalNanos);
    const auto n = samples.size();
    // The limit is one frame at 60 Hz, about 16.67 ms, and a frame has to exceed it to count. With
    // 3 slow frames out of 120 the line reads 3/120 (2.5%).
    const auto slow = std::count_if(total.begin(), total.end(), [](double value) { return value > 1000.0 / 60.0; });
    return {
        fmt::format("[TurnvalePerf] stress scroll: frames={} total p50={:.2f}ms p95={:.2f}ms p99={:.2f}ms "
                    "\u00B7 over16.7ms={}/{} ({:.1f}%)",
                    n, quantileOfSorted(total, 0.5), quantileOfSorted(total, 0.95), quantileOfSorted(total, 0.99),
                    slow, n, static_cast<double>(slow) / static_cast<double>(n) * 100),
        fmt::format("[TurnvalePerf] stress scroll: phase p95 (ms) \u2014 bg={:.2f} ruler={:.2f} tracks={:.2f} "
                    "wf={:.2f} grid={:.2f}",
                    quantileOfSorted(sortedOf(&DrawPhaseTimings::bgNanos), 0.95),
                    quantileOfSorted(sortedOf(&DrawPhaseTimings::rulerNanos), 0.95),
                    quantileOfSorted(sortedOf(&DrawPhaseTimings::tracksNanos), 0.95),
                    quantileOfSorted(sortedOf(&DrawPhaseTimings::waveformsNanos), 0.95),
                    quantileOfSorted(sortedOf(&DrawPhaseTimings::gridNanos), 0.95))};
}

// The order of the tests ranks the modifiers when several are held: Alt wins over Shift, and Shift
// over Control. Alt+Shift therefore subtracts, and Shift+Control extends.
ClipSelectionIntent clipSelectionIntent(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::AltModifier)
        return ClipSelectionIntent::subtract;
    if (modifiers & Qt::ShiftModifier)
        return ClipSelectionIntent::extend;
    if (modifiers & Qt::ControlModifier)
        return ClipSelectionIntent::toggle;
    return ClipSelectionIntent::replace;
}

TimelineCanvasView::TimelineCanvasView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    // Qt no longer clears the background before a paint, so what paintEvent puts down has to cover
    // the whole painted region; a gap would show leftover pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, so mouseMoveEvent deals with
    // drags and not with hovering.
    setMouseTracking(false);
    renderer_.inputs.darkAppearance = palette().color(QPalette::Window).lightness() < 128;
}

TimelineCanvasView::~TimelineCanvasView() = default;

void TimelineCanvasView::setDocument(std::shared_ptr<const TimelineDocument> document,
                                     std::shared_ptr<const TimelineLookupIndex> lookupIndex)
{
    // These two gestures hold track ids, and a reorder also a gap index, that belong to the old
    // document. They end before it is replaced; a marquee or an undecided press goes on.
    if (std::holds_alternative<HeaderPending>(dragMode_) || std::holds_alternative<TrackReorder>(dragMode_))
        resetDragMode();
    renderer_.inputs.document = std::move(document);
    renderer_.inputs.lookupIndex = std::move(lookupIndex);
    renderer_.documentChanged();
    // The listener may ask for contentHeight() at once, which reads the inputs, so the new
    // document and index have to be stored by now.
    contentHeightChanged();
    invalidateDrawing();
}

void TimelineCanvasView::setViewport(const std::optional<TimelineViewport>& viewport)
{
    renderer_.inputs.viewport = viewport;
    invalidateDrawing();
}

void TimelineCanvasView::setSelectedClips(std::shared_ptr<const ClipSelectionSet> clips)
{
    // The same shared set as last time is skipped by comparing pointers, without comparing its
    // clips. This counts on a set not being changed after it was handed over. A null pointer does
    // not take this way out and means an empty selection.
    if (clips && clips == selectedClipsSource_)
        return;
    static const ClipSelectionSet none;
    setSelectedClips(clips ? *clips : none);
    // The overload called above clears selectedClipsSource_, so the source can be remembered only
    // after that call.
    selectedClipsSource_ = std::move(clips);
}

void TimelineCanvasView::setSelectedClips(const ClipSelectionSet& clips)
{
    // The selection may no longer be the one the remembered pointer stands for. Without the reset,
    // setting shared set A, then another set by value, then A again would be taken for no change
    // and leave the wrong clips selected.
    selectedClipsSource_.reset();
    if (renderer_.inputs.selectedClips == clips)
        return;
    renderer_.inputs.selectedClips = clips;
    invalidateDrawing();
}

void TimelineCanvasView::setTrackMonitorStates(const std::vector<TrackMonitorState>& states)
{
    if (renderer_.inputs.trackMonitorStates == states)
        return;
    renderer_.inputs.trackMonitorStates = states;
    invalidateDrawing();
}

void TimelineCanvasView::setWaveformStore(std::shared_ptr<WaveformPeakStore> store)
{
    renderer_.inputs.waveformStore = std::move(store);
    invalidateDrawing();
}

void TimelineCanvasView::setSessionSampleRate(std::int64_t rateHz)
{
    if (renderer_.inputs.sessionSampleRateHz == rateHz)
        return;
    renderer_.inputs.sessionSampleRateHz = rateHz;
    invalidateDrawing();
}

void TimelineCanvasView::waveformsDidChange() { invalidateDrawing(); }

void TimelineCanvasView::setTimeSelection(const std::optional<TimelineTimeSelection>& selection)
{
    renderer_.inputs.timeSelection = selection;
    invalidateDrawing();
}

void TimelineCanvasView::setSelectedBreakpoint(const std::optional<TimelineBreakpointSelection>& breakpoint)
{
    renderer_.inputs.selectedBreakpoint = breakpoint;
    invalidateDrawing();
}

void TimelineCanvasView::setTrackHeightScale(double scale)
{
    if (renderer_.inputs.trackHeightScale == scale)
        return;
    renderer_.inputs.trackHeightScale = scale;
    // The lanes under a header gesture have moved.
    if (std::holds_alternative<HeaderPending>(dragMode_) || std::holds_alternative<TrackReorder>(dragMode_))
        resetDragMode();
    renderer_.headerTooltipEntries.clear();
    contentHeightChanged();
    invalidateDrawing();
}

void TimelineCanvasView::setVideoLane(const std::optional<TimelineVideoLane>& lane)
{
    if (renderer_.inputs.videoLane == lane)
        return;
    renderer_.inputs.videoLane = lane;
    renderer_.headerTooltipEntries.clear();
    contentHeightChanged();
    invalidateDrawing();
}

void TimelineCanvasView::setVideoState(bool hidden, bool selected, bool overlayPopoverOpen)
{
    auto& in = renderer_.inputs;
    if (in.videoHidden == hidden && in.videoSelected == selected && in.overlayPopoverOpen == overlayPopoverOpen)
        return;
    in.videoHidden = hidden;
    in.videoSelected = selected;
    in.overlayPopoverOpen = overlayPopoverOpen;
    invalidateDrawing();
}

void TimelineCanvasView::setDisplaySettings(const TimelineCanvasDisplaySettings& settings)
{
    auto& in = renderer_.inputs;
    // The comparison needs the old setting, so it comes before the assignments below. Only a
    // change of this one setting is reported to the renderer as a document change; the others need
    // no more than a redraw.
    if (in.waveformsFollowClipGain != settings.waveformsFollowClipGain)
        renderer_.documentChanged();
    in.showAutomationLanes = settings.showAutomationLanes;
    in.showClipGainInfo = settings.showClipGainInfo;
    in.playRenderedEffects = settings.playRenderedEffects;
    in.waveformAmplitudeScale = settings.waveformAmplitudeScale;
    in.waveformsFollowClipGain = settings.waveformsFollowClipGain;
    invalidateDrawing();
}

void TimelineCanvasView::setDarkAppearance(bool dark)
{
    renderer_.inputs.darkAppearance = dark;
    invalidateDrawing();
}

// The bounds are the whole widget, not just the part on show. The override gives a layout for
// another viewport with all other inputs unchanged, which is how windowMoved compares the
// positions before and after a pan.
TimelineLayout TimelineCanvasView::makeLayout(const std::optional<TimelineViewport>& override) const
{
    return renderer_.makeLayout(QRectF(rect()), override);
}

double TimelineCanvasView::contentHeight(double width) const
{
    std::optional<double> enclosing;
    // A widget inside a QScrollArea has the area's viewport as its parent and the area itself as
    // its grandparent. Anywhere else the cast gives null and the height is worked out without an
    // enclosing height.
    if (auto* area = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
        enclosing = area->viewport()->height();
    const auto& in = renderer_.inputs;
    return canvasContentHeight(in.document.get(), width, in.viewport, in.trackHeightScale, in.lookupIndex.get(),
                               in.videoLane.has_value(), enclosing);
}

void TimelineCanvasView::contentHeightChanged()
{
    if (onContentHeightChanged)
        onContentHeightChanged();
}

// Drops the current gesture without telling any callback. It does not ask for a redraw, so callers
// follow it with invalidateDrawing() to remove an insertion mark that is already in the cached
// image.
void TimelineCanvasView::resetDragMode()
{
    // Only a reorder sets a cursor, and this has to be checked before dragMode_ is overwritten.
    if (std::holds_alternative<TrackReorder>(dragMode_))
        unsetCursor();
    dragMode_ = Idle {};
    renderer_.reorderIndicator.reset();
    if (reorderGhost_ != nullptr) {
        reorderGhost_->deleteLater();
        reorderGhost_ = nullptr;
    }
}

QRectF TimelineCanvasView::visibleArea() const
{
    const QRect visible = visibleRegion().boundingRect();
    // The visible region is empty while the widget is hidden; the full rectangle then stands in,
    // so that callers do not work with an empty area.
    return visible.isEmpty() ? QRectF(rect()) : QRectF(visible);
}

// Both steps are needed: update() alone would copy the stale image back to the screen, and
// invalidating alone would not schedule a paint.
void TimelineCanvasView::invalidateDrawing()
{
    cache_.invalidateAll();
    update();
}

void TimelineCanvasView::invalidateDrawing(const QRect& area)
{
    cache_.invalidate(area);
    update(area);
}

// Moves the cached image sideways after a pan instead of drawing it all again. The renderer's
// viewport must already be the new one, and `from` the one the cached image was drawn with.
void TimelineCanvasView::windowMoved(const TimelineViewport& from)
{
    // Times are kept to the nanosecond: a pan of whole points lands within
    // a few millionths of a pixel of them at the deepest zooms.
    constexpr double kWholePixel = 1e-3;
    const QRect visible = cachedArea();
    const TimelineLayout before = makeLayout(from);
    const TimelineLayout after = makeLayout();
    const double left = after.contentRect().left();
    // Column `left` holds half of the header's separator and the columns
    // from the content's right edge on hold what stands right of the time
    // axis: both are drawn again, never moved.
    const QRect content(static_cast<int>(left), visible.top(),
        std::max(visible.right() + 1 - static_cast<int>(left), 0), visible.height());
    const int movable = std::min(static_cast<int>(std::floor(after.contentRect().right())), visible.right() + 1);
    const QRect shifted(content.left() + 1, content.top(), std::max(movable - content.left() - 1, 0), content.height());
    const TimelineViewport* to = renderer_.inputs.viewport ? &*renderer_.inputs.viewport : nullptr;
    // The same moment is placed in both layouts, so dx is how far the drawing travels: negative
    // when the view moves on in time, positive when it moves back.
    const double dx = after.xPosition(from.visibleStart) - before.xPosition(from.visibleStart);
    const double whole = std::round(dx);
    // At a fractional scale a point is no whole number of the image's pixels.
    const double ratio = devicePixelRatioF();
    // Pixels can be reused only for a pure sideways pan by whole points. A changed zoom or
    // vertical offset, a running gesture, a marquee or a shift as wide as the area all lead to a
    // redraw. A dx of -12.0004 passes as -12, while -12.3 would leave the copied pixels off their
    // true place.
    const bool shifts = ratio == std::round(ratio) && to != nullptr && to->visibleDuration == from.visibleDuration
        && to->verticalTrackOffset == from.verticalTrackOffset && std::holds_alternative<Idle>(dragMode_)
        && !renderer_.marqueeRect && std::fabs(dx - whole) < kWholePixel && whole != 0
        && std::fabs(whole) < static_cast<double>(shifted.width());
    if (!shifts) {
        invalidateDrawing(content);
        return;
    }
    const int moved = static_cast<int>(whole);
    cache_.scrollHorizontally(shifted, moved);
    // The strip the move leaves without valid pixels. If the shifted area covers columns 101 to
    // 600 and moved is -12, the strip is 589 to 600; if moved is 12, it is 101 to 112.
    const QRect exposed = moved > 0 ? QRect(shifted.left(), shifted.top(), moved, shifted.height())
                                    : QRect(shifted.right() + 1 + moved, shifted.top(), -moved, shifted.height());
    // Marked after the move, because the strip is given in positions after it. The columns of the
    // content outside the shifted area are added, as they were not moved.
    cache_.invalidate((QRegion(content) - QRegion(shifted)) + QRegion(exposed));
    // All of the content changes on screen, although most of it is only copied from the cache.
    update(content);
}

QRect TimelineCanvasView::marqueeArea(const QRectF& marquee)
{
    // The marquee's stroke reaches a little outside its rectangle.
    return marquee.adjusted(-2, -2, 2, 2).toAlignedRect();
}

void TimelineCanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout follows the bounds: nothing drawn before still fits.
    cache_.invalidateAll();
}

// The parent's rectangle is mapped into canvas coordinates and clipped to the canvas. A canvas
// that sits at y = -300 in a parent 400 high gives rows 300 to 699.
QRect TimelineCanvasView::cachedArea() const
{
    // The part of the canvas its scroll area shows, from geometry alone: the
    // visible region is empty or partial while a graphics effect or a grab
    // paints the canvas, and the image would be made again for each.
    if (const QWidget* parent = parentWidget())
        return QRect(mapFrom(parent, QPoint(0, 0)), parent->size()) & rect();
    return rect();
}

void TimelineCanvasView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect visible = cachedArea();
    // Only what changed is drawn; a repaint for what moves above the canvas
    // (playhead, meters, a scroll of the overlays) is a copy from the cache.
    cache_.paint(painter, event->region(), visible, devicePixelRatioF(),
        [this](QPainter& target, const QRect& area) { drawArea(target, area); });
}

// Called by the cache for an area it has to draw again. drawCount_ and the stress samples
// therefore count these calls, not paint events: a paint served wholly from the cache adds to
// neither.
void TimelineCanvasView::drawArea(QPainter& painter, const QRect& area)
{
    WaveformPeakStore::Counters before;
    if (renderer_.inputs.waveformStore) {
        // The lock is held just for the copy and is released before drawing starts. logDrawTimings
        // subtracts this copy from the later counters to get the activity during the draw.
        std::lock_guard guard(renderer_.inputs.waveformStore->lock);
        before = renderer_.inputs.waveformStore->counters;
    }
    const auto drawStart = static_cast<std::uint64_t>(steadyNanos());
    renderer_.visibleRect = visibleArea();
    // The insertion mark is derived from dragMode_ at every draw. The mouse handlers need only
    // change the mode or its gap and invalidate the place, and the mark disappears by itself once
    // the mode is no longer a reorder.
    if (const auto* reorder = std::get_if<TrackReorder>(&dragMode_))
        renderer_.reorderIndicator = std::make_pair(std::vector<std::int64_t>(reorder->moving.begin(), reorder->moving.end()),
                                                    reorder->gap);
    else
        renderer_.reorderIndicator.reset();
    renderer_.draw(painter, QRectF(rect()), QRectF(area));
    ++drawCount_;
    if (stressScroll_)
        stressScroll_->samples.push_back(renderer_.lastDrawTimings);
    if (renderer_.inputs.document && !renderer_.inputs.document->tracks.empty())
        logDrawTimings(before, drawStart);
}

// A sink receives every line, whether or not the performance log is on; standard output gets it
// only when the log is on. With both active the line goes to both.
void TimelineCanvasView::perfLine(const std::string& line)
{
    if (perfLogSink)
        perfLogSink(line);
    if (isPerfLogEnabled())
        writeStandardOutputLine(line);
}

void TimelineCanvasView::logDrawTimings(const WaveformPeakStore::Counters& before, std::uint64_t drawStart)
{
    const auto& store = renderer_.inputs.waveformStore;
    if (!store)
        return;
    WaveformPeakStore::Counters now;
    {
        std::lock_guard guard(store->lock);
        now = store->counters;
    }
    const std::uint64_t nowNanos = perfLogClock ? perfLogClock() : static_cast<std::uint64_t>(steadyNanos());
    if (!stressScroll_) {
        // Outside a stress run a draw is logged only if it looked up at least one bitmap and more
        // than 200 ms have passed since the last logged draw. That keeps ordinary scrolling below
        // five lines a second; during a stress run each draw gets through.
        const auto lookups = (now.bitmapHits - before.bitmapHits) + (now.bitmapMisses - before.bitmapMisses)
            + (now.essenceBitmapHits - before.essenceBitmapHits) + (now.essenceBitmapMisses - before.essenceBitmapMisses);
        if (lookups < 1 || nowNanos - lastCanvasDrawLogTime_ <= 200'000'000)
            return;
    }
    lastCanvasDrawLogTime_ = nowNanos;
    if (isPerfLogEnabled() || perfLogSink) {
        const DrawPhaseTimings& t = renderer_.lastDrawTimings;
        const auto& a = renderer_.accumulators;
        const TimelineLayout layout = makeLayout();
        // The visible seconds times 48000, spread over the content width: 10 s across 1200 points
        // gives 400. The factor is fixed and does not follow the session's sample rate. The lower
        // bounds of 0.001 s and 1 point keep the division away from zero.
        const double spp = std::max(layout.visibleRange.duration.seconds(), 0.001) * 48000
            / std::max(layout.contentRect().width(), 1.0);
        perfLine(fmt::format(
            "[TurnvalePerf] canvas draw: {:.1f}ms \u00B7 phases bg={:.2f} ruler={:.2f} tracks={:.2f} [lanes={:.2f} "
            "bodies={:.2f} (fill={:.2f} hdr={:.2f} stroke={:.2f}) labels={:.2f} fades={:.2f} xf={:.2f} pill={:.2f}] "
            "wf={:.2f} grid={:.2f} \u00B7 essenceCache hits={} misses={} renders={} oversized={} \u00B7 clipCache "
            "hits={} misses={} renders={} \u00B7 binCache hits={} misses={} \u00B7 spp\u2248{:.1f}",
            ms(nowNanos - drawStart), ms(t.bgNanos), ms(t.rulerNanos), ms(t.tracksNanos), ms(t.lanesNanos),
            ms(t.clipBodiesNanos), ms(t.clipBodyFillNanos), ms(t.clipHeaderFillNanos), ms(t.clipStrokeNanos),
            ms(t.clipLabelsNanos), ms(a.clipFades), ms(a.crossfades), ms(a.gainPill), ms(t.waveformsNanos),
            ms(t.gridNanos), now.essenceBitmapHits - before.essenceBitmapHits,
            now.essenceBitmapMisses - before.essenceBitmapMisses, now.essenceBitmapRenders - before.essenceBitmapRenders,
            now.essenceBitmapOversized - before.essenceBitmapOversized, now.bitmapHits - before.bitmapHits,
            now.bitmapMisses - before.bitmapMisses, now.bitmapRenders - before.bitmapRenders,
            now.binCacheHits - before.binCacheHits, now.binCacheMisses - before.binCacheMisses, spp));
    }
    lastWaveformCounters_ = now;
}

bool TimelineCanvasView::event(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // Colours follow the appearance; a redraw is all a change needs.
        renderer_.inputs.darkAppearance = palette().color(QPalette::Window).lightness() < 128;
        invalidateDrawing();
    }
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto text = renderer_.tooltipAt(help->pos().x(), help->pos().y()))
            QToolTip::showText(help->globalPos(), QString::fromStdString(*text), this);
        else
            QToolTip::hideText();
        // Reported as handled even when there is no text, so the request does not travel on to a
        // parent widget, and a tooltip left from another spot has been hidden.
        return true;
    }
    return QWidget::event(event);
}

void TimelineCanvasView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (onClearTimeSelection)
            onClearTimeSelection();
        // Returning without the base class leaves the event accepted, so parents do not see the
        // key even if no callback is set.
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        if (onSelectAll)
            onSelectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TimelineCanvasView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Taken, so Qt keeps the moves and the release here.
    event->accept();
    pressAt(event->position(), event->modifiers(), false);
}

// Qt sends this in place of the second press, and a release still follows. The full press handling
// has to run here too, or that release would find no gesture to finish.
void TimelineCanvasView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    pressAt(event->position(), event->modifiers(), true);
}

// Tests go from the smallest target to the largest, since the buttons lie within lanes or headers
// that would otherwise take the press. Buttons and the video lane act at once and leave dragMode_
// alone, so their release does nothing; headers and content wait for the move or release to
// decide.
void TimelineCanvasView::pressAt(QPointF point, Qt::KeyboardModifiers modifiers, bool doubleClick)
{
    const TimelineDocument* document = renderer_.inputs.document.get();
    if (document == nullptr)
        return;
    const TimelineLayout layout = makeLayout();
    const double x = point.x();
    const double y = point.y();
    if (const auto button = layout.videoLaneButtonRect()) {
        // The other two buttons are found by their distance from the first. With a button 20 wide
        // at x = 700 the step is 26, which puts them at 674 and 648.
        const double step = button->width() + 6;
        if (rectContainsPoint(*button, x, y)) {
            if (onShowOverlaySettings)
                onShowOverlaySettings(*button);
            return;
        }
        if (rectContainsPoint(button->translated(-step, 0), x, y)) {
            if (onRemoveVideo)
                onRemoveVideo();
            return;
        }
        if (rectContainsPoint(button->translated(-2 * step, 0), x, y)) {
            if (onToggleVideoHidden)
                onToggleVideoHidden();
            return;
        }
    }
    const auto lane = layout.videoLaneRect();
    const auto header = layout.videoLaneHeaderRect();
    if ((lane && rectContainsPoint(*lane, x, y)) || (header && rectContainsPoint(*header, x, y))) {
        // The first press of a double click has already selected the video by the time the second
        // one arrives here.
        if (doubleClick) {
            if (onVideoRespot)
                onVideoRespot();
        } else if (onSelectVideo) {
            onSelectVideo();
        }
        return;
    }
    const ClipSelectionIntent intent = clipSelectionIntent(modifiers);
    // The index is checked against the document because it is used to subscript the tracks right
    // below.
    if (const auto index = layout.trackIndexAtY(y);
        index && *index >= 0 && *index < static_cast<std::int64_t>(document->tracks.size())) {
        const TimelineTrack& track = document->tracks[static_cast<std::size_t>(*index)];
        const QRectF trackLane = layout.laneRect(*index);
        const auto [mute, solo] = muteSoloButtonRects(layout, trackLane);
        if (rectContainsPoint(mute, x, y)) {
            if (onToggleMute)
                onToggleMute(track.id);
            return;
        }
        if (rectContainsPoint(solo, x, y)) {
            if (onToggleSolo)
                onToggleSolo(track.id);
            return;
        }
        if (rectContainsPoint(QRectF(layout.bounds.left(), trackLane.top(), layout.configuration.leftColumnWidth,
                                     trackLane.height()),
                              x, y)) {
            // The modifiers are read at the press and kept, so letting go of Shift before the
            // mouse button does not change the outcome.
            dragMode_ = HeaderPending {point, track.id, intent};
            return;
        }
    }
    const QRectF content = layout.contentRect();
    const QRectF ruler(content.left(), layout.bounds.top(), content.width(), layout.configuration.topRulerHeight);
    // A press on the ruler counts as well: it can become a click that seeks or the start of a
    // marquee, which updateMarquee then cuts to the content.
    if (rectContainsPoint(ruler.united(content), x, y))
        dragMode_ = Undetermined {point, layout.hitTestClip(x, y), intent};
}

void TimelineCanvasView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF point = event->position();
    if (auto* pending = std::get_if<Undetermined>(&dragMode_)) {
        const QPointF d = point - pending->grabPoint;
        // Below 4 points in a straight line the press remains a click. An offset of (3, 2) is
        // about 3.6 and waits; (3, 3) is about 4.2 and becomes a drag.
        if (std::hypot(d.x(), d.y()) < 4)
            return;
        if (!pending->clipHit) {
            // Assigning dragMode_ destroys the alternative that pending points into, so its values
            // are copied out first.
            const Undetermined was = *pending;
            // The selection at the start of the drag is kept, and each move computes its result
            // from it. Clips that the marquee leaves again therefore return to their earlier
            // state.
            dragMode_ = Marquee {was.grabPoint, renderer_.inputs.selectedClips, was.intent};
            updateMarquee(renderer_.inputs.selectedClips, was.intent, was.grabPoint, point);
        } else {
            const Undetermined was = *pending;
            // A drag that starts on a clip only selects it. With the mode idle, the rest of the
            // drag and the release do nothing more, so there is no seek.
            dragMode_ = Idle {};
            if (onClipSelection)
                onClipSelection(was.clipHit, was.intent);
        }
    } else if (const auto* marquee = std::get_if<Marquee>(&dragMode_)) {
        const Marquee was = *marquee;
        updateMarquee(was.preDrag, was.intent, was.grabPoint, point);
    } else if (const auto* header = std::get_if<HeaderPending>(&dragMode_)) {
        // Only vertical travel starts a reorder; a sideways slip on the header still ends as a
        // click.
        if (std::abs(point.y() - header->grabPoint.y()) < 4)
            return;
        const HeaderPending was = *header;
        std::set<std::int64_t> moving;
        bool pressedSelected = false;
        for (const auto& clip : renderer_.inputs.selectedClips)
            pressedSelected = pressedSelected || clip.trackID == was.trackID;
        // If the pressed track has a selected clip, every track with one moves along; otherwise
        // just the pressed track does. With clips selected on tracks 3, 3 and 7, pressing 7 moves
        // {3, 7} and pressing 5 moves {5}.
        if (pressedSelected)
            for (const auto& clip : renderer_.inputs.selectedClips)
                moving.insert(clip.trackID);
        else
            moving.insert(was.trackID);
        const TimelineLayout layout = makeLayout();
        // The ghost is made while the mode is still a pending header press, so anything drawn for
        // its snapshots contains no insertion mark.
        makeReorderGhost(moving, was.trackID, layout, was.grabPoint.y());
        placeGhost(point.y());
        dragMode_ = TrackReorder {moving, layout.reorderInsertionIndex(point.y())};
        setCursor(Qt::ClosedHandCursor);
        invalidateDrawing();
    } else if (auto* reorder = std::get_if<TrackReorder>(&dragMode_)) {
        // The enclosing scroll area follows a pointer dragged past its edge.
        for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
                area->ensureVisible(static_cast<int>(point.x()), static_cast<int>(point.y()), 0, 0);
                break;
            }
        const TimelineLayout layout = makeLayout();
        // Placed before the gap is compared, so the ghost follows the pointer even while the
        // insertion point stays the same.
        placeGhost(point.y());
        const std::int64_t gap = layout.reorderInsertionIndex(point.y());
        if (gap == reorder->gap)
            return;
        const std::int64_t old = reorder->gap;
        reorder->gap = gap;
        const QRectF visible = visibleArea();
        for (const std::int64_t g : {old, gap}) {
            // The strip is 4 points high and centred in the space above the lane. With a lane top
            // of 200 and a spacing of 6 it runs from 195 to 199. Only the old and the new mark are
            // drawn again, not the whole canvas.
            const double y = layout.laneRect(g).top() - layout.configuration.laneSpacing / 2 - 2;
            invalidateDrawing(QRectF(visible.left(), y, visible.width(), 4).toAlignedRect());
        }
    }
}

void TimelineCanvasView::updateMarquee(const ClipSelectionSet& preDrag, ClipSelectionIntent intent, QPointF grab,
                                       QPointF point)
{
    const TimelineLayout layout = makeLayout();
    const QRectF content = layout.contentRect();
    const double left = std::max(content.left(), std::min(grab.x(), point.x()));
    const double right = std::min(content.right(), std::max(grab.x(), point.x()));
    const double top = std::max(content.top(), std::min(grab.y(), point.y()));
    const double bottom = std::min(content.bottom(), std::max(grab.y(), point.y()));
    // The corners are clamped to the content and a negative extent becomes zero. With the content
    // starting at y = 40, a drag from 10 to 90 covers 40 to 90, and one from 10 to 20 has no
    // height.
    const QRectF marquee(left, top, std::max(right - left, 0.0), std::max(bottom - top, 0.0));
    if (!renderer_.marqueeRect || *renderer_.marqueeRect != marquee) {
        const QRectF previous = renderer_.marqueeRect.value_or(marquee);
        renderer_.marqueeRect = marquee;
        // The union takes in both outlines, so the old one is erased in the same repaint that
        // draws the new one.
        invalidateDrawing(marqueeArea(previous.united(marquee)));
    }
    const ClipSelectionSet hits = marqueeSelection(layout, marquee);
    ClipSelectionSet result;
    // With {A, B} selected before the drag and {B, C} under the marquee, replace gives {B, C},
    // toggle and extend both give {A, B, C}, and subtract gives {A}. Here a toggle does not
    // deselect anything.
    switch (intent) {
    case ClipSelectionIntent::replace:
        result = hits;
        break;
    case ClipSelectionIntent::toggle:
    case ClipSelectionIntent::extend:
        result = preDrag;
        result.insert(hits.begin(), hits.end());
        break;
    case ClipSelectionIntent::subtract:
        result = preDrag;
        for (const auto& hit : hits)
            result.erase(hit);
        break;
    }
    if (onMarqueeSelection)
        onMarqueeSelection(result);
}

ClipSelectionSet TimelineCanvasView::marqueeSelection(const TimelineLayout& layout, const QRectF& marquee) const
{
    ClipSelectionSet hits;
    const TimelineDocument* document = renderer_.inputs.document.get();
    if (document == nullptr)
        return hits;
    const auto& config = layout.configuration;
    const TrackIndexRange range = layout.visibleTrackRange();
    for (std::int64_t i = range.lower; i < range.upper; ++i) {
        // The tracks are subscripted without a check, so the layout has to be built from the
        // document that is set now.
        const TimelineTrack& track = document->tracks[static_cast<std::size_t>(i)];
        const QRectF lane = layout.laneRect(i);
        for (const TimelineIndexedClip& indexed : layout.visibleIndexedClips(track)) {
            const TimelineClip& clip = *indexed.clip;
            if (!clip.timelineRange || !(clip.timelineRange->duration > RationalTime::zero))
                continue;
            // Only the time ranges that overlap the visible one count. A clip that ends exactly
            // where the view starts fails the strict comparison and is skipped.
            if (!(std::max(clip.timelineRange->start, layout.visibleRange.start)
                  < std::min(clip.timelineRange->end(), layout.visibleRange.end())))
                continue;
            const double x = layout.xPosition(clip.timelineRange->start);
            // A very short clip is widened to minClipWidth, so it can be caught over that width
            // and not just over its true length.
            const QRectF rect(x, lane.top() + config.clipVerticalInset,
                              std::max(layout.xPosition(clip.timelineRange->end()) - x, config.minClipWidth),
                              std::max(lane.height() - 2 * config.clipVerticalInset, 1.0));
            // QRectF finds no intersection with a rectangle of zero width or height, so a
            // perfectly straight marquee hits nothing.
            if (rect.intersects(marquee))
                hits.insert({track.id, clip.id});
        }
    }
    return hits;
}

// Builds one picture of the moving lanes, stacked at normal lane distance even when other tracks
// lie between them. Where it returns early reorderGhost_ stays null, and the reorder goes on
// without a ghost.
void TimelineCanvasView::makeReorderGhost(const std::set<std::int64_t>& moving, std::int64_t pressedTrackID,
                                          const TimelineLayout& layout, double grabY)
{
    if (reorderGhost_ != nullptr) {
        reorderGhost_->deleteLater();
        reorderGhost_ = nullptr;
    }
    const TimelineDocument* document = renderer_.inputs.document.get();
    if (document == nullptr)
        return;
    const QRectF visible = visibleArea();
    const auto& config = layout.configuration;
    const double pitch = config.laneHeight + config.laneSpacing;
    std::vector<std::int64_t> indices;
    std::optional<std::int64_t> anchorIndex;
    for (std::size_t i = 0; i < document->tracks.size(); ++i)
        if (moving.contains(document->tracks[i].id)) {
            indices.push_back(static_cast<std::int64_t>(i));
            if (document->tracks[i].id == pressedTrackID)
                anchorIndex = static_cast<std::int64_t>(i);
        }
    if (indices.empty() || !(visible.width() > 0) || !(pitch > 0))
        return;
    const std::int64_t anchor = anchorIndex.value_or(indices.front());
    const auto n = static_cast<std::int64_t>(indices.size());
    const std::int64_t k = std::find(indices.begin(), indices.end(), anchor) - indices.begin();
    // Limits the picture to the rows that can come into view around the pressed one. With a
    // visible height of 300 and a pitch of 80, c is 5; for row 7 of 20 that keeps rows 2 to 12,
    // however many tracks are moving.
    const auto c = static_cast<std::int64_t>(std::ceil(visible.height() / pitch)) + 1;
    const std::int64_t from = std::max<std::int64_t>(k - c, 0);
    const std::int64_t to = std::min<std::int64_t>(k + c, n - 1);
    const int width = static_cast<int>(std::ceil(visible.width()));
    const int height = static_cast<int>(std::ceil(config.laneHeight + pitch * static_cast<double>(to - from)));
    QPixmap image(width, std::max(height, 1));
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // label takes it.
        QPainter painter(&image);
        painter.setOpacity(0.45);
        for (std::int64_t position = from; position <= to; ++position) {
            const QRectF lane = layout.laneRect(indices[static_cast<std::size_t>(position)]);
            const QPixmap snapshot = grab(QRectF(visible.left(), lane.top(), visible.width(), lane.height()).toAlignedRect());
            if (snapshot.isNull())
                return;
            painter.drawPixmap(QPointF(0, pitch * static_cast<double>(position - from)), snapshot);
        }
    }
    // The label is a child of the canvas and would be rendered by grab() too, so it is created
    // after the snapshots.
    reorderGhost_ = new QLabel(this);
    reorderGhost_->setPixmap(image);
    reorderGhost_->setStyleSheet(QStringLiteral("border: 1px solid rgba(0, 122, 255, 204);"));
    reorderGhost_->resize(image.size());
    reorderGhost_->setAttribute(Qt::WA_TransparentForMouseEvents);
    reorderGhost_->show();
    reorderGhost_->raise();
    // The top of the picture is set so that the pressed row lies exactly over its own lane. With
    // that lane at 560, a pitch of 80 and five rows above it, the origin is 160.
    reorderGhostOriginY_ = layout.laneRect(anchor).top() - pitch * static_cast<double>(k - from);
    reorderGhostGrabY_ = grabY;
}

void TimelineCanvasView::placeGhost(double pointerY)
{
    if (reorderGhost_ == nullptr)
        return;
    const QRectF visible = visibleArea();
    // The ghost moves by the pointer's travel since the press: from an origin of 160, a press at
    // 590 and a pointer at 610 put it at 180. Sideways it stays at the left edge of the visible
    // area.
    reorderGhost_->move(static_cast<int>(visible.left()),
                        static_cast<int>(std::round(reorderGhostOriginY_ + (pointerY - reorderGhostGrabY_))));
}

void TimelineCanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = event->position();
    // The gesture is copied and ended before any callback runs. A callback that sets a new
    // document then finds the canvas idle, and the pointers into this copy remain valid.
    const CanvasDragMode mode = dragMode_;
    dragMode_ = Idle {};
    if (std::holds_alternative<Marquee>(mode)) {
        if (onMarqueeCommit)
            onMarqueeCommit();
    } else if (const auto* click = std::get_if<Undetermined>(&mode)) {
        // Taken before the callbacks, so the seek below uses the positions the user clicked on
        // even if a callback changes the viewport.
        const TimelineLayout layout = makeLayout();
        bool handled = false;
        // A breakpoint lies over the clips and takes the click for itself: no clip is selected and
        // nothing seeks. If several overlap, the first entry wins.
        if (renderer_.inputs.showAutomationLanes)
            for (const auto& entry : renderer_.automationTooltipEntries)
                if (rectContainsPoint(entry.rect, point.x(), point.y())) {
                    if (onBreakpointSelect)
                        onBreakpointSelect(entry.breakpoint);
                    handled = true;
                    break;
                }
        if (!handled) {
            if (onClipSelection)
                onClipSelection(click->clipHit, click->intent);
            if (!click->clipHit && renderer_.inputs.timeSelection && onTimeSelectionChange)
                onTimeSelectionChange(std::nullopt);
            if (onSeek)
                onSeek(layout.timeAtX(point.x()));
        }
    } else if (const auto* header = std::get_if<HeaderPending>(&mode)) {
        if (onTrackHeaderSelection)
            onTrackHeaderSelection(header->trackID, header->intent);
    } else if (const auto* reorder = std::get_if<TrackReorder>(&mode)) {
        // resetDragMode() would not restore the cursor here, because dragMode_ is already idle;
        // the ghost and the cursor are therefore cleared by hand.
        if (reorderGhost_ != nullptr) {
            reorderGhost_->deleteLater();
            reorderGhost_ = nullptr;
        }
        unsetCursor();
        invalidateDrawing();
        if (onReorderTracks)
            onReorderTracks(reorder->moving, reorder->gap);
    }
    if (renderer_.marqueeRect) {
        const QRectF previous = *renderer_.marqueeRect;
        renderer_.marqueeRect.reset();
        invalidateDrawing(marqueeArea(previous));
    }
}

void TimelineCanvasView::startStressScroll(double durationSeconds)
{
    if (stressScroll_) {
        perfLine("[TurnvalePerf] stress scroll: already running, ignoring trigger");
        return;
    }
    if (!renderer_.inputs.document) {
        perfLine("[TurnvalePerf] stress scroll: no document loaded, aborting");
        return;
    }
    // From here on drawArea adds the timings of every draw to this session, until
    // finishStressScroll takes it away.
    stressScroll_ = StressScrollSession{steadyNanos(), durationSeconds, {}, 0};
    const TimelineLayout layout = makeLayout();
    perfLine(fmt::format("[TurnvalePerf] stress scroll: started duration={:.1f}s visibleRange={:.2f}s",
                         durationSeconds, layout.visibleRange.duration.seconds()));
    // Created and connected once, then reused by later runs; a second connection would make every
    // tick run twice. The interval is an integer division and comes to 16 ms.
    if (stressScrollTimer_ == nullptr) {
        stressScrollTimer_ = new QTimer(this);
        stressScrollTimer_->setInterval(1000 / 60);
        connect(stressScrollTimer_, &QTimer::timeout, this, &TimelineCanvasView::stressScrollTick);
    }
    stressScrollTimer_->start();
}

void TimelineCanvasView::stressScrollTick()
{
    if (!stressScroll_)
        return;
    const double elapsed = static_cast<double>(steadyNanos() - stressScroll_->startNanos) / 1e9;
    // A duration of zero or less ends the run at its first tick.
    if (elapsed >= stressScroll_->durationSeconds) {
        finishStressScroll();
        return;
    }
    // Thirty ticks one way, then thirty back: frames 0 to 29 pass 8 and frames 30 to 59 pass -8,
    // so the view sways around its start instead of running off to one end.
    const double delta = (stressScroll_->frameIndex / 30) % 2 == 0 ? 8 : -8;
    if (const auto moved = canvasScrollPan(renderer_.inputs.viewport, makeLayout(), delta)) {
        renderer_.inputs.viewport = *moved;
        if (onStressScrollViewport)
            onStressScrollViewport(*moved);
    }
    // The run measures draws: every tick draws, whether or not it could pan.
    cache_.invalidateAll();
    // repaint() draws before it returns, so each tick gets its own sample, where update() could
    // merge several ticks into one paint. A hidden widget is not painted, and the run then ends
    // without samples.
    repaint();
    ++stressScroll_->frameIndex;
}

void TimelineCanvasView::finishStressScroll()
{
    if (stressScrollTimer_ != nullptr)
        stressScrollTimer_->stop();
    if (!stressScroll_)
        return;
    // Moving out of the optional leaves it engaged, so it is reset as well. This is done before
    // the summary is printed, so a log sink already sees the run as over.
    const StressScrollSession run = std::move(*stressScroll_);
    stressScroll_.reset();
    for (const std::string& line : stressScrollSummaryLines(run.samples))
        perfLine(line);
}

} // namespace turnvale
