/*
 * Paints a meter bar as a stack of layers along one of two paths. When the painter only shifts by
 * whole units, the fixed layers come from a cache of images and the fill is a cut-out of a fully
 * filled one; otherwise the same layers are drawn directly, with the fill layer clipped. Both
 * paths share drawLayer() and keep the same stacking order, so a change to the order has to be
 * made in both. The peak tick moves, so it is painted afresh on either path.
 */
#include "Turnvale/timeline-view/MeterBar.h"

#include "Turnvale/timeline-view/TimelineTrackMeterView.h"

#include <QImage>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace turnvale {

namespace {

QPainterPath roundedShape(const QRectF& rect)
{
    // Half the shorter side limits the radius, so a bar 4 points wide gets a radius of 2 and one 8
    // points wide gets 3.
    const double r = std::min({rect.width() / 2, rect.height() / 2, 3.0});
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

QLinearGradient gradientOf(const QRectF& rect, const MeterBarLook& look)
{
    // The gradient spans the whole bar rather than the filled part, so a colour keeps its place
    // while the level moves. It runs from the quiet end to the loud end: bottom to top, or left to
    // right.
    QLinearGradient gradient = look.vertical
        ? QLinearGradient(QPointF(rect.center().x(), rect.bottom()), QPointF(rect.center().x(), rect.top()))
        : QLinearGradient(QPointF(rect.left(), rect.center().y()), QPointF(rect.right(), rect.center().y()));
    for (const MeterGradientStop& stop : meterGradientStops())
        gradient.setColorAt(stop.location, look.segments[static_cast<std::size_t>(stop.colourIndex)]);
    gradient.setSpread(QGradient::PadSpread);
    return gradient;
}

QRectF clipBandRect(const QRectF& rect, const MeterBarLook& look)
{
    return look.vertical ? QRectF(rect.left(), rect.top(), rect.width(), 3)
                         : QRectF(rect.right() - 6, rect.top(), 6, rect.height());
}

enum class Layer { trough, fill, edges, clipBand, outline };

// One layer, drawn straight into `painter`.
void drawLayer(QPainter& painter, Layer layer, const QRectF& rect, const QPainterPath& shape, const MeterBarLook& look)
{
    // The save and restore pair keeps the clip, pen and brush set for one layer from leaking into
    // the next one or into the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (layer) {
    case Layer::trough:
        painter.fillPath(shape, look.trough);
        break;
    case Layer::fill:
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.fillRect(rect, gradientOf(rect, look));
        break;
    case Layer::edges:
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1.5), look.topEdge);
        painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), look.bottomEdge);
        break;
    case Layer::clipBand:
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.fillRect(clipBandRect(rect, look), look.clip);
        break;
    case Layer::outline:
        painter.setPen(QPen(look.outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
        break;
    }
    painter.restore();
}

void drawTick(
    QPainter& painter, const QRectF& tick, const QRectF& rect, const QPainterPath& shape, const MeterBarLook& look)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Away from the rounded ends the shape is the rectangle itself.
    const double r = std::min({rect.width() / 2, rect.height() / 2, 3.0}) + 1;
    // Only a tick that comes within the corner radius plus one point of either end pays for
    // clipping to the path.
    const bool nearEnd = look.vertical ? tick.top() < rect.top() + r || tick.bottom() > rect.bottom() - r
                                       : tick.left() < rect.left() + r || tick.right() > rect.right() - r;
    if (nearEnd)
        painter.setClipPath(shape, Qt::IntersectClip);
    painter.fillRect(tick, look.peakHold);
    painter.restore();
}

// The layers of one bar, drawn at the bar's position within a pixel so that
// copying them to whole pixels gives what drawing them there would.
struct Sprites {
    QImage trough, fill, edges, clipBand, outline;
};

// Identifies a set of sprites by everything that shapes their pixels. The peak-hold colour is left
// out because the tick is never part of a sprite; anything new that a cached layer draws with must
// be added here and to tied(), or bars with different looks would share images.
struct SpriteKey {
    double fractionX, fractionY, width, height, ratio;
    bool vertical;
    QRgb trough, outline, topEdge, bottomEdge, clip, segments[3];
    auto tied() const
    {
        return std::tie(fractionX, fractionY, width, height, ratio, vertical, trough, outline, topEdge, bottomEdge,
            clip, segments[0], segments[1], segments[2]);
    }
    bool operator<(const SpriteKey& other) const { return tied() < other.tied(); }
};

