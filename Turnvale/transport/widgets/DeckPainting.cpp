/*
 * Turns palette colours, font settings, corner radii and symbol names into Qt painting objects and
 * shapes for the deck's widgets. Nothing is kept between calls: a widget reads its appearance from
 * its own palette, then passes it along to resolve a light or dark colour. The symbols are laid
 * out as fractions of the largest square that fits the box, so they scale with it, except for the
 * fixed-size up and down arrows. The painter's state is saved before a symbol and restored after
 * it.
 */
#include "Turnvale/transport/widgets/DeckPainting.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace turnvale {

QColor toQColor(const DeckColor& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

QColor toQColor(const DynamicColor& color, Appearance appearance) { return toQColor(color.resolve(appearance)); }

Appearance appearanceOf(const QWidget& widget)
{
    // Lightness is the mean of the strongest and weakest channel, so a window colour of 0.2, 0.2,
    // 0.3 gives 0.25 and counts as dark. Exactly 0.5 counts as light.
    return widget.palette().color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

QFont counterFont(double pointSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    // If the named family is not installed, the hint makes Qt look for another monospaced face
    // rather than a proportional one.
    font.setStyleHint(QFont::Monospace);
    // The size goes in as whole pixels, rounded by adding a half: 11.4 gives 11 and 11.5 gives 12.
    // It must come out above zero, since Qt refuses a pixel size of 0.
    font.setPixelSize(static_cast<int>(pointSize + 0.5));
    font.setWeight(weight);
    return font;
}

QFont deckFont(double pointSize, QFont::Weight weight, double letterSpacing)
{
    QFont font;
    font.setPixelSize(static_cast<int>(pointSize + 0.5));
    font.setWeight(weight);
    // Zero leaves the font's own spacing alone; another value is added in pixels, not as a
    // percentage.
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

// Runs clockwise from the top left, stopping each side where the next corner's curve begins. With
// radii of 6 on a rectangle 100 wide, the top side goes from x 6 to x 94 and the arc ends at x
// 100, 6 below the top. Radii are used as given, so two that share a side must fit within its
// length.
QPainterPath roundedPath(const QRectF& r, const CornerRadii& radii)
{
    QPainterPath path;
    auto arc = [&](double radius, double cx, double cy, double start) {
        // Without a radius no arc is added, and the false result makes the caller draw to the
        // corner point itself, which keeps it square.
        if (radius <= 0)
            return false;
        // Qt measures angles counter-clockwise from three o'clock, so a sweep of -90 runs
        // clockwise. The top right arc starts at 90, the top of its circle, and ends at 0, its
        // right side.
        path.arcTo(QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius), start, -90);
        return true;
    };
    path.moveTo(r.left() + radii.topLeft, r.top());
    path.lineTo(r.right() - radii.topRight, r.top());
    if (!arc(radii.topRight, r.right() - radii.topRight, r.top() + radii.topRight, 90))
        path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.bottom() - radii.bottomRight);
    if (!arc(radii.bottomRight, r.right() - radii.bottomRight, r.bottom() - radii.bottomRight, 0))
        path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left() + radii.bottomLeft, r.bottom());
    if (!arc(radii.bottomLeft, r.left() + radii.bottomLeft, r.bottom() - radii.bottomLeft, 270))
        path.lineTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radii.topLeft);
    if (!arc(radii.topLeft, r.left() + radii.topLeft, r.top() + radii.topLeft, 180))
        path.lineTo(r.left(), r.top());
    path.closeSubpath();
    return path;
}

namespace {

QPainterPath triangle(const QRectF& b, bool pointsRight)
{
    QPainterPath p;
    if (pointsRight) {
        p.moveTo(b.left(), b.top());
        p.lineTo(b.right(), b.center().y());
        p.lineTo(b.left(), b.bottom());
    } else {
        p.moveTo(b.right(), b.top());
        p.lineTo(b.left(), b.center().y());
        p.lineTo(b.right(), b.bottom());
    }
    p.closeSubpath();
    return p;
}

} // namespace

