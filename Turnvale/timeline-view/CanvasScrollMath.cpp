/*
 * Computes how scrolling moves or zooms the visible time range, and how tall the canvas content
 * is. The pan and zoom functions work on a copy of the viewport and return it only if it differs
 * from the current one, so an empty result means there is nothing to update.
 */
#include "Turnvale/timeline-view/CanvasScrollMath.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

std::optional<TimelineViewport> canvasScrollPan(
    const std::optional<TimelineViewport>& current, const TimelineLayout& layout, double delta)
{
    if (!current)
        return std::nullopt;
    TimelineViewport moved = *current;
    const double width = layout.contentRect().width();
    if (std::isfinite(delta) && delta != 0 && std::isfinite(width) && width > 0) {
        // A positive delta moves the view to earlier times: with 10 s visible across 500 pixels, a
        // delta of 50 shifts the start by -1 s.
        const double offset = current->visibleDuration.seconds() * (-delta / width);
        moved.visibleStart = moved.visibleStart + rationalFromSeconds(offset);
        moved.normalize();
    }
    if (moved == *current)
        return std::nullopt;
    return moved;
}

double canvasScrollZoomFactor(bool preciseDeltas, double delta)
{
    // With precise deltas, 100 units halve the factor: 100 gives 0.5 and -100 gives 2. The clamp
    // keeps one event between those limits.
    const double exponent = preciseDeltas ? delta / 100 : delta * 0.2016338611696504;
    return std::exp2(-std::clamp(exponent, -1.0, 1.0));
}

std::optional<TimelineViewport> canvasScrollZoom(const std::optional<TimelineViewport>& current,
    const TimelineLayout& layout, bool preciseDeltas, const std::optional<RationalTime>& anchor, double delta,
    double pointerX)
{
    if (!current || !std::isfinite(delta) || std::fabs(delta) <= 0.01)
        return std::nullopt;
    const double factor = canvasScrollZoomFactor(preciseDeltas, delta);
    const QRectF content = layout.contentRect();
    std::optional<RationalTime> pointerTime;
    // Outside the content area the pointer names no time, and zoom() gets an empty anchor.
    if (pointerX >= content.x() && pointerX <= content.x() + content.width())
        pointerTime = layout.timeAtX(pointerX);

    TimelineViewport zoomed = *current;
    if (anchor) {
        zoomed.zoom(factor, anchor);
        // Uses the duration after zooming, so it must follow zoom(). An anchor at 30 s with 20 s
        // now visible starts the view at 20 s, which centres the anchor.
        zoomed.visibleStart = *anchor - rationalFromSeconds(zoomed.visibleDuration.seconds() / 2);
        zoomed.normalize();
    } else {
        zoomed.zoom(factor, pointerTime);
    }
    if (zoomed == *current)
        return std::nullopt;
    return zoomed;
}

double canvasContentHeight(const TimelineDocument* document, double width,
    const std::optional<TimelineViewport>& viewport, double trackHeightScale, const TimelineLookupIndex* lookupIndex,
    bool videoLanePresent, const std::optional<double>& enclosingContentHeight)
{
    double height = 0;
    if (document == nullptr) {
        height = enclosingContentHeight.value_or(360);
    } else {
        TimelineLayout layout;
        layout.document = document;
        layout.bounds = QRectF(0, 0, std::max(width, 1.0), 1);
        layout.visibleRange = viewport ? TimelineTimeRange{viewport->visibleStart, viewport->visibleDuration}
                                       : timelineFullRange(document);
        layout.verticalTrackOffset = 0;
        layout.configuration = TimelineLayoutConfiguration::standard(trackHeightScale);
        layout.lookupIndex = lookupIndex;
        layout.videoLanePresent = videoLanePresent;
        height = layout.contentHeight();
    }
    // std::max(NaN, 1.0) returns NaN, so that case needs its own test.
    return std::isnan(height) ? 1 : std::max(height, 1.0);
}

} // namespace turnvale
