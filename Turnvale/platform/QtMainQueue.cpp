#include "Turnvale/platform/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace turnvale {

std::shared_ptr<QtMainQueue> QtMainQueue::forProcess()
{
    // Not even exit frees it: a thread may post while static objects are destroyed.
    static auto* const queue = new std::shared_ptr<QtMainQueue>(std::make_shared<QtMainQueue>());
    return *queue;
}

void QtMainQueue::post(std::function<void()> work)
{
    // Work dropped is destroyed with the parameter, after the lock is let go.
    std::lock_guard guard(mutex_);
    QCoreApplication* application = QCoreApplication::instance();
    if (closed_ || application == nullptr)
        return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::close()
{
    std::lock_guard guard(mutex_);
    closed_ = true;
}

} // namespace turnvale
