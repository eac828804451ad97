#include "Turnvale/transport/widgets/MasterMeterModel.h"

#include <algorithm>

namespace turnvale {

void MasterMeterModel::reset()
{
    m_left = MeterBallistics{};
    m_right = MeterBallistics{};
    m_lastDate.reset();
}

MasterMeterModel::Lanes MasterMeterModel::update(Clock::time_point now, const MasterMeterDrain& drain)
{
    double dt = 1.0 / 60.0;
    if (m_lastDate)
        dt = std::clamp(std::chrono::duration<double>(now - *m_lastDate).count(), 0.0, 0.1);
    m_lastDate = now;
    const auto [left, right] = drain ? drain() : std::pair<float, float>{0.0f, 0.0f};
    m_left.update(static_cast<double>(left), dt);
    m_right.update(static_cast<double>(right), dt);
    return {{m_left.displayDB, m_left.peakHoldDB}, {m_right.displayDB, m_right.peakHoldDB}};
}

MasterMeterBarGeometry masterMeterBarGeometry(double minX, double width, double displayDB, double peakDB)
{
    MasterMeterBarGeometry out;
    const double fill = meterDeflection(displayDB) * width;
    out.fillWidth = fill > 0.5 ? fill : 0;
    const double maxX = minX + width;
    if (peakDB > MeterBallistics::floorDB) {
        double x = meterDeflection(peakDB) * width + minX - 0.75;
        x = std::max(x, minX);
        x = std::min(x, maxX - 1.5);
        out.peakTickX = x;
    }
    out.clipBand = peakDB >= 0;
    return out;
}

} // namespace turnvale
