#include "Turnvale/playback/VideoEscKeyFilter.h"

#include "Turnvale/playback/VideoSyncController.h"

#include <QKeyEvent>

namespace turnvale {

VideoEscKeyFilter::VideoEscKeyFilter(VideoSyncController& controller, QObject* parent)
    : QObject(parent)
    , controller_(controller)
{
}

bool VideoEscKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
        return QObject::eventFilter(watched, event);
    // Esc is also a menu shortcut: when Qt first asks whether it is one, a
    // key that leaves full screen is claimed as a plain key press.
    const bool consumed =
        type == QEvent::ShortcutOverride ? controller_.wouldHandleEscapeKey() : controller_.handleEscapeKey();
    if (!consumed)
        return QObject::eventFilter(watched, event);
    event->accept();
    return true;
}

} // namespace turnvale
