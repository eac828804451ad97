#pragma once

namespace turnvale {

// The minimum and maximum sample of 256 frames (or of an output column).
struct WaveformPeakBin {
    float min = 0;
    float max = 0;

    bool operator==(const WaveformPeakBin&) const = default;
};

} // namespace turnvale
