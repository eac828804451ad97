#include "Lumenhold/window/QtFrameTicker.h"

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/playback/HelperFrameClock.h"

namespace lumenhold {

// The frame chosen for a tick is the one due when it is shown, a tick later.
static_assert(QtFrameTicker::intervalMilliseconds / 1000.0 == turnvale::HelperFrameClock::lookAheadSeconds);

QtFrameTicker::QtFrameTicker()
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMilliseconds);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (onTick_)
            onTick_(turnvale::steadySeconds() + turnvale::HelperFrameClock::lookAheadSeconds);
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
