/*
 * Works out which stretch of time the timeline shows and how zooming, scrolling and playhead
 * following change it. Viewport operations that move the window end in normalize(), which restores
 * the span and start limits. The two boxes each hold a temporary viewport together with the stored
 * one it was based on, and it counts only while the stored viewport still equals that basis.
 * displayedViewport() passes the settling box's answer to the follow box as its candidate. A
 * gesture arms the settling box on each change, and the delayed commit hands the last viewport
 * over and empties the box.
 */
#include "Turnvale/timeline-view/TimelineViewport.h"

#include "Turnvale/timeline-view/TimelineLayout.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

const RationalTime runOut{14400, 1};

// Refuses NaN and infinity as well as zero and negative values.
bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

RationalTime viaSeconds(double value) { return RationalTime::fromSeconds(value); }

} // namespace

RationalTime clampToRange(const TimelineTimeRange& range, const RationalTime& time)
{
    if (time < range.start)
        return range.start;
    const RationalTime end = range.end();
    if (end < time)
        return end;
    return time;
}

TimelineViewport TimelineViewport::fitted(const TimelineDocument* document)
{
    TimelineTimeRange range = timelineFullRange(document);
    // An empty range becomes one second, so the limits below stay positive and later divisions by
    // the duration have a usable divisor.
    if (range.duration <= RationalTime::zero)
        range = {RationalTime::zero, RationalTime(1, 1)};
    const double D = range.duration.seconds();
    TimelineViewport viewport;
    // Zooming out reaches four times the document but at least 600 s: 60 s of content gives 600,
    // 300 s gives 1200.
    viewport.maximumVisibleDuration = 4 * D <= 600 ? RationalTime(600, 1) : viaSeconds(4 * D);
    // Zooming in stops at a thousandth of the document, but not below 0.05 s unless the document
    // itself is shorter: 100 s gives 0.1, 20 s gives 0.05, 0.02 s gives 0.02.
    viewport.minimumVisibleDuration = viaSeconds(std::min(D, std::max(D / 1000, 0.05)));
    viewport.fullRange = range;
    viewport.visibleStart = range.start;
    viewport.visibleDuration = range.duration;
    viewport.verticalTrackOffset = 0;
    viewport.normalize();
    return viewport;
}

RationalTime TimelineViewport::clampVisibleDuration(const RationalTime& duration) const
{
    if (duration < minimumVisibleDuration)
        return minimumVisibleDuration;
    if (maximumVisibleDuration < duration)
        return maximumVisibleDuration;
    return duration;
}

void TimelineViewport::normalize()
{
    // The span is limited first because the latest allowed start depends on it. For a 60 s
    // document fully in view, that start is 60 + 14400 - 60 = 14400 s.
    visibleDuration = clampVisibleDuration(visibleDuration);
    if (visibleStart < fullRange.start)
        visibleStart = fullRange.start;
    const RationalTime upper = fullRange.start + fullRange.duration + runOut - visibleDuration;
    if (upper < visibleStart)
        visibleStart = upper;
    // Repeated because the upper limit can lie before the document. With 10000 s of content and a
    // 40000 s span it is 10000 + 14400 - 40000 = -15600, and the document start has to win.
    if (visibleStart < fullRange.start)
        visibleStart = fullRange.start;
}

void TimelineViewport::zoom(double factor, const std::optional<RationalTime>& anchorTime)
{
    if (!isPositiveFinite(factor))
        return;
    const double V = visibleDuration.seconds();
    RationalTime anchor = anchorTime.value_or(visibleStart + viaSeconds(V * 0.5));
    // The default centre is limited too, so zooming while scrolled into the run-out works around
    // the document's end.
    anchor = clampToRange(fullRange, anchor);
    const RationalTime newDuration = clampVisibleDuration(viaSeconds(factor * V));
    // The anchor's place in the window as a fraction of the span. Start 10, span 20, anchor 15 and
    // factor 0.5 give 0.25, so the new 10 s window starts at 15 - 2.5 = 12.5. An anchor outside
    // the window gives a value below 0 or above 1, and the same formula holds. A zero span must
    // not be divided by.
    const double fraction = visibleDuration > RationalTime::zero ? (anchor - visibleStart).seconds() / V : 0.5;
    visibleDuration = newDuration;
    // Uses the limited duration, not factor times V; otherwise the window would drift when zooming
    // on at a limit.
    visibleStart = anchor - viaSeconds(newDuration.seconds() * fraction);
    normalize();
}

void TimelineViewport::setZoomLevel(double level, const std::optional<RationalTime>& anchorTime)
{
    const double full = fullRange.duration.seconds();
    if (!isPositiveFinite(level) || !(full > 0))
        return;
    const RationalTime anchor = anchorTime.value_or(visibleStart + viaSeconds(visibleDuration.seconds() * 0.5));
    visibleDuration = clampVisibleDuration(viaSeconds(full / level));
    // Unlike zoom(), this moves the anchor to the middle: level 4 on a 60 s document shows 15 s,
    // and anchor 30 starts the window at 22.5.
    visibleStart = anchor - viaSeconds(visibleDuration.seconds() * 0.5);
    normalize();
}

