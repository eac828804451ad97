/*
 * Draws the playhead and the brackets of the time selection over the timeline, animates the
 * playhead during playback and handles the mouse gestures on the ruler. A ticker drives
 * animationTick(), which works out a position, scrolls the viewport if following is on and
 * repaints just the strips the playhead touches. A gesture runs from pressAt() through dragTo() to
 * releaseAt(), with its state in dragMode_; the outcome is reported through callbacks, and the
 * settled selection and playhead come back through the setters. Times taken from the pointer are
 * snapped to clip boundaries or to frames on the way.
 */
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"

#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/timeline-model/SyncLog.h"
#include "Turnvale/timeline-view/AutomationLaneGeometry.h"
#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace turnvale {

namespace {

// How far, in points, a press on the ruler band must move before it becomes a range selection. A
// move of (3, 2) is 3.6 long and still counts as a click; (3, 3) is 4.2 and starts the range.
constexpr double dragThreshold = 4;

// Gives none when the value does not fit, which lets frameDuration() fall back on floating point
// instead of wrapping round.
std::optional<std::int64_t> toInt64(__int128 value)
{
    if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// C++ division cuts towards zero, which is one too high for negative fractions: -7 / 2 gives -3
// with a remainder, so it is lowered to -4.
__int128 floorDiv(__int128 a, __int128 b) // b > 0
{
    __int128 q = a / b;
    if ((a % b != 0) && (a < 0))
        --q;
    return q;
}

} // namespace

// A null ticker or an empty clock function is replaced by the standard one, so both members can be
// used without a test afterwards.
TimelinePlayheadOverlayView::TimelinePlayheadOverlayView(
    QWidget* parent, std::unique_ptr<OverlayTicker> ticker, std::function<double()> hostSeconds)
    : TimelineOverlayView(parent),
      ticker_(ticker ? std::move(ticker) : std::make_unique<QtOverlayTicker>()),
      hostSeconds_(hostSeconds ? std::move(hostSeconds) : std::function<double()>(steadySeconds))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

// The flag is cleared first: a tick already posted may still arrive after this object is gone, and
// it checks the flag before it touches `this`.
TimelinePlayheadOverlayView::~TimelinePlayheadOverlayView()
{
    *alive_ = false;
    ticker_->stop();
}

void TimelinePlayheadOverlayView::setPlayhead(const RationalTime& playhead)
{
    playhead_ = playhead;
    update();
}

void TimelinePlayheadOverlayView::setVideoLanePresent(bool present)
{
    videoLanePresent_ = present;
    update();
}

// Nothing is repainted here; the next tick, or the next call of currentPlayheadTime(), picks the
// timing up.
void TimelinePlayheadOverlayView::setPlaybackStartTiming(const std::optional<PlaybackStartTiming>& timing)
{
    playbackStartTiming_ = timing;
}

void TimelinePlayheadOverlayView::setFollowsPlayheadWhilePlaying(bool follows)
{
    const bool was = followsPlayheadWhilePlaying_;
    followsPlayheadWhilePlaying_ = follows;
    // Switching the following on during playback asks for one tick at once, so the window is
    // centred without waiting for the running link.
    if (!was && follows && isPlaybackAnimating_)
        scheduleTick();
}

// Stopping forgets the animated position, so the drawing returns to playhead_; a caller that wants
// the playhead to stay where it is must store that time first, as cancelPlaybackAnimation() does.
void TimelinePlayheadOverlayView::setPlaybackAnimating(bool animating)
{
    if (animating == isPlaybackAnimating_)
        return;
    isPlaybackAnimating_ = animating;
    if (!animating) {
        stopAnimationLink();
        animatedPosition_.reset();
        update();
        return;
    }
    // The anchor of an earlier run must not carry over into this one. The epoch is noted now so
    // that the first tick does not take it for a change.
    motionClock_.anchorSeconds.reset();
    lastTransportEpoch_ = transportEpochProvider ? std::optional<std::uint64_t>(transportEpochProvider()) : std::nullopt;
    startAnimationLink();
    scheduleTick();
}

void TimelinePlayheadOverlayView::setTimeSelection(const std::optional<TimelineTimeSelection>& selection)
{
    timeSelection_ = selection;
    update();
}

void TimelinePlayheadOverlayView::setSnapToClipBoundary(bool snap) { snapToClipBoundary_ = snap; }

// Reports a preview only when the selection differs from the last one, so small moves that snap to
// the same place stay silent. Callers ask for the repaint themselves.
void TimelinePlayheadOverlayView::setPendingTimeSelection(const std::optional<TimelineTimeSelection>& selection)
{
    if (selection == pendingTimeSelection_)
        return;
    pendingTimeSelection_ = selection;
    if (onTimeSelectionPreview)
        onTimeSelectionPreview(selection);
}

// Animation

void TimelinePlayheadOverlayView::cancelPlaybackAnimation(const std::string& reason)
{
    // The order matters: currentPlayheadTime() still needs the start timing, which is reset
    // further down. Once the animation is off, the stored playhead_ is what gets drawn, so the
    // playhead stays at the time it had reached.
    playhead_ = currentPlayheadTime();
    update();
    setPlaybackAnimating(false);
    playbackStartTiming_.reset();
    update();
    if (isSyncLogEnabled())
        writeStandardOutputLine("[TurnvaleSync] ca cancelled reason=" + reason);
}

// Requests made while a tick is waiting are merged into that one.
void TimelinePlayheadOverlayView::scheduleTick()
{
    if (isTickScheduled_)
        return;
    isTickScheduled_ = true;
    // The callback holds the flag weakly and looks at it before using `this`, because it may run
    // after the view is destroyed.
    std::weak_ptr<bool> alive = alive_;
    ticker_->postOnce([this, alive] {
        const auto flag = alive.lock();
        if (!flag || !*flag)
            return;
        isTickScheduled_ = false;
        animationTick();
    });
}

void TimelinePlayheadOverlayView::startAnimationLink()
{
    // A link that is still running is stopped first, so that a restart replaces it.
    ticker_->stop();
    std::weak_ptr<bool> alive = alive_;
    ticker_->start([this, alive] {
        const auto flag = alive.lock();
        if (flag && *flag)
            animationTick();
    });
}

void TimelinePlayheadOverlayView::stopAnimationLink() { ticker_->stop(); }

// The position comes from the start timing if there is one, else from the provider smoothed by the
// motion clock, else from playhead_. A tick that arrives after the animation was switched off does
// nothing. A given hostTime takes the place of the clock.
void TimelinePlayheadOverlayView::animationTick(std::optional<double> hostTime)
{
    if (!isPlaybackAnimating_)
        return;
    const double now = hostTime ? *hostTime : hostSeconds_();
    RationalTime position = playhead_;
    if (playbackStartTiming_) {
        position = playbackStartTiming_->timelineStartPosition;
        // Until the scheduled start the playhead waits at the start position. With a start
        // position of 10 s and a start scheduled at clock time 100, a tick at 99.5 gives 10 s and
        // one at 100.25 gives 10.25 s.
        if (now >= playbackStartTiming_->scheduledAudioStartTimeSeconds)
            position = position + rationalFromSeconds(now - playbackStartTiming_->scheduledAudioStartTimeSeconds);
    } else if (playheadProvider) {
        const RationalTime source = playheadProvider();
        if (transportEpochProvider) {
            const std::uint64_t epoch = transportEpochProvider();
            // A different epoch drops the anchor, so that the motion clock does not carry the
            // movement from before the change across it.
            if (!lastTransportEpoch_ || *lastTransportEpoch_ != epoch) {
                motionClock_.anchorSeconds.reset();
                lastTransportEpoch_ = epoch;
            }
        } else if (lastTransportEpoch_) {
            // The epoch provider was taken away: the anchor is dropped once, and clearing the
            // stored epoch keeps later ticks from doing it again.
            motionClock_.anchorSeconds.reset();
            lastTransportEpoch_.reset();
        }
        const double rate = playbackRateProvider ? playbackRateProvider() : 1.0;
        position = rationalFromSeconds(motionClock_.advance(source.seconds(), now, rate));
    }
    animatedPosition_ = position;

    if (followsPlayheadWhilePlaying_ && viewport_) {
        TimelineViewport followed = *viewport_;
        // Puts the position in the middle of the window: at 20 s with 8 s visible the window
        // starts at 16 s, before normalize() has its say.
        followed.visibleStart = position - rationalFromSeconds(viewport_->visibleDuration.seconds() * 0.5);
        followed.normalize();
        // Compared after normalize(), so a window that ends up where it was causes neither a full
        // repaint nor a report. When it does move, everything drawn shifts and the strips alone
        // would not be enough.
        if (!(followed == *viewport_)) {
            viewport_ = followed;
            update();
            if (liveScrollSink)
                liveScrollSink(followed, position);
        }
    }
    movePlayheadStrip();
}

QRect TimelinePlayheadOverlayView::playheadStrip(const TimelineLayout& layout, double x)
{
    // The handle (centred on x, with its outline) and the line below it.
    const auto& c = layout.configuration;
    // The margin of 2 points covers the handle's outline and the line's rounding to a whole x.
    // With a handle 15 wide and x = 100 the strip runs from 90.5 to 109.5, and toAlignedRect()
    // widens that to whole pixels, 90 to 110.
    const double top = layout.rulerRect().bottom() - c.playheadHandleHeight - 1;
    return QRectF(x - c.playheadHandleWidth / 2 - 2, top - 2, c.playheadHandleWidth + 4,
        std::max(layout.bounds.bottom() - top + 2, 0.0))
        .toAlignedRect();
}

void TimelinePlayheadOverlayView::movePlayheadStrip()
{
    // Only the strip the playhead leaves and the one it enters are painted
    // again: the overlay is transparent, so whatever it covers repaints with
    // it, and that must not be the whole timeline on every frame.
    const TimelineLayout layout = makeLayout();
    const double x = displayedPlayhead(layout);
    // An unchanged x needs no repaint, so ticks during a standstill cost no drawing.
    if (stripX_ && *stripX_ == x)
        return;
    if (stripX_)
        update(playheadStrip(layout, *stripX_));
    update(playheadStrip(layout, x));
    stripX_ = x;
}

// The time without the motion clock's smoothing. The start timing goes before the provider, and
// before its scheduled moment the result stays at the start position.
RationalTime TimelinePlayheadOverlayView::currentPlayheadTime() const
{
    if (playbackStartTiming_) {
        const double elapsed = hostSeconds_() - playbackStartTiming_->scheduledAudioStartTimeSeconds;
        RationalTime position = playbackStartTiming_->timelineStartPosition;
        if (elapsed >= 0)
            position = position + rationalFromSeconds(elapsed);
        return position;
    }
    if (playheadProvider)
        return playheadProvider();
    return playhead_;
}

// A drag in progress overrides playback, so the playhead stays under the pointer while ticks go
// on. Between the start of the animation and its first tick there is no animated position yet, and
// the current time is used instead.
double TimelinePlayheadOverlayView::displayedPlayhead(const TimelineLayout& layout) const
{
    if (dragImmediateTime_)
        return layout.xPosition(*dragImmediateTime_);
    if (isPlaybackAnimating_) {
        if (animatedPosition_)
            return layout.xPosition(*animatedPosition_);
        if (playbackStartTiming_ || playheadProvider)
            return layout.xPosition(currentPlayheadTime());
    }
    return layout.xPosition(playhead_);
}

// The base class does not know about the video lane, so its presence is added here for the code in
// this class that lays things out.
TimelineLayout TimelinePlayheadOverlayView::makeLayout() const
{
    TimelineLayout layout = TimelineOverlayView::makeLayout();
    layout.videoLanePresent = videoLanePresent_;
    return layout;
}

// Ruler gestures

bool TimelinePlayheadOverlayView::acceptsPoint(const QPointF& point) const
{
    // Only the ruler band over the content is taken, from y = 0 to the ruler's height; the header
    // column and everything below are left to others.
    if (!document_ || !viewport_)
        return false;
    const TimelineLayout layout = makeLayout();
    const QRectF content = layout.contentRect();
    const double rulerBottom = layout.bounds.top() + layout.configuration.topRulerHeight;
    return point.y() >= 0 && point.y() <= rulerBottom && point.x() >= content.left() && point.x() <= content.right();
}

// Reaches 2 points past the drawn bracket on both sides to make it easier to grab. The bracket
// points right from the selection's start: at x = 100 with a width of 12 the area runs from 98 to
// 114. None when that edge is scrolled out of the content.
std::optional<QRectF> TimelinePlayheadOverlayView::selectionStartBracketRect(const TimelineLayout& layout) const
{
    if (!timeSelection_)
        return std::nullopt;
    const QRectF content = layout.contentRect();
    const double x = layout.xPosition(timeSelection_->start);
    if (x < content.left() || x > content.right())
        return std::nullopt;
    const auto& c = layout.configuration;
    return QRectF(x - 2, 1, c.selectionBracketWidth + 4, c.selectionBracketHeight);
}

// The mirror image of the start bracket, lying inside the selection: at x = 100 the area runs from
// 86 to 102.
std::optional<QRectF> TimelinePlayheadOverlayView::selectionEndBracketRect(const TimelineLayout& layout) const
{
    if (!timeSelection_)
        return std::nullopt;
    const QRectF content = layout.contentRect();
    const double x = layout.xPosition(timeSelection_->end);
    if (x < content.left() || x > content.right())
        return std::nullopt;
    const auto& c = layout.configuration;
    return QRectF(x - c.selectionBracketWidth - 2, 1, c.selectionBracketWidth + 4, c.selectionBracketHeight);
}

// Follows the displayed playhead, so during playback the handle can be grabbed where it is seen.
// It is 2 points wider than the handle on each side but no taller.
QRectF TimelinePlayheadOverlayView::playheadHandleHitRect(const TimelineLayout& layout) const
{
    const auto& c = layout.configuration;
    const double x = displayedPlayhead(layout);
    const double rulerBottom = layout.rulerRect().bottom();
    const double w = c.playheadHandleWidth + 4;
    return QRectF(x - w / 2, rulerBottom - 1 - c.playheadHandleHeight, w, c.playheadHandleHeight);
}

// Only records what was hit and where; whether this becomes a drag or stays a click is decided by
// dragTo() and releaseAt(). The brackets are tested before the playhead handle, so a bracket wins
// where they overlap, and the start bracket wins over the end one.
void TimelinePlayheadOverlayView::pressAt(const QPointF& point)
{
    const TimelineLayout layout = makeLayout();
    const RationalTime grabTime = layout.timeAtX(point.x());
    DragHitTarget target = DragHitTarget::rulerBand;
    const auto contains = [&point](const std::optional<QRectF>& rect) {
        return rect && rectContainsPoint(*rect, point.x(), point.y());
    };
    if (contains(selectionStartBracketRect(layout)))
        target = DragHitTarget::selectionStartBracket;
    else if (contains(selectionEndBracketRect(layout)))
        target = DragHitTarget::selectionEndBracket;
    else if (contains(playheadHandleHitRect(layout)))
        target = DragHitTarget::playheadHandle;
    dragMode_ = DragMode{};
    dragMode_.kind = DragMode::Kind::undetermined;
    dragMode_.grabPoint = point;
    dragMode_.grabTime = grabTime;
    dragMode_.target = target;
}

// Control leaves the time exactly as pointed at. With snapping on, a time that finds no boundary
// is also left as it is, not rounded to a frame; frames apply only with snapping off.
RationalTime TimelinePlayheadOverlayView::place(
    const RationalTime& time, const std::optional<RationalTime>& reference, bool control) const
{
    if (control)
        return time;
    if (snapToClipBoundary_)
        return snappedTime(time, reference).value_or(time);
    return frameDuration(time, reference);
}

void TimelinePlayheadOverlayView::dragTo(const QPointF& point, bool control)
{
    const TimelineLayout layout = makeLayout();
    const RationalTime t = layout.timeAtX(point.x());
    using Kind = DragMode::Kind;

    // The first effective move fixes the kind of drag. The code then runs on into the switch
    // below, so the same move already has its effect.
    if (dragMode_.kind == Kind::undetermined) {
        switch (dragMode_.target) {
        case DragHitTarget::rulerBand: {
            const QPointF delta = point - dragMode_.grabPoint;
            if (std::hypot(delta.x(), delta.y()) < dragThreshold)
                return;
            // Saved because the reset on the next line wipes the whole drag state.
            const RationalTime grab = dragMode_.grabTime;
            dragMode_ = DragMode{};
            dragMode_.kind = Kind::rangeSelect;
            dragMode_.grabTime = grab;
            // The old selection is withdrawn as soon as a new range begins, so its owner does not
            // keep it while the new one is being drawn.
            if (timeSelection_ && onTimeSelectionChange)
                onTimeSelectionChange(std::nullopt);
            break;
        }
        case DragHitTarget::playheadHandle: {
            const RationalTime grab = dragMode_.grabTime;
            dragMode_ = DragMode{};
            dragMode_.kind = Kind::playheadScrub;
            // Called once per scrub, before the first onPlayheadDrag. The handle has no movement
            // threshold, so the first move event is enough.
            if (onPlayheadDragStart)
                onPlayheadDragStart(grab);
            break;
        }
        case DragHitTarget::selectionStartBracket:
        case DragHitTarget::selectionEndBracket: {
            // The selection may have been cleared since the press; there is then nothing to trim
            // and the drag stays undetermined.
            if (!timeSelection_)
                return;
            const bool start = dragMode_.target == DragHitTarget::selectionStartBracket;
            // The edge that is not held stays fixed. Trimming the start of 2 to 5 s keeps 5 as the
            // anchor, and dragging on to 7 turns the selection over into 5 to 7. It must be read
            // before the callback below, which may clear timeSelection_.
            const RationalTime anchor = start ? timeSelection_->end : timeSelection_->start;
            if (onTimeSelectionChange)
                onTimeSelectionChange(std::nullopt);
            dragMode_ = DragMode{};
            dragMode_.kind = Kind::selectionTrim;
            dragMode_.anchor = anchor;
            dragMode_.edge = start ? TrimEdge::start : TrimEdge::end;
            break;
        }
        }
    }

    switch (dragMode_.kind) {
    case Kind::rangeSelect: {
        // The anchor is placed anew on each move from the raw grab time, because Control may be
        // pressed or let go during the drag.
        const RationalTime anchor = place(dragMode_.grabTime, std::nullopt, control);
        const RationalTime placed = place(t, anchor, control);
        // Dragging to the left of the anchor is allowed; sorting the two keeps start at or before
        // end.
        setPendingTimeSelection(TimelineTimeSelection{std::min(placed, anchor), std::max(placed, anchor)});
        update();
        break;
    }
    case Kind::selectionTrim: {
        const RationalTime placed = place(t, dragMode_.anchor, control);
        setPendingTimeSelection(
            TimelineTimeSelection{std::min(placed, dragMode_.anchor), std::max(placed, dragMode_.anchor)});
        update();
        break;
    }
    case Kind::playheadScrub: {
        // Unlike place(), scrubbing does not round to frames: it snaps to a clip boundary or
        // follows the pointer freely.
        RationalTime scrubbed = t;
        if (!control && snapToClipBoundary_)
            scrubbed = snappedTime(t, std::nullopt).value_or(t);
        // displayedPlayhead() puts this value before all others, so the playhead follows the drag
        // without waiting for setPlayhead().
        dragImmediateTime_ = scrubbed;
        update();
        if (onPlayheadDrag)
            onPlayheadDrag(scrubbed);
        break;
    }
    case Kind::undetermined:
    case Kind::idle:
        break;
    }
}

namespace {

std::string selectionText(const TimelineTimeSelection& selection)
{
    return "start=" + selection.start.secondsText(3) + " end=" + selection.end.secondsText(3)
        + " dur=" + (selection.end - selection.start).secondsText(3);
}

} // namespace

// Computes the result afresh from the release point and the Control state at that moment, rather
// than taking the last preview.
void TimelinePlayheadOverlayView::releaseAt(const QPointF& point, bool control)
{
    const TimelineLayout layout = makeLayout();
    const RationalTime t = layout.timeAtX(point.x());
    // Copied and reset before any callback runs, so code called from there finds no drag in
    // progress.
    const DragMode mode = dragMode_;
    dragMode_ = DragMode{};
    using Kind = DragMode::Kind;
    switch (mode.kind) {
    case Kind::selectionTrim: {
        const RationalTime placed = place(t, mode.anchor, control);
        const TimelineTimeSelection selection{std::min(placed, mode.anchor), std::max(placed, mode.anchor)};
        // The preview is ended before the final selection is reported, so a listener hears of an
        // empty preview first and then of the result.
        setPendingTimeSelection(std::nullopt);
        update();
        writeStandardOutputLine(std::string("[Selection] trim(") + (mode.edge == TrimEdge::start ? "start" : "end")
            + ") \u2192 " + selectionText(selection));
        if (onTimeSelectionChange)
            onTimeSelectionChange(selection);
        break;
    }
    case Kind::rangeSelect: {
        const RationalTime anchor = place(mode.grabTime, std::nullopt, control);
        const RationalTime placed = place(t, anchor, control);
        const TimelineTimeSelection selection{std::min(placed, anchor), std::max(placed, anchor)};
        setPendingTimeSelection(std::nullopt);
        update();
        writeStandardOutputLine("[Selection] " + selectionText(selection));
        if (onTimeSelectionChange)
            onTimeSelectionChange(selection);
        break;
    }
    case Kind::playheadScrub: {
        // Lets go of the override, so the playhead returns to its playback or stored position; the
        // owner learns the final time from the callback below.
        dragImmediateTime_.reset();
        update();
        RationalTime released = t;
        if (!control && snapToClipBoundary_)
            released = snappedTime(t, std::nullopt).value_or(t);
        if (onPlayheadDragEnd)
            onPlayheadDragEnd(released);
        break;
    }
    case Kind::undetermined:
        // The press never became a drag. On the ruler band that is a click, which seeks to the
        // pressed time and resets the selection; a press on a bracket or on the handle has no
        // effect.
        if (mode.target == DragHitTarget::rulerBand) {
            if (onSeek)
                onSeek(mode.grabTime);
            if (onRulerClickResetSelection)
                onRulerClickResetSelection();
        }
        break;
    case Kind::idle:
        break;
    }
}

RationalTime TimelinePlayheadOverlayView::frameDuration(
    const RationalTime& time, const std::optional<RationalTime>& reference) const
{
    if (!document_ || !document_->timecode)
        return time;
    const TimelineTimecode& timecode = *document_->timecode;
    std::int64_t rateNumerator = 0; // frames per second = rateNumerator / rateDenominator
    std::int64_t rateDenominator = 1;
    // The edit rate is preferred because it is a fraction and can state rates such as 30000/1001
    // exactly; the whole-number fps is used when it is absent or has a part below 1.
    if (timecode.editRate && timecode.editRate->numerator >= 1 && timecode.editRate->denominator >= 1) {
        rateNumerator = timecode.editRate->numerator;
        rateDenominator = timecode.editRate->denominator;
    } else {
        // A rate of zero would become the divisor further down, so the time is returned as it is.
        if (timecode.fps == 0)
            return time;
        rateNumerator = timecode.fps;
    }
    // The frame number exactly: time x rate as one fraction, so a time on a
    // frame boundary stays on that frame at 29.97 and 59.94.
    const __int128 num = static_cast<__int128>(time.numerator()) * rateNumerator;
    // With a rate of 30000/1001, frame 30 lies at 1001/1000 s: 30030000 / 1001000 is 30 with no
    // remainder, so `down` and `up` are the same frame. The 128 bits hold the product of two
    // 64-bit numbers.
    const __int128 den = static_cast<__int128>(time.denominator()) * rateDenominator;
    const __int128 down = floorDiv(num, den);
    const __int128 up = (num % den == 0) ? down : down + 1;
    __int128 frames;
    if (!reference || *reference == time) {
        // Nearest, halves away from zero.
        const __int128 twice = 2 * (num - down * den); // 2 x remainder, in [0, 2 den)
        // For a negative time the half goes down: -2.5 frames lies between -3 and -2 and becomes
        // -3, just as 2.5 becomes 3.
        if (twice == den)
            frames = num < 0 ? down : up;
        else
            frames = twice > den ? up : down;
    } else if (time > *reference) {
        frames = down;
    } else {
        frames = up;
    }
    // Frame times are exact fractions, frames x denominator / numerator: 30 frames at 30000/1001
    // give 1.001 s. Only when the numerator exceeds 64 bits is the result computed in floating
    // point.
    const auto exactNumerator = toInt64(frames * rateDenominator);
    if (exactNumerator)
        return RationalTime(*exactNumerator, rateNumerator);
    return RationalTime::fromSeconds(static_cast<double>(frames) * static_cast<double>(rateDenominator)
        / static_cast<double>(rateNumerator));
}

// Gathers the start and end of all clips that have a timeline range, on all tracks and not just
// the visible ones, and does so again on each call. None means there is no document, no such clip
// or no boundary chosen; the callers then keep the unsnapped time.
std::optional<RationalTime> TimelinePlayheadOverlayView::snappedTime(
    const RationalTime& time, const std::optional<RationalTime>& reference) const
{
    if (!document_)
        return std::nullopt;
    std::vector<double> boundaries;
    for (const TimelineTrack& track : document_->tracks)
        for (const TimelineClip& clip : track.clips)
            if (clip.timelineRange) {
                boundaries.push_back(clip.timelineRange->start.seconds());
                boundaries.push_back((clip.timelineRange->start + clip.timelineRange->duration).seconds());
            }
    if (boundaries.empty())
        return std::nullopt;
    // The boundaries come in track order, and clips on different tracks overlap in time, so they
    // are sorted before the search.
    std::sort(boundaries.begin(), boundaries.end());
    const std::optional<double> previous = reference ? std::optional<double>(reference->seconds()) : std::nullopt;
    const auto boundary = snapToBoundary(previous, time.seconds(), boundaries);
    if (!boundary)
        return std::nullopt;
    return RationalTime::fromSeconds(*boundary);
}

// Drawing

void TimelinePlayheadOverlayView::paintOverlay(QPainter& painter) const
{
    if (!document_ || !viewport_)
        return;
    const TimelineLayout layout = makeLayout();
    const QRectF content = layout.contentRect();
    const auto& c = layout.configuration;
    const QColor blue = roleColour(ColourRole::accent, dark_);
    QColor outline = Qt::white;
    outline.setAlphaF(0.85f);

    // A triangle with its upright side on the selection's edge and its tip pointing inwards; the
    // negative width mirrors it for the end. With 12 by 8 points at x = 100 the tip lies at (112,
    // 5) for the start and at (88, 5) for the end.
    const auto drawBracket = [&](double x, bool start) {
        const double w = start ? c.selectionBracketWidth : -c.selectionBracketWidth;
        const double h = c.selectionBracketHeight;
        QPainterPath path(QPointF(x, 1));
        path.lineTo(x, h + 1);
        path.lineTo(x + w, h / 2 + 1);
        path.closeSubpath();
        painter.fillPath(path, blue);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(path);
    };
    const auto drawBrackets = [&](const TimelineTimeSelection& selection) {
        // An empty selection has no inside to point to, so neither bracket is drawn.
        if (selection.start == selection.end)
            return;
        const double xs = layout.xPosition(selection.start);
        const double xe = layout.xPosition(selection.end);
        if (xs >= content.left() && xs <= content.right())
            drawBracket(xs, true);
        if (xe >= content.left() && xe <= content.right())
            drawBracket(xe, false);
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A selection being dragged takes the place of the settled one, and only it gets the shaded
    // area.
    if (pendingTimeSelection_) {
        // Cut to the content so the shade does not run into the header column. If the range lies
        // wholly outside, left is not below right and nothing is filled.
        const double left = std::max(layout.xPosition(pendingTimeSelection_->start), content.left());
        const double right = std::min(layout.xPosition(pendingTimeSelection_->end), content.right());
        if (left < right) {
            QColor shade = blue;
            shade.setAlphaF(0.22f);
            painter.fillRect(QRectF(left, content.top(), right - left, std::max(layout.bounds.bottom() - content.top(), 0.0)), shade);
        }
        drawBrackets(*pendingTimeSelection_);
    } else if (timeSelection_) {
        drawBrackets(*timeSelection_);
    }

    // Drawn last, so the playhead lies above the shade and the brackets.
    const double x = displayedPlayhead(layout);
    if (x >= content.left() && x <= content.right()) {
        const QColor red = roleColour(ColourRole::red, dark_);
        const double rulerBottom = layout.rulerRect().bottom();
        // The line is centred on the rounded x so its width does not flicker as it moves: at 100.4
        // it covers 99.25 to 100.75. The handle keeps the exact x and moves smoothly.
        painter.fillRect(QRectF(std::round(x) - 0.75, rulerBottom, 1.5, std::max(layout.bounds.bottom() - rulerBottom, 0.0)), red);
        const double w = c.playheadHandleWidth;
        const double h = c.playheadHandleHeight;
        // Leaves the handle's tip one point above the ruler's lower edge, where the line begins.
        // playheadStrip() uses the same formula, and the two must change together.
        const double top = rulerBottom - h - 1;
        QPainterPath handle(QPointF(x - w / 2, top));
        handle.lineTo(x + w / 2, top);
        handle.lineTo(x, top + h);
        handle.closeSubpath();
        painter.fillPath(handle, red);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(handle);
    }
    painter.restore();
}

// Paints the whole overlay each time; Qt clips it to the region given to update(), which is how
// the strip repaints stay small.
void TimelinePlayheadOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintOverlay(painter);
}

void TimelinePlayheadOverlayView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !acceptsPoint(event->position())) {
        // Remembers that this press was refused, so that the moves and the release that belong to
        // it are passed on as well.
        takingMouse_ = false;
        event->ignore();
        return;
    }
    takingMouse_ = true;
    pressAt(event->position());
    event->accept();
}

void TimelinePlayheadOverlayView::mouseMoveEvent(QMouseEvent* event)
{
    if (!takingMouse_) {
        event->ignore();
        return;
    }
    dragTo(event->position(), event->modifiers().testFlag(Qt::ControlModifier));
}

void TimelinePlayheadOverlayView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!takingMouse_) {
        event->ignore();
        return;
    }
    // Cleared before the gesture is finished, so moves arriving while the callbacks run are no
    // longer taken.
    takingMouse_ = false;
    releaseAt(event->position(), event->modifiers().testFlag(Qt::ControlModifier));
}

// Qt sends this in place of the second press, so it starts a gesture like one. Without it the
// second release would be ignored, and a drag begun with a double click would do nothing.
void TimelinePlayheadOverlayView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !acceptsPoint(event->position())) {
        takingMouse_ = false;
        event->ignore();
        return;
    }
    takingMouse_ = true;
    pressAt(event->position());
}

} // namespace turnvale
