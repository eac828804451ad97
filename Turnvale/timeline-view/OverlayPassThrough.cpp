#include "Turnvale/timeline-view/OverlayPassThrough.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace turnvale {

namespace {

bool deliver(QWidget* target, QWidget* self, QMouseEvent* event)
{
    const QPointF global = self->mapToGlobal(event->position());
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent copy(event->type(), local, local, global, event->button(), event->buttons(), event->modifiers(),
        event->pointingDevice());
    copy.setAccepted(false);
    QCoreApplication::sendEvent(target, &copy);
    return copy.isAccepted();
}

} // namespace

bool OverlayPassThrough::forwardPress(QWidget* self, QMouseEvent* event)
{
    target_ = nullptr;
    QWidget* parent = self->parentWidget();
    if (!parent)
        return false;
    const QPointF inParent = self->mapToParent(event->position());
    const auto& children = parent->children();
    const qsizetype selfIndex = children.indexOf(self);
    for (qsizetype i = selfIndex - 1; i >= 0; --i) {
        auto* sibling = qobject_cast<QWidget*>(children[i]);
        if (!sibling || !sibling->isVisible() || sibling->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        if (!sibling->geometry().contains(inParent.toPoint()))
            continue;
        QWidget* target = sibling->childAt(sibling->mapFromParent(inParent).toPoint());
        if (!target)
            target = sibling;
        if (deliver(target, self, event)) {
            target_ = target;
            return true;
        }
    }
    return false;
}

bool OverlayPassThrough::forwardFollowing(QWidget* self, QMouseEvent* event)
{
    if (!target_)
        return false;
    const bool accepted = deliver(target_, self, event);
    if (event->type() == QEvent::MouseButtonRelease)
        target_ = nullptr;
    return accepted;
}

} // namespace turnvale
