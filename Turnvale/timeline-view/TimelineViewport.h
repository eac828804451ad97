#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineTimeRange.h"
#include "Turnvale/timeline-view/DelayScheduler.h"

#include <functional>
#include <memory>
#include <optional>

namespace turnvale {

// `time` limited to [start, start + duration], both ends included.
RationalTime clampToRange(const TimelineTimeRange& range, const RationalTime& time);

// The visible time window of the timeline and its zoom limits. Times stay
// exact; only scaling by a real factor goes through seconds (rounded to the
// nanosecond).
struct TimelineViewport {
    TimelineTimeRange fullRange;
    RationalTime minimumVisibleDuration;
    RationalTime maximumVisibleDuration;
    RationalTime visibleStart;
    RationalTime visibleDuration;
    double verticalTrackOffset = 0;

    // The whole document in view; a missing or empty document as [0, 1 s).
    static TimelineViewport fitted(const TimelineDocument* document);

    // Scales the visible span by `factor` around `anchor` (the visible centre
    // when absent), keeping the anchor's place on screen. Factors below 1
    // zoom in; invalid factors change nothing.
    void zoom(double factor, const std::optional<RationalTime>& anchor);
    // Visible span = full duration / level, centred on the anchor.
    void setZoomLevel(double level, const std::optional<RationalTime>& anchor);
    // Scrolls so that `time` lies at least lead x span inside either edge.
    void reveal(const RationalTime& time, double lead);
    void revealIfOutside(const RationalTime& time, double lead);
    // Span within its limits; start never before the document, at most four
    // hours of run-out after its end.
    void normalize();
    RationalTime clampVisibleDuration(const RationalTime& duration) const;

    bool operator==(const TimelineViewport&) const = default;
};

// A follow animation's viewport rebased on a newly stored candidate: another
// document takes the candidate, the same span keeps `live`, another span is
// re-centred on the followed position.
std::optional<TimelineViewport> rebasedFollowViewport(
    const std::optional<TimelineViewport>& candidate, const TimelineViewport& live, const RationalTime& position);

// Holds the viewport the canvas already shows while a scroll or zoom gesture
// settles; commits it 0.15 s after the last change. Main thread only; shared
// by every copy of a session's view state.
class SettlingViewportBox {
public:
    using CurrentViewport = std::function<std::optional<TimelineViewport>()>;
    using Commit = std::function<void(const TimelineViewport&)>;

    static constexpr double settleDelaySeconds = 0.15;

    std::optional<TimelineViewport> live;
    std::optional<TimelineViewport> basis;
    std::shared_ptr<DelayedWork> pendingCommit;

    std::optional<TimelineViewport> effectiveViewport(const std::optional<TimelineViewport>& stored) const;
    // Cancels the pending commit and empties the box.
    void reset();

    // One change of the shown viewport: remembers it against the stored one
    // and (re)schedules the commit. The scheduled work holds the box weakly.
    static void arm(const std::shared_ptr<SettlingViewportBox>& box, const TimelineViewport& shown,
        const std::optional<TimelineViewport>& stored, DelayScheduler& scheduler, CurrentViewport currentViewport,
        Commit commit);
    // The body of the scheduled commit; off the main thread it does nothing.
    static void commitOnMainThread(
        const std::weak_ptr<SettlingViewportBox>& box, const CurrentViewport& currentViewport, const Commit& commit);
    // Commits `live` when the stored viewport has not moved since arming;
    // empties the box in any case.
    static void commitPending(
        const std::weak_ptr<SettlingViewportBox>& box, const CurrentViewport& currentViewport, const Commit& commit);
};

// Holds the viewport the playhead-follow animation has scrolled to. Main
// thread only.
class FollowViewportBox {
public:
    std::optional<TimelineViewport> live;
    RationalTime position;
    std::optional<TimelineViewport> basis;

    std::optional<TimelineViewport> effectiveViewport(
        const std::optional<TimelineViewport>& stored, const std::optional<TimelineViewport>& candidate) const;
    // One followed frame.
    void follow(const TimelineViewport& shown, const RationalTime& playhead, const std::optional<TimelineViewport>& stored);
    // Following ended or was suppressed; the position stays.
    void clear();
};

// What the timeline shows: the settling box first, then the follow box, the
// stored viewport as the fallback.
std::optional<TimelineViewport> displayedViewport(const std::optional<TimelineViewport>& stored,
    const SettlingViewportBox& settling, const FollowViewportBox& follow);

} // namespace turnvale
