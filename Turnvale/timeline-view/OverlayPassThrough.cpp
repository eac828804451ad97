/*
 * Routes mouse and tooltip events that Qt sends to the canvas up to the overlays above it. A press
 * is offered to the layers in order, and the first one that accepts it becomes the target of the
 * moves and releases that follow, until no button is down. Returning true from the filter keeps an
 * event from the canvas; returning false lets the canvas handle it as usual.
 */
#include "Turnvale/timeline-view/OverlayPassThrough.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QMouseEvent>

namespace turnvale {

namespace {

QPointF mapped(const QWidget& from, const QWidget& to, const QPointF& point)
{
    return to.mapFromGlobal(from.mapToGlobal(point));
}

// True when `overlay` accepted the event, as Qt would have delivered it.
bool deliver(QWidget& overlay, const QWidget& canvas, const QMouseEvent& event)
{
    // Only the local position is remapped; the scene and global positions, buttons and device stay
    // those of the original event.
    QMouseEvent copy(event.type(), mapped(canvas, overlay, event.position()), event.scenePosition(),
        event.globalPosition(), event.button(), event.buttons(), event.modifiers(), event.pointingDevice());
    copy.setTimestamp(event.timestamp());
    // sendEvent() runs the overlay's handler before it returns, so the accepted flag can be read
    // right after it.
    QCoreApplication::sendEvent(&overlay, &copy);
    return copy.isAccepted();
}

} // namespace

// The layers hold plain pointers, so the overlays must outlive this filter.
OverlayPassThrough::OverlayPassThrough(QWidget* canvas, std::vector<Layer> layers, QObject* parent)
    : QObject(parent), canvas_(canvas), layers_(std::move(layers))
{
    for (const Layer& layer : layers_) layer.overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    canvas->installEventFilter(this);
}

bool OverlayPassThrough::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != canvas_ || canvas_.isNull())
        return false;
    const QWidget& canvas = *canvas_;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto& mouse = *static_cast<QMouseEvent*>(event);
        if (target_) {
            // Another button during the overlay's gesture: still its own.
            deliver(*target_, canvas, mouse);
            return true;
        }
        for (const Layer& layer : layers_) {
            QWidget& overlay = *layer.overlay;
            if (!overlay.isVisible() || !layer.takesPress(mapped(canvas, overlay, mouse.position())))
                continue;
            // An overlay that ignores the press does not end the search; the next layer, and
            // finally the canvas, still gets its chance.
            if (deliver(overlay, canvas, mouse)) {
                target_ = &overlay;
                return true;
            }
        }
        return false;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        if (!target_)
            return false;
        const auto& mouse = *static_cast<QMouseEvent*>(event);
        QWidget& overlay = *target_;
        // Releasing one button while another is held keeps the gesture. At the last release the
        // target is cleared before delivery, so code run by the handler already finds no gesture
        // in progress.
        if (event->type() == QEvent::MouseButtonRelease && mouse.buttons() == Qt::NoButton)
            target_ = nullptr;
        deliver(overlay, canvas, mouse);
        return true;
    }
    case QEvent::ToolTip: {
        const auto& help = *static_cast<QHelpEvent*>(event);
        for (const Layer& layer : layers_) {
            QWidget& overlay = *layer.overlay;
            const QPoint point = mapped(canvas, overlay, help.pos()).toPoint();
            if (!overlay.isVisible() || !layer.hasTooltip || !layer.hasTooltip(point))
                continue;
            QHelpEvent copy(QEvent::ToolTip, point, help.globalPos());
            QCoreApplication::sendEvent(&overlay, &copy);
            // The canvas gets no tooltip request once an overlay claims the point, whether or not
            // the overlay accepts the event.
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace turnvale
