/*
 * Paints a warning or info icon into a transparent pixmap. The bitmap has twice the requested
 * side, but all drawing uses device-independent units, so at size 16 a 32-pixel bitmap is drawn in
 * 0 to 16 coordinates.
 */
#include "Turnvale/export/widgets/GlyphPixmap.h"

#include <QPainter>
#include <QPainterPath>

namespace turnvale {

QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size)
{
    const qreal ratio = 2.0;
    QPixmap pixmap(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
    // Must precede the painter, which takes its coordinate scale from the pixmap when it begins.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    if (glyph == Glyph::warning) {
        QPainterPath triangle;
        triangle.moveTo(s / 2, 0.5);
        triangle.lineTo(s - 0.5, s - 1);
        triangle.lineTo(0.5, s - 1);
        triangle.closeSubpath();
        painter.fillPath(triangle, colour);
        painter.setPen(QPen(Qt::white, s / 8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(s / 2, s * 0.35), QPointF(s / 2, s * 0.62));
        // The round cap turns this zero-length stroke into a visible dot.
        painter.drawPoint(QPointF(s / 2, s * 0.8));
    } else {
        painter.setPen(QPen(colour, s / 10));
        painter.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        painter.setPen(QPen(colour, s / 8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(s / 2, s * 0.45), QPointF(s / 2, s * 0.72));
        painter.drawPoint(QPointF(s / 2, s * 0.28));
    }
    return pixmap;
}

} // namespace turnvale
