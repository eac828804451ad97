/*
 * Paints each symbol as vector strokes and fills on the caller's painter, with sizes worked out
 * from the rectangle it is given. One branch is picked by comparing the name, between a save and a
 * restore of the painter, so pen, brush and antialiasing changes do not leak to the caller. The
 * sidebar symbol spans the full rectangle width; the others are placed in a centred square.
 */
#include "Turnvale/main-window/widgets/WindowIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace turnvale {

namespace {

// Only adds an outline to `path`; the caller sets pen and brush and paints it. In a 20 by 20
// square the box ends at x 4.4 and the cone at x 9.6, spanning y 2 to 18.
void speakerBody(QPainterPath& path, const QRectF& r)
{
    // A box with a flaring cone, on the left half.
    const double w = r.width();
    const double h = r.height();
    path.moveTo(r.left(), r.top() + h * 0.35);
    path.lineTo(r.left() + w * 0.22, r.top() + h * 0.35);
    path.lineTo(r.left() + w * 0.48, r.top() + h * 0.1);
    path.lineTo(r.left() + w * 0.48, r.top() + h * 0.9);
    path.lineTo(r.left() + w * 0.22, r.top() + h * 0.65);
    path.lineTo(r.left(), r.top() + h * 0.65);
    path.closeSubpath();
}

} // namespace

void drawWindowIcon(QPainter& painter, const std::string& name, const QRectF& rect, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    // Centred square on the shorter side: a 30 by 20 rectangle gives a 20 by 20 square starting 5
    // from the left.
    const QRectF r(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // A tenth of the side, but never thinner than 1.2: side 20 gives 2, and below side 12 the
    // floor takes over.
    QPen pen(colour, std::max(1.2, side / 10));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);

    if (name == "sidebar.trailing") {
        const QRectF frame(rect.left(), rect.top() + rect.height() * 0.12, rect.width(), rect.height() * 0.76);
        painter.setPen(QPen(colour, 1.3));
        painter.setBrush(Qt::NoBrush);
        // The inset of 0.65 is half the 1.3 pen width, so the stroke stays inside the frame.
        painter.drawRoundedRect(frame.adjusted(0.65, 0.65, -0.65, -0.65), 2.5, 2.5);
        const double split = frame.left() + frame.width() * 0.64;
        painter.drawLine(QPointF(split, frame.top() + 0.65), QPointF(split, frame.bottom() - 0.65));
        painter.setPen(QPen(colour, 1.1));
        for (int i = 0; i < 3; ++i) {
            // Three lines, at 30, 46 and 62 percent of the frame's height.
            const double y = frame.top() + frame.height() * (0.3 + 0.16 * i);
            painter.drawLine(QPointF(split + 2.5, y), QPointF(frame.right() - 2.5, y));
        }
    } else if (name == "xmark") {
        painter.setPen(pen);
        painter.drawLine(r.topLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomLeft());
    } else if (name == "headphones") {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath band;
        band.moveTo(r.left() + side * 0.1, r.top() + side * 0.65);
        // Qt counts angles anticlockwise from the right, so this starts at the far left and sweeps
        // clockwise over the top. arcTo first joins the current point to the arc's start, which
        // draws the short left leg.
        band.arcTo(QRectF(r.left() + side * 0.1, r.top() + side * 0.05, side * 0.8, side * 0.9), 180, -180);
        painter.drawPath(band);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(r.left(), r.top() + side * 0.55, side * 0.25, side * 0.45), 2, 2);
        painter.drawRoundedRect(QRectF(r.right() - side * 0.25, r.top() + side * 0.55, side * 0.25, side * 0.45), 2, 2);
    } else if (name == "hifispeaker.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const QRectF box(r.left() + side * 0.2, r.top(), side * 0.6, side);
        painter.drawRoundedRect(box, 2, 2);
        // The cones are painted over the box in white, whatever `colour` is; they are not holes.
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(box.center().x(), box.top() + side * 0.25), side * 0.1, side * 0.1);
        painter.drawEllipse(QPointF(box.center().x(), box.top() + side * 0.65), side * 0.2, side * 0.2);
    } else if (name == "speaker.slash.fill") {
        QPainterPath body;
        speakerBody(body, r);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(body);
        painter.setPen(pen);
        painter.drawLine(QPointF(r.left() + side * 0.05, r.top()), QPointF(r.right(), r.bottom()));
    }
    painter.restore();
}

} // namespace turnvale
