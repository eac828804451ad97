/*
 * Paints and hit-tests a push button whose look comes from one style plus the live enabled,
 * pressed and hover state. setStyle fixes the widget's geometry, and keyRect derives from it the
 * rectangle that both hit testing and painting start from. The setters and hover events store a
 * value and request a repaint; the colours are worked out afresh in each paint.
 */
#include "Turnvale/transport/widgets/TransportButton.h"

#include "Turnvale/transport/widgets/DeckPainting.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace turnvale {

TransportButton::TransportButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setStyle(TransportButtonStyle{});
}

void TransportButton::setStyle(const TransportButtonStyle& style)
{
    style_ = style;
    if (style.flexibleWidth) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // setFixedSize from an earlier style pins both the minimum and maximum width, so both are
        // released here; otherwise the Expanding policy would have no effect.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setFixedHeight(static_cast<int>(std::ceil(style.height)));
    } else {
        setFixedSize(sizeHint());
    }
    updateGeometry();
    update();
}

void TransportButton::setSymbol(const std::string& symbol)
{
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    update();
}

void TransportButton::setLabelPainter(LabelPainter painter)
{
    labelPainter_ = std::move(painter);
    update();
}

QSize TransportButton::sizeHint() const
{
    return {static_cast<int>(std::ceil(style_.width)), static_cast<int>(std::ceil(style_.height))};
}

QRectF TransportButton::keyRect() const
{
    // The widget's size is rounded up to whole pixels, so a fixed key is centred in it: a 31.5
    // wide style gives a 32 wide widget with 0.25 free on each side.
    const double w = style_.flexibleWidth ? width() : style_.width;
    const double h = style_.height;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

TransportButtonColors TransportButton::currentColors() const
{
    return transportButtonColors(style_, {isEnabled(), isDown(), hovering_}, appearanceOf(*this));
}

bool TransportButton::hitButton(const QPoint& pos) const
{
    // Tests the unscaled key, so a scale applied in paintEvent never moves the clickable edge.
    return roundedPath(keyRect(), transportButtonRadii(style_.corners)).contains(QPointF(pos));
}

void TransportButton::enterEvent(QEnterEvent* event)
{
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TransportButton::leaveEvent(QEvent* event)
{
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TransportButton::paintEvent(QPaintEvent*)
{
    const TransportButtonColors colors = currentColors();
    const CornerRadii radii = transportButtonRadii(style_.corners);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QRectF key = keyRect();
    if (colors.scale != 1) {
        const QPointF c = key.center();
        key = QRectF(c.x() - key.width() * colors.scale / 2, c.y() - key.height() * colors.scale / 2,
            key.width() * colors.scale, key.height() * colors.scale);
    }
    // Keep the 0.75-point border and the shadow inside the widget.
    key.adjust(0.5, 0.5, -0.5, -1.0);
    const QPainterPath shape = roundedPath(key, radii);

    // Drawn before the fill, which then covers all but the strip showing below the key.
    if (colors.hasShadow)
        painter.fillPath(shape.translated(0, 0.75), QColor(0, 0, 0, 76));

    QLinearGradient fill(key.topLeft(), key.bottomLeft());
    fill.setColorAt(0, toQColor(colors.fillTop));
    fill.setColorAt(1, toQColor(colors.fillBottom));
    painter.fillPath(shape, fill);

    // Top highlight fading out by the middle.
    QLinearGradient highlight(key.topLeft(), QPointF(key.left(), key.center().y()));
    QColor hi = toQColor(colors.highlight);
    highlight.setColorAt(0, hi);
    // Ends on the same colour at zero alpha, so only the opacity changes along the gradient.
    hi.setAlphaF(0);
    highlight.setColorAt(1, hi);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.strokePath(shape, QPen(QBrush(highlight), 1));
    // Back to normal blending, because the border and the label painter use this same painter.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    QPen border(toQColor(colors.border), 0.75, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    painter.strokePath(shape, border);

    const QColor glyph = toQColor(colors.glyph);
    // The label gets the scaled and inset key, so it follows the chrome.
    if (labelPainter_)
        labelPainter_(painter, key, glyph);
    else if (!symbol_.empty())
        drawDeckSymbol(painter, key, symbol_, glyph);
}

} // namespace turnvale
