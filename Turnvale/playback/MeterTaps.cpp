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
    // One exchange per tap: a peak the render thread writes between a read
    // and a separate zeroing would be lost.
    const float left = std::bit_cast<float>(masterL.exchange(0, std::memory_order_acq_rel));
    const float right = std::bit_cast<float>(masterR.exchange(0, std::memory_order_acq_rel));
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
