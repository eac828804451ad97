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

QFont markerLabelFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

QColor selectedMarkerColour(bool dark) { return breakpointHandleColour(dark); }

} // namespace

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

TimelineMarkerOverlayView::TimelineMarkerOverlayView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    dark_ = isDarkAppearance();
}

void TimelineMarkerOverlayView::setDocument(std::shared_ptr<const TimelineDocument> document)
{
    if (document == document_)
        return;
    document_ = std::move(document);
    redraw();
}

void TimelineMarkerOverlayView::setViewport(const std::optional<TimelineViewport>& viewport)
{
    if (viewport == viewport_)
        return;
    viewport_ = viewport;
    redraw();
}

void TimelineMarkerOverlayView::setTrackHeightScale(double scale)
{
    if (scale == trackHeightScale_)
        return;
    trackHeightScale_ = scale;
    redraw();
}

void TimelineMarkerOverlayView::setSelectedMarkerID(const std::optional<std::int64_t>& id)
{
    if (id == selectedMarkerID_)
        return;
    selectedMarkerID_ = id;
    redraw();
}

void TimelineMarkerOverlayView::setDarkAppearance(bool dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    redraw();
}

void TimelineMarkerOverlayView::redraw()
{
    cache_.invalidateAll();
    update();
}

TimelineLayout TimelineMarkerOverlayView::makeLayout() const
{
    TimelineLayout layout;
    layout.document = document_.get();
    layout.bounds = QRectF(0, 0, width(), height());
    layout.visibleRange = viewport_ ? TimelineTimeRange{viewport_->visibleStart, viewport_->visibleDuration}
                                    : timelineFullRange(document_.get());
    layout.verticalTrackOffset = viewport_ ? viewport_->verticalTrackOffset : 0;
    layout.configuration = TimelineLayoutConfiguration::standard(trackHeightScale_);
    return layout;
}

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

void TimelineMarkerOverlayView::handleMouseDown(double x, int clickCount)
{
    const TimelineLayout layout = makeLayout();
    const TimelineMarker* nearest = nullptr;
    double nearestDistance = std::numeric_limits<double>::infinity();
    if (document_)
        for (const TimelineMarker& marker : document_->markers) {
            const double distance = std::fabs(layout.xPosition(marker.position) - x);
            if (distance < nearestDistance) {
                nearest = &marker;
                nearestDistance = distance;
            }
        }
    if (nearest && nearestDistance <= 7) {
        const TimelineMarker marker = *nearest;
        if (onMarkerSelect)
            onMarkerSelect(marker);
        if (clickCount >= 2 && onSeek)
            onSeek(marker.position);
        return;
    }
    if (onMarkerSelect)
        onMarkerSelect(std::nullopt);
    if (clickCount >= 2 && onSeek)
        onSeek(layout.timeAtX(x));
}

std::string TimelineMarkerOverlayView::markerTooltip(const TimelineMarker& marker) const
{
    std::string text = marker.label && !marker.label->empty() ? *marker.label : "Marker";
    if (document_) {
        const RationalTime start = document_->compositionStart.value_or(RationalTime::zero);
        text += "\n" + positionTimecodeText(start + marker.position, document_->timecode);
    }
    return text + "\nClick selects \u00b7 double-click jumps here";
}

std::string TimelineMarkerOverlayView::tooltipText(const QPointF& point) const
{
    for (const TooltipEntry& entry : tooltipEntries_)
        if (rectContainsPoint(entry.rect, point.x(), point.y()))
            return entry.label;
    return {};
}