void drawDeckSymbol(QPainter& painter, const QRectF& box, const std::string& name, const QColor& color)
{
    // Paired with the restore at the end. A branch that returned early would leak its pen and
    // brush into the caller's painting.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A box of 30 by 20 gives s = 20, a centred square starting at x 5, and a glyph area g that is
    // 12 wide from x 9, so half is 6.
    const double s = std::min(box.width(), box.height());
    const QRectF sq(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const QRectF g = sq.adjusted(s * 0.2, s * 0.2, -s * 0.2, -s * 0.2);
    const double half = g.width() / 2;
    QPen pen(color, std::max(1.0, s * 0.08));
    pen.setCapStyle(Qt::RoundCap);
    // Filled shapes are the starting state, without an outline. The line-drawn symbols below swap
    // this for an empty brush and the round-capped pen.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);

    if (name == "play.fill") {
        painter.drawPath(triangle(g.adjusted(half * 0.2, 0, 0, 0), true));
    } else if (name == "pause.fill") {
        // With half at 6 the bars cover 1.2 to 4.5 and 7.5 to 10.8 of the 12 units, which leaves
        // equal margins and a gap of 3.
        painter.drawRect(QRectF(g.left() + half * 0.2, g.top(), half * 0.55, g.height()));
        painter.drawRect(QRectF(g.right() - half * 0.75, g.top(), half * 0.55, g.height()));
    } else if (name == "stop.fill") {
        painter.drawRoundedRect(g.adjusted(half * 0.1, half * 0.1, -half * 0.1, -half * 0.1), 1.5, 1.5);
    } else if (name == "forward.fill" || name == "backward.fill") {
        const bool right = name == "forward.fill";
        painter.drawPath(triangle(QRectF(g.left(), g.top(), half, g.height()), right));
        painter.drawPath(triangle(QRectF(g.center().x(), g.top(), half, g.height()), right));
    } else if (name == "forward.end.fill" || name == "backward.end.fill") {
        const bool right = name == "forward.end.fill";
        const double bar = half * 0.25;
        // The triangle gives up one and a half bar widths: one for the bar and a half for the gap
        // between them.
        const QRectF tri = right ? QRectF(g.left(), g.top(), g.width() - bar * 1.5, g.height())
                                 : QRectF(g.left() + bar * 1.5, g.top(), g.width() - bar * 1.5, g.height());
        painter.drawPath(triangle(tri, right));
        painter.drawRect(right ? QRectF(g.right() - bar, g.top(), bar, g.height())
                               : QRectF(g.left(), g.top(), bar, g.height()));
    } else if (name == "arrowtriangle.up.fill" || name == "arrowtriangle.down.fill") {
        const bool up = name == "arrowtriangle.up.fill";
        QPainterPath p;
        const QRectF t(box.center().x() - 4, box.center().y() - 3, 8, 6);
        p.moveTo(t.left(), up ? t.bottom() : t.top());
        p.lineTo(t.right(), up ? t.bottom() : t.top());
        p.lineTo(t.center().x(), up ? t.top() : t.bottom());
        p.closeSubpath();
        painter.drawPath(p);
    } else if (name == "minus.magnifyingglass" || name == "plus.magnifyingglass") {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        const QRectF lens(g.left(), g.top(), g.width() * 0.72, g.height() * 0.72);
        painter.drawEllipse(lens);
        // 0.36 of the width both across and down is about 0.51 along the diagonal, just past the
        // circle's radius of 0.5, so the handle starts at the rim.
        painter.drawLine(lens.center() + QPointF(lens.width() * 0.36, lens.height() * 0.36), g.bottomRight());
        const double d = lens.width() * 0.22;
        painter.drawLine(lens.center() - QPointF(d, 0), lens.center() + QPointF(d, 0));
        if (name == "plus.magnifyingglass")
            painter.drawLine(lens.center() - QPointF(0, d), lens.center() + QPointF(0, d));
    } else if (name == "arrow.up.left.and.arrow.down.right") {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        painter.drawLine(g.topLeft(), g.bottomRight());
        painter.drawLine(g.topLeft(), g.topLeft() + QPointF(half * 0.7, 0));
        painter.drawLine(g.topLeft(), g.topLeft() + QPointF(0, half * 0.7));
        painter.drawLine(g.bottomRight(), g.bottomRight() - QPointF(half * 0.7, 0));
        painter.drawLine(g.bottomRight(), g.bottomRight() - QPointF(0, half * 0.7));
    } else if (name == "arrow.2.circlepath") {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, std::max(1.0, s * 0.05)));
        // Qt takes arc angles in sixteenths of a degree. The arcs span 20 to 170 and 200 to 350
        // degrees, leaving two gaps of 30.
        painter.drawArc(sq.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08), 20 * 16, 150 * 16);
        painter.drawArc(sq.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08), 200 * 16, 150 * 16);
    } else if (name == "folder") {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(g.left(), g.top() + g.height() * 0.2, g.width(), g.height() * 0.75), 2, 2);
        painter.drawLine(QPointF(g.left() + 1, g.top() + g.height() * 0.2), QPointF(g.left() + half * 0.7, g.top()));
    } else if (name == "point.topleft.down.to.point.bottomright.curvepath") {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        QPainterPath p(g.topLeft());
        // As g is square, the control points are its bottom left and top right corners, so the
        // curve leaves and arrives vertically, in an S.
        p.cubicTo(g.center() + QPointF(-half, half), g.center() + QPointF(half, -half), g.bottomRight());
        painter.drawPath(p);
    } else if (name == "slider.horizontal.below.rectangle") {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        painter.drawRect(QRectF(g.left(), g.top(), g.width(), g.height() * 0.5));
        painter.drawLine(QPointF(g.left(), g.bottom()), QPointF(g.right(), g.bottom()));
        painter.setBrush(color);
        // The pen is still set, so the dot grows by half the stroke: at s = 20 the radius is 1.4
        // plus 0.8.
        painter.drawEllipse(QPointF(g.center().x(), g.bottom()), s * 0.07, s * 0.07);
    } else if (name == "dot.scope") {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        painter.drawEllipse(g);
        painter.setBrush(color);
        painter.drawEllipse(g.center(), s * 0.08, s * 0.08);
    } else {
        // Text is drawn with the pen, which was switched off above and has to be set again. The
        // font is whatever the caller left on the painter.
        painter.setPen(color);
        painter.drawText(box, Qt::AlignCenter, QString::fromStdString(name));
    }
    painter.restore();
}

} // namespace turnvale
