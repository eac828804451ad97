#pragma once

#include "Turnvale/timeline-model/TimelineFade.h"
#include "Turnvale/timeline-model/TimelineGain.h"
#include "Turnvale/timeline-model/TimelineInterpolation.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace turnvale {

// The gain of one clip in the compact form the engine applies per sample:
// 32-bit multipliers and whole-frame lengths. Built on the main thread while
// compiling; read-only afterwards, so the render thread may read it.
struct ClipGainEnvelope {
    struct AutomationCurve {
        struct Point {
            double ratio = 0;      // position as a fraction of the clip's length
            float multiplier = 1;  // linear

            bool operator==(const Point&) const = default;
        };

        std::vector<Point> points;
        std::optional<TimelineInterpolation> interpolation;

        bool operator==(const AutomationCurve&) const = default;
    };

    float staticGain = 1;
    std::int64_t fadeInDurationFrames = 0; // 0 = no fade-in
    std::optional<TimelineInterpolation> fadeInInterpolation;
    std::int64_t fadeOutDurationFrames = 0; // 0 = no fade-out
    std::optional<TimelineInterpolation> fadeOutInterpolation;
    std::optional<AutomationCurve> automation;
    std::int64_t clipDurationFrames = 1; // at least 1

    // A constant clip gain as a multiplier held to the finite 32-bit range;
    // 1 when there is none or it cannot be evaluated.
    [[nodiscard]] static float staticGainMultiplier(const TimelineGain* gain);

    // The fade's length in frames at `sampleRateHz` and its shape; (0, none)
    // when the fade does not apply (wrong kind, no duration, under one frame).
    // A crossfade counts as either kind.
    [[nodiscard]] static std::pair<std::int64_t, std::optional<TimelineInterpolation>> fadeSpan(
        const TimelineFade* fade, const TimelineFadeKind& expectedKind, std::int64_t sampleRateHz);

    // Gain automation as a curve; none unless it is variable, has points and
    // some multiplier differs from exactly 1. Pre-sampled curves are preferred.
    [[nodiscard]] static std::optional<AutomationCurve> makeAutomationCurve(const TimelineGain* gain);

    bool operator==(const ClipGainEnvelope&) const = default;
};

} // namespace turnvale
