#pragma once

#include "Lumenhold/MonitorWindow.h"

#include <QTimer>

namespace lumenhold {

// The refresh tick: a precise 16 ms timer on the main thread. Each tick
// reports the steady-clock time at which its picture will be on screen, one
// interval from now.
class QtFrameTicker final : public FrameTicker {
public:
    static constexpr int intervalMilliseconds = 16;

    QtFrameTicker();
    void start(std::function<void(double targetSeconds)> onTick) override;
    void stop() override;

private:
    QTimer timer_;
    std::function<void(double)> onTick_;
};

} // namespace lumenhold
