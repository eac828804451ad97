#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace turnvale {

// The overlays floating above the canvas take the mouse only in their own
// bands (the ruler band, the marker strip). Qt cannot hit-test a widget by
// point, so the overlays are made transparent to the mouse: Qt hands every
// press to the canvas beneath and grabs the mouse for it, and this filter on
// the canvas hands a press inside an overlay's band up to that overlay. The
// view that took the press gets its moves, its release and a double click;
// nothing is delivered twice. Tooltips go to the first overlay that has one
// at the point, else to the canvas. Main thread.
class OverlayPassThrough final : public QObject {
public:
    struct Layer {
        QWidget* overlay = nullptr;
        // Whether the overlay takes a press at a point in its coordinates.
        std::function<bool(const QPointF&)> takesPress;
        // Whether it has a tooltip at a point in its coordinates; absent: never.
        std::function<bool(const QPointF&)> hasTooltip;
    };

    // `layers` topmost first; they become transparent to the mouse.
    OverlayPassThrough(QWidget* canvas, std::vector<Layer> layers, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> canvas_;
    std::vector<Layer> layers_;
    // The overlay that holds the gesture in progress, if one does.
    QPointer<QWidget> target_;
};

} // namespace turnvale
