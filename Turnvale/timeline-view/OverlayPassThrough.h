#pragma once

#include <QPointer>
#include <QWidget>

class QMouseEvent;

namespace turnvale {

// Overlays take clicks only in their own bands; a press elsewhere goes to the
// sibling beneath the overlay at that point (Qt would hand it to the parent
// and skip the siblings), and that press's moves and release follow it.
// Main thread.
class OverlayPassThrough {
public:
    // True when a sibling beneath took the press.
    bool forwardPress(QWidget* self, QMouseEvent* event);
    // Forwards a move, release or double-click to the widget that took the
    // press; false when there is none.
    bool forwardFollowing(QWidget* self, QMouseEvent* event);
    void clear() { target_ = nullptr; }

private:
    QPointer<QWidget> target_;
};

} // namespace turnvale
