#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineMarker.h"
#include "Turnvale/timeline-view/CachedLayer.h"
#include "Turnvale/timeline-view/OverlayPassThrough.h"
#include "Turnvale/timeline-view/TimelineLayout.h"
#include "Turnvale/timeline-view/TimelineViewport.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// The flag of a marker at x in the strip, scaled about its centre by
// outset / 5 + 1.
QPainterPath markerFlagPath(double x, const QRectF& strip, double outset);

// The composition's markers: the marker strip under the ruler with its
// "MARKERS" caption, a line, flag and label per visible marker and a tooltip
// per flag and label. Takes clicks only inside the strip. Main thread.
class TimelineMarkerOverlayView : public QWidget {
public:
    struct TooltipEntry {
        QRectF rect;
        std::string label;
    };

    explicit TimelineMarkerOverlayView(QWidget* parent = nullptr);

    void setDocument(std::shared_ptr<const TimelineDocument> document);
    void setViewport(const std::optional<TimelineViewport>& viewport);
    void setTrackHeightScale(double scale);
    void setSelectedMarkerID(const std::optional<std::int64_t>& id);
    void setDarkAppearance(bool dark);

    std::function<void(const RationalTime&)> onSeek;
    std::function<void(const std::optional<TimelineMarker>&)> onMarkerSelect;

    TimelineLayout makeLayout() const;
    // `point` in this view's coordinates.
    bool acceptsPoint(const QPointF& point) const;
    // A click at x: selects the nearest marker within 7 points; a double
    // click also seeks to it (or to the clicked time).
    void handleMouseDown(double x, int clickCount);
    std::string markerTooltip(const TimelineMarker& marker) const;
    std::string tooltipText(const QPointF& point) const;
    // The tooltip areas of the last draw.
    const std::vector<TooltipEntry>& tooltipEntries() const { return tooltipEntries_; }

    // Paints (as paintEvent does) and rebuilds the tooltip areas.
    void paintOverlay(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The markers' lines, from the strip down.
    void paintLines(QPainter& painter, const TimelineLayout& layout) const;
    void redraw();

    CachedLayer cache_{true};
    std::shared_ptr<const TimelineDocument> document_;
    std::optional<TimelineViewport> viewport_;
    double trackHeightScale_ = 1;
    std::optional<std::int64_t> selectedMarkerID_;
    std::vector<TooltipEntry> tooltipEntries_;
    bool dark_ = true;
    OverlayPassThrough passThrough_;
};

} // namespace turnvale
