#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>

#include <functional>

class QPainter;

namespace turnvale {

// A widget's drawing kept in an image the size of its visible part: a paint
// event copies from the image and draws again only what was invalidated
// since, so a repaint caused by something moving above the widget (the
// playhead, a meter, a counter) costs a copy. Coordinates are the widget's.
// Main thread.
class CachedLayer {
public:
    // `transparent`: what is drawn starts from a clear image (an overlay)
    // instead of being painted over opaquely.
    explicit CachedLayer(bool transparent = false) : transparent_(transparent) {}

    // What the widget draws there no longer matches its inputs.
    void invalidate(const QRegion& area) { valid_ -= area; }
    void invalidateAll() { valid_ = QRegion(); }
    // What the widget draws inside `area` moved by `dx` pixels, as when the
    // view pans: the kept pixels move along and only what comes into view is
    // drawn again.
    void scrollHorizontally(const QRect& area, int dx);

    // Paints `dirty` into `target`: the part inside `visible` from the image,
    // after `draw(painter, area)` has drawn whatever of it was invalid (the
    // painter is clipped to `area`'s region); the rest straight into
    // `target`. Returns whether `draw` ran.
    bool paint(QPainter& target, const QRegion& dirty, const QRect& visible, qreal devicePixelRatio,
        const std::function<void(QPainter&, const QRect&)>& draw);

    // Tests: whether `area` would be copied without drawing.
    bool isValid(const QRect& area) const { return (QRegion(area) - valid_).isEmpty(); }
    const QRect& rect() const { return rect_; }

private:
    void retarget(const QRect& visible, qreal devicePixelRatio);

    // The parts of a transparent layer that hold anything, in tiles: only
    // those are copied (an overlay of lines is mostly clear).
    void noteInk(const QRegion& drawn);

    bool transparent_;
    QImage image_;
    QRect rect_;
    QRegion valid_;
    QRegion ink_;
};

} // namespace turnvale
