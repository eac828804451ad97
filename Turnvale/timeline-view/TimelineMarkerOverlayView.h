#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineMarker.h"
#include "Turnvale/timeline-view/CachedLayer.h"
#include "Turnvale/timeline-view/TimelineLayout.h"
#include "Turnvale/timeline-view/TimelineOverlayView.h"
#include "Turnvale/timeline-view/TimelineViewport.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstddef>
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
class TimelineMarkerOverlayView : public TimelineOverlayView {
public:
    struct TooltipEntry {
        QRectF rect;
        std::string label;
    };

    explicit TimelineMarkerOverlayView(QWidget* parent = nullptr);

    void setSelectedMarkerID(const std::optional<std::int64_t>& id);

    std::function<void(const RationalTime&)> onSeek;
    std::function<void(const std::optional<TimelineMarker>&)> onMarkerSelect;

    // `point` in this view's coordinates.
    bool acceptsPoint(const QPointF& point) const;
    // A click at x: selects the nearest marker within 7 points; a double
    // click also seeks to it (or to the clicked time).
    void handleMouseDown(double x, int clickCount);
    std::string markerTooltip(const TimelineMarker& marker) const;
    std::string tooltipText(const QPointF& point) const;
    // The tooltip areas of the last draw.
    const std::vector<TooltipEntry>& tooltipEntries() const { return tooltipEntries_; }

    // A marker on the content: its index in the document's markers, its x and
    // its line's x (on a half point).
    struct VisibleMarker {
        std::size_t index = 0;
        double x = 0;
        double lineX = 0;
        bool selected = false;
    };
    std::vector<VisibleMarker> visibleMarkers(const TimelineLayout& layout) const;
    // One marker label as drawn: its rectangle and its text, cut at its tail
    // to the room it has.
    struct LabelPlacement {
        std::size_t index = 0; // of its marker
        QRectF rect;
        QString text;
    };
    // The labels of the visible markers, in marker order. A label starts 7
    // points right of its marker and keeps 6 points from the last label drawn;
    // it stops 2 points short of the next marker's flag and of the content's
    // end, cut at its tail, and gives way (is not drawn) when no letter fits.
    std::vector<LabelPlacement> labelPlacements(
        const TimelineLayout& layout, const std::vector<VisibleMarker>& visible) const;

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
    void inputsChanged() override;

    CachedLayer cache_{true};
    std::optional<std::int64_t> selectedMarkerID_;
    std::vector<TooltipEntry> tooltipEntries_;
};

} // namespace turnvale
