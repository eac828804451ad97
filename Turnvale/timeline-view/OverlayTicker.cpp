#include "Turnvale/timeline-view/OverlayTicker.h"

#include "Turnvale/platform/FrameTicker.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace turnvale {

struct QtOverlayTicker::Impl {
    QObject context; // single shots die with the ticker
    FrameTicker* frames = nullptr;
    std::optional<FrameTicker::Token> token;
};

QtOverlayTicker::QtOverlayTicker() : QtOverlayTicker(FrameTicker::shared()) {}

QtOverlayTicker::QtOverlayTicker(FrameTicker& frames) : impl_(new Impl) { impl_->frames = &frames; }

QtOverlayTicker::~QtOverlayTicker()
{
    stop();
    delete impl_;
}

void QtOverlayTicker::start(std::function<void()> tick)
{
    stop();
    impl_->token = impl_->frames->subscribe(std::move(tick), FrameTicker::Stage::paint);
}

void QtOverlayTicker::stop()
{
    if (impl_->token)
        impl_->frames->unsubscribe(*impl_->token);
    impl_->token.reset();
}

bool QtOverlayTicker::isRunning() const { return impl_->token.has_value(); }

void QtOverlayTicker::postOnce(std::function<void()> work)
{
    QTimer::singleShot(0, &impl_->context, std::move(work));
}

} // namespace turnvale
