#pragma once

#include <optional>

namespace turnvale {

// Facts about a reference video, before it is spotted. Value type.
struct VideoProbe {
    std::optional<double> startTimecodeSeconds; // from 00:00:00:00; none when unknown
    double nominalFrameRate = 0.0;              // 0 when unknown
    double durationSeconds = 0.0;               // 0 when unknown
    struct Size {
        double width = 0.0;
        double height = 0.0;
        bool operator==(const Size&) const = default;
    };
    Size naturalSize; // pixels; 0 when unknown

    bool operator==(const VideoProbe&) const = default;
};

} // namespace turnvale
