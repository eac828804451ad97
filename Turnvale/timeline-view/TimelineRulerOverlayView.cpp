/*
 * Paints the timeline's ruler: a background, two separator lines, the header column's caption, and
 * time ticks with labels over the content. On a repaint, paintEvent hands the work to a cache,
 * which calls paintOverlay when it needs a picture; paintOverlay takes its geometry from
 * tickDrawing and strokes it. Changed inputs and resizes must drop that cache, or an old picture
 * would be copied back to the screen.
 */
#include "Turnvale/timeline-view/TimelineRulerOverlayView.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace turnvale {

// Centres one line of text in `rect` by measuring the font's height. The clip cuts a caption wider
// than the column, and save/restore keeps the font, pen and clip from leaking into the caller's
// drawing.
void drawHeaderColumnLabel(QPainter& painter, const QString& text, const QRectF& rect, bool dark)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(9);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    const double h = QFontMetricsF(font).height();
    painter.save();
    painter.setFont(font);
    painter.setPen(roleColour(ColourRole::secondaryText, dark));
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawText(QRectF(rect.left(), rect.center().y() - h / 2, rect.width(), h),
        Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.restore();
}

TimelineRulerOverlayView::TimelineRulerOverlayView(QWidget* parent) : TimelineOverlayView(parent)
{
    // Presses over the ruler pass through to whatever widget lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TimelineRulerOverlayView::inputsChanged()
{
    // Must accompany update(): a repaint alone could be served from the cached picture.
    cache_.invalidateAll();
    update();
}

// Used both to measure labels in tickDrawing and to draw them in paintOverlay; the two must agree
// or text no longer fits its rectangle.
QFont TimelineRulerOverlayView::labelFont(bool bold)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(9);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

TimelineRulerOverlayView::TickDrawing TimelineRulerOverlayView::tickDrawing(const TimelineLayout& layout) const
{
    TickDrawing out;
    const auto& c = layout.configuration;
    const double contentLeft = layout.bounds.left() + c.leftColumnWidth;
    const double contentWidth = std::max(layout.bounds.width() - c.leftColumnWidth - c.rightInset, 1.0);
    const double contentRight = contentLeft + contentWidth;
    const double s = layout.visibleRange.start.seconds();
    const double d = layout.visibleRange.duration.seconds();
    // Pixels per second. With 1000 pixels showing 20 s, k is 50, and the 48 pixels passed on below
    // become 0.96 s. The floors keep an empty range or a too narrow view from dividing by zero.
    const double k = contentWidth / std::max(d, 0.001);
    const auto marks = layout.rulerMarks(48 / std::max(k, 0.0001));
    out.baselineY = layout.rulerRect().bottom() - 1;
    if (marks.empty())
        return out;

    const QFont bold = labelFont(true);
    const QFont regular = labelFont(false);
    const QFontMetricsF boldMetrics(bold);
    const QFontMetricsF regularMetrics(regular);
    const double cap = boldMetrics.capHeight();
    const double ascent = boldMetrics.ascent();
    const double y0 = out.baselineY;
    const double m = (layout.bounds.top() + y0) / 2;
    // Centres the capitals, not the whole font box, on m. With the top at 0, y0 27, cap 7 and
    // ascent 9, m is 13.5, labelTop 8 and the text's baseline 17; a major tick then rises 9
    // pixels, stopping one pixel short of the text.
    const double labelTop = m - cap / 2 - (ascent - cap);
    const double major = std::max(y0 - (m + cap / 2 + 1), 2.0);

    double lastRight = -std::numeric_limits<double>::infinity();
    for (const TimelineRulerMark& mark : marks) {
        const double x = k * (mark.timeSeconds - s) + contentLeft;
        if (x < contentLeft - 80 || x > contentRight + 80)
            continue;
        // The half pixel puts a line one unit wide in the middle of a pixel column: 120.3 becomes
        // 120.5.
        const double xt = std::round(x) + 0.5;
        const double length = mark.style == TimelineRulerMark::Style::major ? major
            : mark.style == TimelineRulerMark::Style::minor                 ? major / 2
                                                                            : major / 4;
        out.ticks.push_back({xt, length, mark.style});
        if (!mark.label)
            continue;
        const bool isBold = mark.style == TimelineRulerMark::Style::major;
        const QFontMetricsF& metrics = isBold ? boldMetrics : regularMetrics;
        const QString text = QString::fromStdString(*mark.label);
        const double w = metrics.horizontalAdvance(text);
        // A label stands whole on the content: centred on its tick where it
        // can be, nudged in at the edges (the start of the timeline). One
        // that has no room there, a tick off the content or a content
        // narrower than the label, is left out rather than cut.
        if (x < contentLeft || x > contentRight || w > contentWidth)
            continue;
        // std::clamp needs its lower bound not above its upper one, which the width check above
        // guarantees.
        const double xl = std::clamp(xt - w / 2, contentLeft, contentRight - w);
        // The earlier label wins, bold or not; a crowded one loses its text but keeps its tick.
        // This relies on marks coming in time order.
        if (xl >= lastRight + labelClearance) {
            out.labels.push_back({QRectF(xl, labelTop, w, metrics.height()), *mark.label, isBold, xt});
            lastRight = xl + w;
        }
    }
    return out;
}

void TimelineRulerOverlayView::paintOverlay(QPainter& painter) const
{
    // Comes before the early return, so the view is filled even without a document.
    painter.fillRect(QRectF(0, 0, width(), height()), timelineBackgroundColour(dark_));
    if (!document_ || !viewport_)
        return;
    const TimelineLayout layout = makeLayout();
    const auto& c = layout.configuration;
    const QColor separator = roleColour(ColourRole::separator, dark_);
    painter.save();
    painter.setPen(QPen(separator, 1));
    const double sx = layout.bounds.left() + c.leftColumnWidth - 0.5;
    painter.drawLine(QPointF(sx, layout.bounds.top()), QPointF(sx, layout.bounds.bottom()));
    const double by = layout.rulerRect().bottom() - 0.5;
    painter.drawLine(QPointF(layout.bounds.left(), by), QPointF(layout.bounds.right(), by));
    painter.restore();

    drawHeaderColumnLabel(painter, QStringLiteral("TIMELINE"),
        QRectF(layout.bounds.left(), layout.bounds.top(), c.leftColumnWidth,
            layout.rulerRect().bottom() - layout.bounds.top()),
        dark_);

    const TickDrawing drawing = tickDrawing(layout);
    if (drawing.ticks.empty())
        return;
    const QRectF content = layout.contentRect();
    painter.save();
    // Ticks are kept up to 80 pixels outside the content; this clip stops them from showing over
    // the header column.
    painter.setClipRect(
        QRectF(content.left(), layout.bounds.top(), content.width(), layout.bounds.height()), Qt::IntersectClip);
    // One path per style, so all ticks are stroked in three calls. The enum's value indexes both
    // this array and `alphas`, so a new style needs an entry in each.
    QPainterPath paths[3];
    for (const Tick& tick : drawing.ticks) {
        auto& path = paths[static_cast<int>(tick.style)];
        path.moveTo(tick.x, drawing.baselineY);
        path.lineTo(tick.x, drawing.baselineY - tick.length);
    }
    const QColor secondary = roleColour(ColourRole::secondaryText, dark_);
    for (const Label& label : drawing.labels) {
        painter.setFont(labelFont(label.bold));
        painter.setPen(secondary);
        painter.drawText(label.rect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
            QString::fromStdString(label.text));
    }
    const double alphas[3] = {0.7, 0.4, 0.2};
    for (int i = 0; i < 3; ++i) {
        QColor colour = roleColour(ColourRole::text, dark_);
        colour.setAlphaF(static_cast<float>(alphas[i]));
        painter.setPen(QPen(colour, 1));
        painter.drawPath(paths[i]);
    }
    painter.restore();
}

void TimelineRulerOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    cache_.invalidateAll();
}

void TimelineRulerOverlayView::paintEvent(QPaintEvent* event)
{
    // The callback ignores the rectangle it is given and paints the whole overlay.
    QPainter painter(this);
    // The playhead crosses the ruler on every frame: those repaints are copies.
    cache_.paint(painter, event->region(), rect(), devicePixelRatioF(),
        [this](QPainter& target, const QRect&) { paintOverlay(target); });
}

} // namespace turnvale
