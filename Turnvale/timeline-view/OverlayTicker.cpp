#include "Turnvale/timeline-view/OverlayTicker.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace turnvale {

struct QtOverlayTicker::Impl {
    QTimer timer;
    QObject context; // single shots die with the ticker
    std::function<void()> tick;
};

QtOverlayTicker::QtOverlayTicker(int intervalMilliseconds) : impl_(new Impl)
{
    impl_->timer.setTimerType(Qt::PreciseTimer);
    impl_->timer.setInterval(intervalMilliseconds);
    QObject::connect(&impl_->timer, &QTimer::timeout, &impl_->context, [impl = impl_] {
        if (impl->tick)
            impl->tick();
    });
}

QtOverlayTicker::~QtOverlayTicker() { delete impl_; }

void QtOverlayTicker::start(std::function<void()> tick)
{
    impl_->tick = std::move(tick);
    impl_->timer.start();
}

void QtOverlayTicker::stop()
{
    impl_->timer.stop();
    impl_->tick = nullptr;
}

bool QtOverlayTicker::isRunning() const { return impl_->timer.isActive(); }

void QtOverlayTicker::postOnce(std::function<void()> work)
{
    QTimer::singleShot(0, &impl_->context, std::move(work));
}

} // namespace turnvale
