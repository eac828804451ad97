#include "Lumenhold/window/QtFrameTicker.h"

#include "Turnvale/platform/SteadyClock.h"

namespace lumenhold {

QtFrameTicker::QtFrameTicker()
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMilliseconds);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (onTick_)
            onTick_(turnvale::steadySeconds() + intervalMilliseconds / 1000.0);
    });
}

void QtFrameTicker::start(std::function<void(double)> onTick)
{
    onTick_ = std::move(onTick);
    timer_.start();
}

void QtFrameTicker::stop()
{
    timer_.stop();
    onTick_ = nullptr;
}

} // namespace lumenhold