void TimelineViewport::reveal(const RationalTime& time, double lead)
{
    const RationalTime t = clampToRange(fullRange, time);
    // NaN is handled first because std::clamp would pass it through. The cap of 0.45 keeps the
    // left and right margins from overlapping.
    const double limitedLead = std::isnan(lead) ? 0 : std::clamp(lead, 0.0, 0.45);
    const RationalTime margin = viaSeconds(limitedLead * visibleDuration.seconds());
    if (t < visibleStart + margin) {
        visibleStart = t - margin;
        normalize();
    } else if (visibleStart + visibleDuration - margin < t) {
        // Moves just far enough: with a window of 0 to 10, lead 0.1 and time 12, the start becomes
        // 12 + 1 - 10 = 3. normalize() may then shrink the margin near the document's ends.
        visibleStart = t + margin - visibleDuration;
        normalize();
    }
}

void TimelineViewport::revealIfOutside(const RationalTime& time, double lead)
{
    const RationalTime t = clampToRange(fullRange, time);
    // A time already in the window causes no scroll even when it is nearer the edge than the lead,
    // where reveal() would move.
    if (TimelineTimeRange{visibleStart, visibleDuration}.contains(t))
        return;
    reveal(t, lead);
}

std::optional<TimelineViewport> rebasedFollowViewport(
    const std::optional<TimelineViewport>& candidate, const TimelineViewport& live, const RationalTime& position)
{
    if (!candidate)
        return std::nullopt;
    if (!(candidate->fullRange == live.fullRange))
        return candidate;
    if (candidate->visibleDuration == live.visibleDuration)
        return live;
    // Starting from the candidate keeps its limits and vertical offset; only the start is
    // replaced. Position 50 with a 20 s span starts at 40.
    TimelineViewport rebased = *candidate;
    rebased.visibleStart = position - viaSeconds(rebased.visibleDuration.seconds() * 0.5);
    rebased.normalize();
    return rebased;
}

std::optional<TimelineViewport> SettlingViewportBox::effectiveViewport(const std::optional<TimelineViewport>& stored) const
{
    // Once the stored viewport is changed elsewhere, the held one no longer matches its basis and
    // is passed over, even before the box is emptied.
    if (live && basis == stored)
        return live;
    return stored;
}

void SettlingViewportBox::reset()
{
    if (pendingCommit)
        pendingCommit->cancel();
    pendingCommit.reset();
    live.reset();
    basis.reset();
}

void SettlingViewportBox::arm(const std::shared_ptr<SettlingViewportBox>& box, const TimelineViewport& shown,
    const std::optional<TimelineViewport>& stored, DelayScheduler& scheduler, CurrentViewport currentViewport,
    Commit commit)
{
    box->live = shown;
    box->basis = stored;
    // Each change restarts the wait, so changes at 0, 0.1 and 0.2 s lead to one commit at about
    // 0.35 s.
    if (box->pendingCommit)
        box->pendingCommit->cancel();
    // A waiting commit does not keep the box alive; if the box is gone by then, commitPending()
    // finds nothing to lock and returns.
    const std::weak_ptr<SettlingViewportBox> weak = box;
    box->pendingCommit = scheduler.schedule(settleDelaySeconds,
        [weak, currentViewport = std::move(currentViewport), commit = std::move(commit)] {
            commitOnMainThread(weak, currentViewport, commit);
        });
}

void SettlingViewportBox::commitOnMainThread(
    const std::weak_ptr<SettlingViewportBox>& box, const CurrentViewport& currentViewport, const Commit& commit)
{
    // Only ever scheduled on the main queue; elsewhere would race the view state.
    const QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no main thread to compare against, and the commit goes
    // ahead.
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        qWarning("SettlingViewportBox: commit off the main thread ignored");
        return;
    }
    commitPending(box, currentViewport, commit);
}

void SettlingViewportBox::commitPending(
    const std::weak_ptr<SettlingViewportBox>& weak, const CurrentViewport& currentViewport, const Commit& commit)
{
    const std::shared_ptr<SettlingViewportBox> box = weak.lock();
    if (!box || !box->live)
        return;
    const TimelineViewport settled = *box->live;
    const std::optional<TimelineViewport> stored = currentViewport ? currentViewport() : std::nullopt;
    const std::optional<TimelineViewport> armedAgainst = box->basis;
    // The values needed are copied out before this, and the handler runs after it, so a handler
    // that arms the box again does not have its new state wiped.
    box->reset();
    if (stored == armedAgainst && commit)
        commit(settled);
}

std::optional<TimelineViewport> FollowViewportBox::effectiveViewport(
    const std::optional<TimelineViewport>& stored, const std::optional<TimelineViewport>& candidate) const
{
    if (live && basis == stored)
        return rebasedFollowViewport(candidate, *live, position);
    return candidate;
}

void FollowViewportBox::follow(
    const TimelineViewport& shown, const RationalTime& playhead, const std::optional<TimelineViewport>& stored)
{
    live = shown;
    position = playhead;
    basis = stored;
}

void FollowViewportBox::clear()
{
    // The position may stay because effectiveViewport() reads it only while live is set.
    live.reset();
    basis.reset();
}

std::optional<TimelineViewport> displayedViewport(const std::optional<TimelineViewport>& stored,
    const SettlingViewportBox& settling, const FollowViewportBox& follow)
{
    // Both boxes compare their basis with the stored viewport itself; the settling result only
    // serves as the follow box's candidate.
    return follow.effectiveViewport(stored, settling.effectiveViewport(stored));
}

} // namespace turnvale
