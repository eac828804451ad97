#include "Turnvale/playback/MeterTaps.h"

#include <algorithm>

namespace turnvale {

std::vector<float> MeterTaps::drainPerTrack(std::int64_t trackCount)
{
    if (trackCount < 1)
        return {};
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(trackCount, 64) * 2);
    std::vector<float> peaks(n);
    for (std::size_t i = 0; i < n; ++i) {
        peaks[i] = load(perTrack[i]);
        store(perTrack[i], 0.0f);
    }
    return peaks;
}

std::array<float, 2> MeterTaps::drainMaster()
{
    const float left = load(masterL);
    store(masterL, 0.0f);
    const float right = load(masterR);
    store(masterR, 0.0f);
    return {left, right};
}

void MeterTaps::zeroAll()
{
    store(masterL, 0.0f);
    store(masterR, 0.0f);
    for (auto& slot : perTrack)
        store(slot, 0.0f);
}

} // namespace turnvale