void TimelineMarkerOverlayView::paintOverlay(QPainter& painter)
{
    tooltipEntries_.clear();
    if (!document_ || !viewport_ || document_->markers.empty())
        return;
    const TimelineLayout layout = makeLayout();
    const auto& c = layout.configuration;
    if (!(c.markerStripHeight > 0))
        return;
    const QRectF content = layout.contentRect();
    const QRectF strip = layout.markerStripRect();

    painter.save();
    // The strip's background, separators and caption.
    painter.fillRect(QRectF(layout.bounds.left(), strip.top(), layout.bounds.width(), strip.height()),
        headerBackgroundColour(dark_));
    painter.setPen(QPen(systemColour(SystemColour::separator, dark_), 1));
    painter.drawLine(QPointF(layout.bounds.left(), strip.bottom() - 0.5), QPointF(layout.bounds.right(), strip.bottom() - 0.5));
    painter.drawLine(QPointF(c.leftColumnWidth - 0.5, strip.top()), QPointF(c.leftColumnWidth - 0.5, strip.bottom()));
    drawHeaderColumnLabel(
        painter, QStringLiteral("MARKERS"), QRectF(layout.bounds.left(), strip.top(), c.leftColumnWidth, strip.height()), dark_);

    struct Visible {
        const TimelineMarker* marker;
        double x;
        double xr;
        bool selected;
    };
    std::vector<Visible> visible;
    for (const TimelineMarker& marker : document_->markers) {
        const double x = layout.xPosition(marker.position);
        if (x < content.left() || x > content.right())
            continue;
        visible.push_back({&marker, x, std::round(x) + 0.5, selectedMarkerID_ == marker.id});
    }
    const QColor yellow = systemColour(SystemColour::yellow, dark_);
    const QColor shadow = whiteLevel(0, 0.3);
    const QColor selectedColour = selectedMarkerColour(dark_);
    paintLines(painter, layout);

    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = markerLabelFont();
    const QFontMetricsF metrics(font);
    double lastRight = -std::numeric_limits<double>::infinity();
    for (const Visible& v : visible) {
        if (v.selected) {
            painter.fillPath(markerFlagPath(v.xr, strip, 3), selectedColour);
            painter.fillPath(markerFlagPath(v.xr, strip, 1.5), Qt::white);
            painter.fillPath(markerFlagPath(v.xr, strip, 0), selectedColour);
        } else {
            const QPainterPath flag = markerFlagPath(v.xr, strip, 0);
            painter.fillPath(flag, yellow);
            painter.setPen(QPen(shadow, 1));
            painter.drawPath(flag);
        }
        const std::string tooltip = markerTooltip(*v.marker);
        tooltipEntries_.push_back({QRectF(v.xr - 7, strip.top(), 14, strip.height()), tooltip});
        if (!v.marker->label || v.marker->label->empty())
            continue;
        const QString label = QString::fromStdString(*v.marker->label);
        const double w = metrics.horizontalAdvance(label);
        const double h = metrics.height();
        const double xl = v.x + 7;
        if (xl >= lastRight + 6 && xl < content.right() - 2) {
            const QRectF rect(xl, strip.center().y() - h / 2, std::min(content.right() - 2 - xl, w), h);
            painter.setFont(font);
            painter.setPen(systemColour(SystemColour::label, dark_));
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                metrics.elidedText(label, Qt::ElideRight, rect.width() + 0.5));
            tooltipEntries_.push_back({rect.adjusted(-2, -2, 2, 2), tooltip});
            lastRight = rect.right();
        }
    }
    painter.restore();
}

void TimelineMarkerOverlayView::paintLines(QPainter& painter, const TimelineLayout& layout) const
{
    const QRectF content = layout.contentRect();
    std::vector<double> normal;
    std::vector<double> selected;
    for (const TimelineMarker& marker : document_->markers) {
        const double x = layout.xPosition(marker.position);
        if (x < content.left() || x > content.right())
            continue;
        (selectedMarkerID_ == marker.id ? selected : normal).push_back(std::round(x) + 0.5);
    }
    painter.setBrush(Qt::NoBrush);
    const double top = layout.markerStripRect().top();
    const double bottom = layout.bounds.height();
    strokeVerticalLines(painter, normal, top, bottom, QPen(whiteLevel(0, 0.3), 3));
    strokeVerticalLines(painter, normal, top, bottom, QPen(systemColour(SystemColour::yellow, dark_), 1));
    strokeVerticalLines(painter, selected, top, bottom, QPen(selectedMarkerColour(dark_), 3));
    strokeVerticalLines(painter, selected, top, bottom, QPen(Qt::white, 1));
}

void TimelineMarkerOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    cache_.invalidateAll();
}

void TimelineMarkerOverlayView::paintEvent(QPaintEvent* event)
{
    if (!document_ || !viewport_ || document_->markers.empty()) {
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
    const QRect strip(0, 0, width(), std::clamp(stripBottom, 0, height()));
    cache_.paint(painter, event->region() & strip, strip, devicePixelRatioF(),
        [this](QPainter& target, const QRect&) { paintOverlay(target); });
    const QRegion below = event->region() - strip;
    if (below.isEmpty())
        return;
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

void TimelineMarkerOverlayView::mousePressEvent(QMouseEvent* event)
{
    if (!acceptsPoint(event->position())) {
        if (passThrough_.forwardPress(this, event))
            event->accept();
        else
            event->ignore();
        return;
    }
    passThrough_.clear();
    handleMouseDown(event->position().x(), 1);
}

void TimelineMarkerOverlayView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!acceptsPoint(event->position())) {
        if (passThrough_.forwardPress(this, event))
            event->accept();
        else
            event->ignore();
        return;
    }
    passThrough_.clear();
    handleMouseDown(event->position().x(), 2);
}

void TimelineMarkerOverlayView::mouseMoveEvent(QMouseEvent* event)
{
    if (!passThrough_.forwardFollowing(this, event))
        event->ignore();
}

void TimelineMarkerOverlayView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!passThrough_.forwardFollowing(this, event))
        event->ignore();
}

} // namespace turnvale
