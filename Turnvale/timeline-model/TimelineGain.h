#pragma once

#include "Turnvale/timeline-model/TimelineInterpolation.h"
#include "Turnvale/timeline-model/TimelineRational.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

enum class TimelineGainRole : std::uint8_t { clipGain, volumeAutomation };

// One stored gain point: a position within the clip (as stored, normally 0..1)
// and a linear multiplier.
struct TimelineGainPoint {
    std::optional<TimelineRational> rawTime;
    std::optional<TimelineRational> valueMultiplier;

    bool operator==(const TimelineGainPoint&) const = default;
};

// A pre-sampled point of a smooth gain curve.
struct TimelineCurveSample {
    double time = 0;
    double value = 0;

    bool operator==(const TimelineCurveSample&) const = default;
};

// Clip gain or volume automation.
struct TimelineGain {
    std::uint32_t rawFlags = 0;
    bool isConstant = false;
    bool isVariable = false;
    std::optional<TimelineInterpolation> interpolation;
    std::optional<TimelineRational> constantMultiplier; // linear
    std::vector<TimelineGainPoint> automationPoints;
    std::optional<std::string> interpolationRawName;
    std::optional<std::vector<TimelineCurveSample>> curveSamples;
    std::optional<TimelineGainRole> role; // mutable

    bool operator==(const TimelineGain&) const = default;
};

} // namespace turnvale