// Returns the images for a bar whose position is given relative to its whole-pixel origin,
// rendering them on first use. The reference points into the cache, so it holds only until a later
// call empties the map.
const Sprites& spritesFor(const QRectF& local, double ratio, const MeterBarLook& look)
{
    static std::map<SpriteKey, Sprites> cache;
    const SpriteKey key{local.x(), local.y(), local.width(), local.height(), ratio, look.vertical, look.trough.rgba(),
        look.outline.rgba(), look.topEdge.rgba(), look.bottomEdge.rgba(), look.clip.rgba(),
        {look.segments[0].rgba(), look.segments[1].rgba(), look.segments[2].rgba()}};
    if (const auto found = cache.find(key); found != cache.end())
        return found->second;
    // Emptying everything at 64 entries bounds the memory without tracking use; the sizes still on
    // screen are rendered again at their next draw.
    if (cache.size() >= 64) // sizes come and go with the lanes' heights
        cache.clear();
    // The size is in device pixels, with one extra point at the right and bottom for the outline's
    // overhang and antialiasing. A right edge at 8.5 with ratio 2 gives (8.5 + 1) * 2 = 19 pixels.
    const QSize size(static_cast<int>(std::ceil((local.right() + 1) * ratio)),
        static_cast<int>(std::ceil((local.bottom() + 1) * ratio)));
    const QPainterPath shape = roundedShape(local);
    const auto make = [&](Layer layer) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set before the painter opens, drawLayer() can work in the same logical
        // coordinates as on the direct path.
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawLayer(painter, layer, local, shape, look);
        return image;
    };
    Sprites sprites{
        make(Layer::trough), make(Layer::fill), make(Layer::edges), make(Layer::clipBand), make(Layer::outline)};
    return cache.emplace(key, std::move(sprites)).first->second;
}

// Where a clip rectangle of the raster engine falls: edges rounded to whole pixels.
QRect clipPixels(const QRectF& rect)
{
    const int left = static_cast<int>(std::lround(rect.left()));
    const int top = static_cast<int>(std::lround(rect.top()));
    const int right = static_cast<int>(std::lround(rect.right()));
    const int bottom = static_cast<int>(std::lround(rect.bottom()));
    // QRect takes its bottom-right corner as inclusive, hence the subtraction: edges at 2.4 and
    // 7.6 round to 2 and 8 and cover pixels 2 to 7.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

} // namespace

void drawMeterBar(QPainter& painter, const QRectF& rect, const MeterBarState& state, const MeterBarLook& look)
{
    const QPainterPath shape = roundedShape(rect);
    const QTransform& transform = painter.transform();
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Scaling, rotation or a fractional shift would resample the copied images, so the sprites
    // serve only for a plain translation by whole units.
    const bool wholePixels = transform.type() <= QTransform::TxTranslate && transform.dx() == std::floor(transform.dx())
        && transform.dy() == std::floor(transform.dy());
    // The negated comparisons also catch NaN sizes, and the 4096 limit keeps very large bars from
    // being cached as five images each.
    if (!wholePixels || !(rect.width() > 0) || !(rect.height() > 0) || rect.width() > 4096 || rect.height() > 4096) {
        drawLayer(painter, Layer::trough, rect, shape, look);
        if (state.fill) {
            painter.save();
            // The clip reveals part of a gradient laid out over the whole bar, which is also what
            // cutting from the fill sprite gives.
            painter.setClipRect(*state.fill, Qt::IntersectClip);
            drawLayer(painter, Layer::fill, rect, shape, look);
            painter.restore();
        }
        drawLayer(painter, Layer::edges, rect, shape, look);
        if (state.tick)
            drawTick(painter, *state.tick, rect, shape, look);
        if (state.clipBand)
            drawLayer(painter, Layer::clipBand, rect, shape, look);
        drawLayer(painter, Layer::outline, rect, shape, look);
        return;
    }
    // Splits the position into a whole part, used for copying, and a fraction, which goes into the
    // sprites: x = 12.25 copies to 12 and renders at 0.25. Bars that differ only by whole units
    // therefore share images.
    const QPoint origin(static_cast<int>(std::floor(rect.x())), static_cast<int>(std::floor(rect.y())));
    const Sprites& sprites = spritesFor(rect.translated(-origin), ratio, look);
    const auto copy = [&](const QImage& image) { painter.drawImage(origin, image); };
    copy(sprites.trough);
    if (state.fill) {
        // Limiting the area to the sprite's own extent keeps the source rectangle below from
        // reaching outside the image.
        const QRect area = clipPixels(*state.fill) & QRect(origin, sprites.fill.deviceIndependentSize().toSize());
        if (!area.isEmpty()) {
            // The source is measured in image pixels, the target in logical units. With the origin
            // at (10, 20), an area starting at (10, 50) and ratio 2, the copy starts at pixel (0,
            // 60).
            const QRectF source(QPointF(area.topLeft() - origin) * ratio, QSizeF(area.size()) * ratio);
            painter.drawImage(QRectF(area), sprites.fill, source);
        }
    }
    copy(sprites.edges);
    if (state.tick)
        drawTick(painter, *state.tick, rect, shape, look);
    if (state.clipBand)
        copy(sprites.clipBand);
    copy(sprites.outline);
}

} // namespace turnvale
