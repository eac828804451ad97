#include "Turnvale/timeline-view/OverlayTicker.h"

#include "Turnvale/platform/FrameTicker.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace turnvale {

struct QtOverlayTicker::Impl {
    QObject context; // single shots die with the ticker
    std::optional<FrameTicker::Token> token;
};

QtOverlayTicker::QtOverlayTicker() : impl_(new Impl) {}

QtOverlayTicker::~QtOverlayTicker()
{
    stop();
    delete impl_;
}

void QtOverlayTicker::start(std::function<void()> tick)
{
    stop();
    impl_->token = FrameTicker::shared().subscribe(std::move(tick));
}

void QtOverlayTicker::stop()
{
    if (impl_->token)
        FrameTicker::shared().unsubscribe(*impl_->token);
    impl_->token.reset();
}

bool QtOverlayTicker::isRunning() const { return impl_->token.has_value(); }

void QtOverlayTicker::postOnce(std::function<void()> work)
{
    QTimer::singleShot(0, &impl_->context, std::move(work));
}

} // namespace turnvale
