#pragma once

#include <QColor>
#include <QRectF>

#include <array>
#include <optional>

class QPainter;

namespace turnvale {

// How a meter bar looks: the colours of its layers and which way it fills.
struct MeterBarLook {
    bool vertical = true; // fills upward from the bottom edge; else rightward from the left
    QColor trough;
    QColor outline;
    QColor topEdge;
    QColor bottomEdge;
    QColor peakHold;
    QColor clip;
    std::array<QColor, 3> segments; // gradient colours, quiet end first
    bool operator==(const MeterBarLook&) const = default;
};

// What moves in one frame of a bar.
struct MeterBarState {
    std::optional<QRectF> fill; // the filled part (the gradient shows through it)
    std::optional<QRectF> tick; // the peak-hold tick
    bool clipBand = false;      // 3 points at the top (vertical) or 6 at the right end
};

// Draws one bar in its rounded rectangle: trough, fill, edge bands, peak tick,
// clip band and outline, each inside the rounded shape. The layers that do not
// move are kept as images per size and look, so that a moving meter costs a few
// copies a frame instead of antialiased paths (which Qt spreads over its thread
// pool for every bar). Main thread.
void drawMeterBar(QPainter& painter, const QRectF& rect, const MeterBarState& state, const MeterBarLook& look);

} // namespace turnvale
