#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineLookupIndex.h"
#include "Turnvale/timeline-view/TimelineLayout.h"
#include "Turnvale/timeline-view/TimelineViewport.h"

#include <optional>

namespace turnvale {

// The canvas's answers to scroll gestures. `layout` is the canvas's layout
// for its current viewport; the results are new viewports, none when nothing
// would change. Main thread.

// A horizontal scroll of `delta` points; a positive delta shows earlier time.
std::optional<TimelineViewport> canvasScrollPan(
    const std::optional<TimelineViewport>& current, const TimelineLayout& layout, double delta);

// A zoom gesture: positive deltas zoom in, one wheel notch by 1.15, no event
// by more than 2 either way. Around `anchor` when given (the view is then
// centred on it), else around the time under the pointer, else the centre.
std::optional<TimelineViewport> canvasScrollZoom(const std::optional<TimelineViewport>& current,
    const TimelineLayout& layout, bool preciseDeltas, const std::optional<RationalTime>& anchor, double delta,
    double pointerX);

// The zoom factor of one scroll event (before limits of the viewport).
double canvasScrollZoomFactor(bool preciseDeltas, double delta);

// The height the canvas needs at `width`; at least 1. Without a document:
// the enclosing scroll view's content height, 360 outside one.
double canvasContentHeight(const TimelineDocument* document, double width,
    const std::optional<TimelineViewport>& viewport, double trackHeightScale, const TimelineLookupIndex* lookupIndex,
    bool videoLanePresent, const std::optional<double>& enclosingContentHeight);

} // namespace turnvale
