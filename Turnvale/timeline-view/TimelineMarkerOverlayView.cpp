/*
 * Draws the timeline's markers as a strip of flags and labels with vertical lines running down
 * through the view, and turns clicks in that strip into selection and seek callbacks. Painting
 * goes from the document through makeLayout() to visibleMarkers() and labelPlacements(), and a
 * draw of the strip also rebuilds the tooltip areas that tooltipText() searches later. The strip
 * is kept in a cached image, so a change that affects it has to reach inputsChanged() before the
 * next paint. Mouse events are tested with acceptsPoint() first and then handled in
 * handleMouseDown().
 */
#include "Turnvale/timeline-view/TimelineMarkerOverlayView.h"

#include "Turnvale/timeline-view/CanvasDrawingHelpers.h"
#include "Turnvale/timeline-view/PositionTimecodeText.h"
#include "Turnvale/timeline-view/TimelineRulerOverlayView.h"
#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>

namespace turnvale {

namespace {

// Shared by labelPlacements(), which measures with it, and paintOverlay(), which draws with it;
// the two must agree or the cut texts would no longer fit their rectangles.
QFont markerLabelFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

QColor selectedMarkerColour(bool dark) { return breakpointHandleColour(dark); }

} // namespace

// The shape is a pentagon 8 points wide and 10 high with its tip at the bottom. Scaling about the
// centre makes it grow on all sides: an outset of 3 gives the factor 1.6, so the half width goes
// from 4 to 6.4 and the half height from 5 to 8, which lifts the top 3 points higher.
QPainterPath markerFlagPath(double x, const QRectF& strip, double outset)
{
    const double top = strip.top() + 0.5;
    const QPointF centre(x, top + 5);
    const double factor = outset / 5 + 1;
    const QPointF corners[] = {{x - 4, top}, {x + 4, top}, {x + 4, top + 6}, {x, top + 10}, {x - 4, top + 6}};
    QPainterPath path;
    for (int i = 0; i < 5; ++i) {
        const QPointF p = centre + (corners[i] - centre) * factor;
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

TimelineMarkerOverlayView::TimelineMarkerOverlayView(QWidget* parent) : TimelineOverlayView(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TimelineMarkerOverlayView::setSelectedMarkerID(const std::optional<std::int64_t>& id)
{
    if (id == selectedMarkerID_)
        return;
    selectedMarkerID_ = id;
    inputsChanged();
}

// The strip's image shows the old inputs, so it is dropped before the repaint is asked for;
// update() alone would paint from the stale image.
void TimelineMarkerOverlayView::inputsChanged()
{
    cache_.invalidateAll();
    update();
}

// All four edges of the strip count as inside here, unlike in rectContainsPoint(). Without markers
// nothing is accepted, so the press handlers let those clicks go.
bool TimelineMarkerOverlayView::acceptsPoint(const QPointF& point) const
{
    if (!document_ || !viewport_ || document_->markers.empty())
        return false;
    const TimelineLayout layout = makeLayout();
    if (!(layout.configuration.markerStripHeight > 0))
        return false;
    const QRectF strip = layout.markerStripRect();
    return point.x() >= strip.left() && point.x() <= strip.right() && point.y() >= strip.top()
        && point.y() <= strip.bottom();
}

// Searches all markers of the document, not just those on screen, and measures from the unrounded
// position rather than from the drawn line.
void TimelineMarkerOverlayView::handleMouseDown(double x, int clickCount)
{
    const TimelineLayout layout = makeLayout();
    const TimelineMarker* nearest = nullptr;
    double nearestDistance = std::numeric_limits<double>::infinity();
    if (document_)
        for (const TimelineMarker& marker : document_->markers) {
            const double distance = std::fabs(layout.xPosition(marker.position) - x);
            // The strict comparison keeps the earlier marker when two are equally near.
            if (distance < nearestDistance) {
                nearest = &marker;
                nearestDistance = distance;
            }
        }
    if (nearest && nearestDistance <= 7) {
        // `nearest` points into the document, and the selection callback may lead to setDocument()
        // replacing it. The copy keeps the position valid for the seek that follows.
        const TimelineMarker marker = *nearest;
        if (onMarkerSelect)
            onMarkerSelect(marker);
        if (clickCount >= 2 && onSeek)
            onSeek(marker.position);
        return;
    }
    // A click away from any marker clears the selection; a double click there seeks to the time
    // under the pointer instead of a marker's position.
    if (onMarkerSelect)
        onMarkerSelect(std::nullopt);
    if (clickCount >= 2 && onSeek)
        onSeek(layout.timeAtX(x));
}

// An absent or empty label is replaced by a general word. The time line is added only when there
// is a document, since both the composition start and the timecode come from it.
std::string TimelineMarkerOverlayView::markerTooltip(const TimelineMarker& marker) const
{
    std::string text = marker.label && !marker.label->empty() ? *marker.label : "Marker";
    if (document_) {
        // Marker positions count from the start of the composition, so its start is added to show
        // the absolute position; without one the count begins at zero.
        const RationalTime start = document_->compositionStart.value_or(RationalTime::zero);
        text += "\n" + positionTimecodeText(start + marker.position, document_->timecode);
    }
    return text + "\nClick selects \u00b7 double-click jumps here";
}

// The first matching area wins. Flag areas are 14 points wide, so markers with lines at 100.5 and
// 110.5 overlap between 103.5 and 107.5, and there the one earlier in the document answers. An
// empty result means no area was hit.
std::string TimelineMarkerOverlayView::tooltipText(const QPointF& point) const
{
    for (const TooltipEntry& entry : tooltipEntries_)
        if (rectContainsPoint(entry.rect, point.x(), point.y()))
            return entry.label;
    return {};
}

// Reads document_ without a test, so callers check it first. The result keeps the document's
// order, which the label placement and the pairing in paintOverlay() rely on.
std::vector<TimelineMarkerOverlayView::VisibleMarker> TimelineMarkerOverlayView::visibleMarkers(
    const TimelineLayout& layout) const
{
    std::vector<VisibleMarker> visible;
    const QRectF content = layout.contentRect();
    for (std::size_t i = 0; i < document_->markers.size(); ++i) {
        const TimelineMarker& marker = document_->markers[i];
        const double x = layout.xPosition(marker.position);
        if (x < content.left() || x > content.right())
            continue;
        // The half point centres a line one point wide on a pixel column, so it stays sharp: x =
        // 100.3 gives a line at 100.5, and 100.6 gives one at 101.5.
        visible.push_back({i, x, std::round(x) + 0.5, selectedMarkerID_ == marker.id});
    }
    return visible;
}

// Works through the markers once, remembering where the last placed label ended. The following
// entry of `visible` is taken as the next flag to the right, so this counts on markers being in
// time order.
std::vector<TimelineMarkerOverlayView::LabelPlacement> TimelineMarkerOverlayView::labelPlacements(
    const TimelineLayout& layout, const std::vector<VisibleMarker>& visible) const
{
    std::vector<LabelPlacement> placements;
    const QRectF content = layout.contentRect();
    const QRectF strip = layout.markerStripRect();
    const QFontMetricsF metrics(markerLabelFont());
    double lastRight = -std::numeric_limits<double>::infinity();
    for (std::size_t v = 0; v < visible.size(); ++v) {
        const TimelineMarker& marker = document_->markers[visible[v].index];
        if (!marker.label || marker.label->empty())
            continue;
        const double xl = visible[v].x + 7;
        double end = content.right() - 2;
        // On a dense file the next flag would cover the text: it ends short of it.
        if (v + 1 < visible.size()) {
            const VisibleMarker& next = visible[v + 1];
            // The flag's real outline is used because a selected flag is wider. For a marker at x
            // = 100 and the next line at 150.5, the label starts at 107 and must end by 144.5, or
            // by 142.1 if that next marker is selected.
            end = std::min(end, markerFlagPath(next.lineX, strip, next.selected ? 3 : 0).boundingRect().left() - 2);
        }
        // A label that would crowd the previous one is skipped whole and leaves lastRight alone,
        // so it takes no room from those after it.
        if (xl < lastRight + 6 || xl >= end)
            continue;
        const QString label = QString::fromStdString(*marker.label);
        const double width = std::min(end - xl, metrics.horizontalAdvance(label));
        // The extra half point is slack for rounding, so that a text that just fits is not cut.
        const QString shown = metrics.elidedText(label, Qt::ElideRight, width + 0.5);
        if (shown.isEmpty() || shown == QString(QChar(0x2026)))
            continue;
        const double h = metrics.height();
        placements.push_back({visible[v].index, QRectF(xl, strip.center().y() - h / 2, width, h), shown});
        lastRight = xl + width;
    }
    return placements;
}

void TimelineMarkerOverlayView::paintOverlay(QPainter& painter)
{
    // Cleared before the early returns, so that a draw that shows nothing also leaves no tooltip
    // areas behind.
    tooltipEntries_.clear();
    if (!document_ || !viewport_ || document_->markers.empty())
        return;
    const TimelineLayout layout = makeLayout();
    const auto& c = layout.configuration;
    if (!(c.markerStripHeight > 0))
        return;
    const QRectF strip = layout.markerStripRect();

    painter.save();
    // The strip's background, separators and caption.
    painter.fillRect(QRectF(layout.bounds.left(), strip.top(), layout.bounds.width(), strip.height()),
        headerBackgroundColour(dark_));
    painter.setPen(QPen(roleColour(ColourRole::separator, dark_), 1));
    painter.drawLine(QPointF(layout.bounds.left(), strip.bottom() - 0.5), QPointF(layout.bounds.right(), strip.bottom() - 0.5));
    painter.drawLine(QPointF(c.leftColumnWidth - 0.5, strip.top()), QPointF(c.leftColumnWidth - 0.5, strip.bottom()));
    drawHeaderColumnLabel(
        painter, QStringLiteral("MARKERS"), QRectF(layout.bounds.left(), strip.top(), c.leftColumnWidth, strip.height()), dark_);

    const std::vector<VisibleMarker> visible = visibleMarkers(layout);
    const QColor yellow = roleColour(ColourRole::yellow, dark_);
    const QColor shadow = whiteLevel(0, 0.3);
    const QColor selectedColour = selectedMarkerColour(dark_);
    // The lines go first so that the flags and labels cover them.
    paintLines(painter, layout);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(markerLabelFont());
    const std::vector<LabelPlacement> labels = labelPlacements(layout, visible);
    // The labels are a subset of the visible markers in the same order, so one iterator moving
    // forward pairs them; it waits at its label until that marker's turn comes.
    auto label = labels.begin();
    for (const VisibleMarker& v : visible) {
        if (v.selected) {
            // Three fills of shrinking size, with factors 1.6, 1.3 and 1, leave a coloured rim, a
            // white ring and a coloured core.
            painter.fillPath(markerFlagPath(v.lineX, strip, 3), selectedColour);
            painter.fillPath(markerFlagPath(v.lineX, strip, 1.5), Qt::white);
            painter.fillPath(markerFlagPath(v.lineX, strip, 0), selectedColour);
        } else {
            const QPainterPath flag = markerFlagPath(v.lineX, strip, 0);
            painter.fillPath(flag, yellow);
            painter.setPen(QPen(shadow, 1));
            painter.drawPath(flag);
        }
        const std::string tooltip = markerTooltip(document_->markers[v.index]);
        tooltipEntries_.push_back({QRectF(v.lineX - 7, strip.top(), 14, strip.height()), tooltip});
        if (label != labels.end() && label->index == v.index) {
            painter.setPen(roleColour(ColourRole::text, dark_));
            painter.drawText(label->rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label->text);
            tooltipEntries_.push_back({label->rect.adjusted(-2, -2, 2, 2), tooltip});
            ++label;
        }
    }
    painter.restore();
}

void TimelineMarkerOverlayView::paintLines(QPainter& painter, const TimelineLayout& layout) const
{
    std::vector<double> normal;
    std::vector<double> selected;
    for (const VisibleMarker& v : visibleMarkers(layout))
        (v.selected ? selected : normal).push_back(v.lineX);
    painter.setBrush(Qt::NoBrush);
    const double top = layout.markerStripRect().top();
    const double bottom = layout.bounds.height();
    strokeVerticalLines(painter, normal, top, bottom, QPen(whiteLevel(0, 0.3), 3));
    strokeVerticalLines(painter, normal, top, bottom, QPen(roleColour(ColourRole::yellow, dark_), 1));
    strokeVerticalLines(painter, selected, top, bottom, QPen(selectedMarkerColour(dark_), 3));
    strokeVerticalLines(painter, selected, top, bottom, QPen(Qt::white, 1));
}

// The cached image was drawn for the old size, and the strip spans the full width.
void TimelineMarkerOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    cache_.invalidateAll();
}

void TimelineMarkerOverlayView::paintEvent(QPaintEvent* event)
{
    if (!document_ || !viewport_ || document_->markers.empty()) {
        // paintOverlay() does not run on this path, so the areas of the last draw have to be
        // dropped here.
        tooltipEntries_.clear();
        return;
    }
    const TimelineLayout layout = makeLayout();
    if (!(layout.configuration.markerStripHeight > 0)) {
        tooltipEntries_.clear();
        return;
    }
    QPainter painter(this);
    // The strip, with its flags and labels, is kept in an image: what moves
    // above it repaints from there, and its tooltip areas stay those of the
    // last draw. Below it the markers are lines only, drawn straight.
    const int stripBottom = static_cast<int>(std::ceil(layout.markerStripRect().bottom()));
    // The cached area begins at the top of the view rather than at the strip, so it also holds the
    // part of a selected flag that rises above the strip. The clamp keeps it within a view shorter
    // than the strip.
    const QRect strip(0, 0, width(), std::clamp(stripBottom, 0, height()));
    cache_.paint(painter, event->region() & strip, strip, devicePixelRatioF(),
        [this](QPainter& target, const QRect&) { paintOverlay(target); });
    const QRegion below = event->region() - strip;
    if (below.isEmpty())
        return;
    // The clip keeps the lines, which start at the strip's top, from being stroked a second time
    // over the image.
    painter.setClipRegion(below);
    paintLines(painter, layout);
}

bool TimelineMarkerOverlayView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const std::string text = tooltipText(help->pos());
        if (text.empty()) {
            // Not ours: the canvas beneath answers.
            event->ignore();
            return false;
        }
        QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
        return true;
    }
    return QWidget::event(event);
}

// An ignored press is passed on by Qt to the parent widget, so clicks outside the strip are not
// swallowed.
void TimelineMarkerOverlayView::mousePressEvent(QMouseEvent* event)
{
    if (!acceptsPoint(event->position())) {
        event->ignore();
        return;
    }
    handleMouseDown(event->position().x(), 1);
}

// Qt delivers an ordinary press before the double click, so the marker has already been selected
// once when this selects it again and seeks.
void TimelineMarkerOverlayView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!acceptsPoint(event->position())) {
        event->ignore();
        return;
    }
    handleMouseDown(event->position().x(), 2);
}

// A click in the strip is the whole gesture; its moves and release end here.
void TimelineMarkerOverlayView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void TimelineMarkerOverlayView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

} // namespace turnvale
