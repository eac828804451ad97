#include "Turnvale/shell/widgets/QtShellDelayScheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace turnvale {

ShellDelayScheduler::Cancel QtShellDelayScheduler::scheduleAfter(double seconds, std::function<void()> work)
{
    // Owned by the application, so a delay still pending at quit is freed with it.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    timer->start(static_cast<int>(std::lround(std::max(seconds, 0.0) * 1000.0)));
    QPointer<QTimer> guard(timer);
    return [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}

} // namespace turnvale
