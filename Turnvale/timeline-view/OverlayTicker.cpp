/*
 * Adapts a frame ticker subscription and Qt's zero-delay timer to the overlay ticker interface.
 * The subscription carries the repeated tick, while the context object bounds the life of the
 * one-shot work.
 */
#include "Turnvale/timeline-view/OverlayTicker.h"

#include "Turnvale/platform/FrameTicker.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace turnvale {

struct QtOverlayTicker::Impl {
    explicit Impl(FrameTicker& frames) : subscription(frames) {}
    QObject context; // single shots die with the ticker
    FrameSubscription subscription;
};

QtOverlayTicker::QtOverlayTicker() : QtOverlayTicker(FrameTicker::shared()) {}

QtOverlayTicker::QtOverlayTicker(FrameTicker& frames) : impl_(new Impl(frames)) {}

QtOverlayTicker::~QtOverlayTicker()
{
    stop();
    delete impl_;
}

void QtOverlayTicker::start(std::function<void()> tick)
{
    impl_->subscription.start(std::move(tick), FrameTicker::Stage::paint);
}

void QtOverlayTicker::stop() { impl_->subscription.stop(); }

bool QtOverlayTicker::isRunning() const { return impl_->subscription.isActive(); }

void QtOverlayTicker::postOnce(std::function<void()> work)
{
    // A zero delay still waits for the event loop, so the work does not run inside this call.
    QTimer::singleShot(0, &impl_->context, std::move(work));
}

} // namespace turnvale
