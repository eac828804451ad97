/*
 * Keeps a rendered image of the visible area, so that a repaint draws only what is missing and
 * copies the rest. paint has retarget fit the image to the visible rectangle, lets the callback
 * draw what is not yet valid, then copies pixels to the target. valid_ marks the finished part of
 * rect_, and for transparent layers ink_ marks the tiles worth copying; both use the caller's
 * coordinates, while the image is addressed in device pixels. Pixels and both regions must move
 * together, as scrollHorizontally does, or stale content would be shown.
 */
#include "Turnvale/timeline-view/CachedLayer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace turnvale {

namespace {

QRect devicePixels(const QRect& area, const QPoint& origin, qreal ratio)
{
    const QRect local = area.translated(-origin);
    if (ratio == 1.0)
        return local;
    // Rounds outward, so partly covered pixels are included: at ratio 1.5, x 1 with width 3 spans
    // 1.5 to 6 and becomes x 1 with width 5.
    return QRectF(local.x() * ratio, local.y() * ratio, local.width() * ratio, local.height() * ratio).toAlignedRect();
}

} // namespace

void CachedLayer::retarget(const QRect& visible, qreal devicePixelRatio)
{
    if (!image_.isNull() && rect_ == visible && image_.devicePixelRatio() == devicePixelRatio)
        return;
    const QSize pixels(static_cast<int>(std::ceil(visible.width() * devicePixelRatio)),
        static_cast<int>(std::ceil(visible.height() * devicePixelRatio)));
    // What is still on screen after a scroll or resize is kept, not drawn again.
    QRegion kept = valid_ & visible;
    const QPointF offset = QPointF(rect_.topLeft() - visible.topLeft()) * devicePixelRatio;
    // If the view moves 10 to the right at ratio 1, shift is -10 and the cached pixels move left.
    // Copying rows can only move by whole pixels, so a fractional offset fails the test below.
    const QPoint shift = offset.toPoint();
    // Fresh memory is dear to fault in: an image that still holds the area
    // keeps serving, its kept pixels moved in place. Nothing needs clearing:
    // what is not kept is drawn (or cleared) before it is shown.
    if (!image_.isNull() && image_.devicePixelRatio() == devicePixelRatio && pixels.width() <= image_.width()
        && pixels.height() <= image_.height() && QPointF(shift) == offset) {
        if (!kept.isEmpty() && !shift.isNull()) {
            // The bounding rectangle may take in pixels that are not valid; they can move along
            // because valid_ becomes kept alone. The last intersection drops sources whose
            // destination would fall outside the image.
            const QRect from = devicePixels(kept.boundingRect(), rect_.topLeft(), devicePixelRatio) & image_.rect()
                & image_.rect().translated(-shift);
            const int bytes = image_.depth() / 8;
            const auto moveRow = [&](int y) {
                uchar* line = image_.scanLine(y + shift.y());
                const uchar* source = image_.constScanLine(y);
                std::memmove(line + (from.left() + shift.x()) * bytes, source + from.left() * bytes,
                    static_cast<std::size_t>(from.width() * bytes));
            };
            // Rows go first on the side they move towards: with a shift of 2 down, row 0
            // overwrites row 2, so row 2 must have moved already.
            if (shift.y() > 0)
                for (int y = from.bottom(); y >= from.top(); --y) moveRow(y);
            else
                for (int y = from.top(); y <= from.bottom(); ++y) moveRow(y);
        }
        rect_ = visible;
        valid_ = kept;
        ink_ &= kept;
        return;
    }
    // An opaque layer copies fastest without an alpha channel to blend.
    QImage next(pixels, transparent_ ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    next.setDevicePixelRatio(devicePixelRatio);
    if (!image_.isNull() && image_.devicePixelRatio() == devicePixelRatio && !kept.isEmpty()) {
        QPainter copy(&next);
        // The new image starts with undefined pixels, so the copy replaces them instead of
        // blending with them.
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        copy.drawImage(QPointF(rect_.topLeft() - visible.topLeft()), image_);
    } else {
        // After a change of pixel ratio the old pixels have the wrong scale, so none of them count
        // as valid.
        kept = QRegion();
    }
    image_ = std::move(next);
    rect_ = visible;
    valid_ = kept;
    ink_ &= kept;
}

void CachedLayer::noteInk(const QRegion& drawn)
{
    // Narrow tiles: the overlays are mostly vertical lines.
    constexpr int tileWidth = 8;
    constexpr int tileHeight = 32;
    const QRect bounds = drawn.boundingRect() & rect_;
    if (bounds.isEmpty())
        return;
    // Tiles are aligned to the corner of rect_: with rect_ starting at 100, a left bound of 117
    // gives a first tile at 116.
    const int left = bounds.left() - ((bounds.left() - rect_.left()) % tileWidth);
    const int top = bounds.top() - ((bounds.top() - rect_.top()) % tileHeight);
    const qreal ratio = image_.devicePixelRatio();
    QRegion inked;
    QRegion looked;
    for (int y = top; y <= bounds.bottom(); y += tileHeight)
        for (int x = left; x <= bounds.right(); x += tileWidth) {
            const QRect tile = QRect(x, y, tileWidth, tileHeight) & rect_;
            if (!drawn.intersects(tile))
                continue;
            looked += tile;
            const QRect pixels = devicePixels(tile, rect_.topLeft(), ratio) & image_.rect();
            bool any = false;
            for (int py = pixels.top(); py <= pixels.bottom() && !any; ++py) {
                const auto* line = reinterpret_cast<const QRgb*>(image_.constScanLine(py));
                for (int px = pixels.left(); px <= pixels.right(); ++px)
                    if (qAlpha(line[px]) != 0) {
                        any = true;
                        break;
                    }
            }
            if (any)
                inked += tile;
        }
    // Only tiles examined just now change; the others keep their earlier result.
    ink_ = (ink_ - looked) + inked;
}

void CachedLayer::scrollHorizontally(const QRect& area, int dx)
{
    const QRect moved = area & rect_;
    if (image_.isNull() || moved.isEmpty())
        return;
    // With moved spanning columns 0 to 99 and dx 10, source is 0 to 89 and lands on 10 to 99.
    // Columns 0 to 9 drop out of valid_, so a paint that covers them draws them anew.
    const QRect source = moved.translated(-dx, 0) & moved;
    const QRegion kept = (valid_ & source).translated(dx, 0) & moved;
    const QRegion keptInk = (ink_ & source).translated(dx, 0) & moved;
    if (!source.isEmpty()) {
        const qreal ratio = image_.devicePixelRatio();
        const QRect from = devicePixels(source, rect_.topLeft(), ratio) & image_.rect();
        const QRect to = devicePixels(source.translated(dx, 0), rect_.topLeft(), ratio) & image_.rect();
        // Outward rounding can make the two widths differ at fractional ratios; the smaller one
        // stays inside both.
        const int width = std::min(from.width(), to.width());
        const int bytes = image_.depth() / 8;
        for (int y = std::max(from.top(), to.top()); y <= std::min(from.bottom(), to.bottom()) && width > 0; ++y) {
            uchar* line = image_.scanLine(y);
            std::memmove(line + to.left() * bytes, line + from.left() * bytes, static_cast<std::size_t>(width * bytes));
        }
    }
    valid_ = (valid_ - moved) + kept;
    ink_ = (ink_ - moved) + keptInk;
}

bool CachedLayer::paint(QPainter& target, const QRegion& dirty, const QRect& visible, qreal devicePixelRatio,
    const std::function<void(QPainter&, const QRect&)>& draw)
{
    bool drew = false;
    const QRegion inside = dirty & visible;
    if (!inside.isEmpty()) {
        retarget(visible, devicePixelRatio);
        const QRegion missing = inside - valid_;
        if (!missing.isEmpty()) {
            QPainter painter(&image_);
            // Lets draw use the same coordinates here as when it paints straight to the target
            // further down.
            painter.translate(-rect_.topLeft());
            painter.setClipRegion(missing);
            // Reused memory can hold stale pixels, and blending transparent over them would change
            // nothing, hence Source mode. An opaque layer is not cleared, so draw must cover all
            // of the area it is given.
            if (transparent_) {
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                for (const QRect& r : missing) painter.fillRect(r, Qt::transparent);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            // A few pieces apart (a pan's uncovered strip and the columns at
            // the content's edges) are drawn each on its own: their bounding
            // rectangle would be nearly all of it.
            if (missing.rectCount() <= 4) {
                for (const QRect& r : missing) {
                    painter.save();
                    painter.setClipRect(r, Qt::IntersectClip);
                    draw(painter, r);
                    painter.restore();
                }
            } else {
                // The rectangle may reach over valid pixels, but the clip region set above still
                // limits drawing to what is missing.
                draw(painter, missing.boundingRect());
            }
            // Painting has to be finished before noteInk reads the image's pixels.
            painter.end();
            valid_ += missing;
            if (transparent_)
                noteInk(missing);
            drew = true;
        }
        // Nothing to copy where a transparent layer is clear.
        const QRegion copied = transparent_ ? inside & ink_ : inside;
        // One rectangle at a time, each its own clip: against a paint event's
        // region of several rectangles Qt would copy span by span instead.
        const bool several = copied.rectCount() > 1;
        for (const QRect& r : copied) {
            if (several) {
                target.save();
                target.setClipRect(r);
            }
            target.drawImage(QRectF(r), image_, QRectF(devicePixels(r, rect_.topLeft(), devicePixelRatio)));
            if (several)
                target.restore();
        }
    }
    const QRegion outside = dirty - visible;
    // Areas beyond visible bypass the cache: they are drawn again on each request and count as
    // drawing in the result.
    if (!outside.isEmpty()) {
        target.save();
        target.setClipRegion(outside, Qt::IntersectClip);
        draw(target, outside.boundingRect());
        target.restore();
        drew = true;
    }
    return drew;
}

} // namespace turnvale
