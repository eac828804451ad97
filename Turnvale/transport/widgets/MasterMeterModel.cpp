/*
 * Advances the two channels' ballistics by the time passed since the last update, and turns a
 * level and a peak into bar positions.
 */
#include "Turnvale/transport/widgets/MasterMeterModel.h"

#include <algorithm>

namespace turnvale {

void MasterMeterModel::reset()
{
    left_ = MeterBallistics{};
    right_ = MeterBallistics{};
    lastDate_.reset();
}

MasterMeterModel::Lanes MasterMeterModel::update(Clock::time_point now, const MasterMeterDrain& drain)
{
    double dt = 1.0 / 60.0;
    if (lastDate_)
        dt = std::clamp(std::chrono::duration<double>(now - *lastDate_).count(), 0.0, 0.1);
    lastDate_ = now;
    // A missing drain counts as silence on both channels.
    const auto [left, right] = drain ? drain() : std::pair<float, float>{0.0f, 0.0f};
    left_.update(static_cast<double>(left), dt);
    right_.update(static_cast<double>(right), dt);
    return {{left_.displayDB, left_.peakHoldDB}, {right_.displayDB, right_.peakHoldDB}};
}

MasterMeterBarGeometry masterMeterBarGeometry(double minX, double width, double displayDB, double peakDB)
{
    MasterMeterBarGeometry out;
    const double fill = meterDeflection(displayDB) * width;
    out.fillWidth = fill > 0.5 ? fill : 0;
    const double maxX = minX + width;
    if (peakDB > MeterBallistics::floorDB) {
        // Centres the 1.5 tick on the peak, then keeps it inside the bar: at width 294 from 0, a
        // deflection of 0.5 gives 146.25, and full deflection gives 293.25, pulled back to 292.5.
        double x = meterDeflection(peakDB) * width + minX - 0.75;
        x = std::max(x, minX);
        x = std::min(x, maxX - 1.5);
        out.peakTickX = x;
    }
    out.clipBand = peakDB >= 0;
    return out;
}

} // namespace turnvale
