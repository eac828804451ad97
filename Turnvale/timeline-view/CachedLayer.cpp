#include "Turnvale/timeline-view/CachedLayer.h"

#include <QPainter>

#include <cmath>

namespace turnvale {

namespace {

QRect devicePixels(const QRect& area, const QPoint& origin, qreal ratio)
{
    const QRect local = area.translated(-origin);
    if (ratio == 1.0)
        return local;
    return QRectF(local.x() * ratio, local.y() * ratio, local.width() * ratio, local.height() * ratio).toAlignedRect();
}

} // namespace

void CachedLayer::retarget(const QRect& visible, qreal devicePixelRatio)
{
    if (!image_.isNull() && rect_ == visible && image_.devicePixelRatio() == devicePixelRatio)
        return;
    const QSize pixels(static_cast<int>(std::ceil(visible.width() * devicePixelRatio)),
        static_cast<int>(std::ceil(visible.height() * devicePixelRatio)));
    QImage next(pixels, QImage::Format_ARGB32_Premultiplied);
    next.setDevicePixelRatio(devicePixelRatio);
    next.fill(Qt::transparent);
    // What is still on screen after a scroll or resize is kept, not drawn again.
    QRegion kept = valid_ & visible;
    if (!image_.isNull() && image_.devicePixelRatio() == devicePixelRatio && !kept.isEmpty()) {
        QPainter copy(&next);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        copy.drawImage(QPointF(rect_.topLeft() - visible.topLeft()), image_);
    } else {
        kept = QRegion();
    }
    image_ = std::move(next);
    rect_ = visible;
    valid_ = kept;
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
            painter.translate(-rect_.topLeft());
            painter.setClipRegion(missing);
            if (transparent_) {
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                for (const QRect& r : missing) painter.fillRect(r, Qt::transparent);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            draw(painter, missing.boundingRect());
            valid_ += missing;
            drew = true;
        }
        // One rectangle at a time, each its own clip: against a paint event's
        // region of several rectangles Qt would copy span by span instead.
        const bool several = inside.rectCount() > 1;
        for (const QRect& r : inside) {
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
