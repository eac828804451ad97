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
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return controller_.handleEscapeKey() || QObject::eventFilter(watched, event);
    return QObject::eventFilter(watched, event);
}

} // namespace turnvale
