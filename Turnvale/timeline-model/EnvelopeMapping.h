#pragma once

#include "Keelson/parse/AAFParsedFadeEnvelope.h"
#include "Keelson/parse/AAFParsedGainEnvelope.h"
#include "Keelson/parse/AAFParsedGainPoint.h"
#include "Turnvale/timeline-model/TimelineFade.h"
#include "Turnvale/timeline-model/TimelineGain.h"
#include "Turnvale/timeline-model/TimelineInterpolation.h"
#include "Turnvale/timeline-model/TimelineRational.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace turnvale {

// Mapping of parsed fade and gain envelopes into the model. Pure functions;
// any thread; never throw. Values that cannot be converted are left absent.

// Exact, case-sensitive: "none", "linear", "log", "constant", "power",
// "bspline"; anything else is `unknown` with code -1.
[[nodiscard]] TimelineInterpolation interpolationFromName(std::string_view name);

// "clip_gain" or "volume_automation"; no role otherwise.
[[nodiscard]] std::optional<TimelineGainRole> gainRoleFromName(const std::optional<std::string>& name);

// (time, value) of each stored point; a coordinate with a zero denominator is
// absent. Tangents are dropped.
using MappedCurvePoint = std::pair<std::optional<TimelineRational>, std::optional<TimelineRational>>;
[[nodiscard]] std::vector<MappedCurvePoint> mapCurvePoints(const std::vector<keelson::AAFParsedGainPoint>& points);

// A fade at the track rate `editRate` (seconds absent when it is not usable).
// The kind is `crossfade` when the stored kind says so, else `defaultKind`.
[[nodiscard]] std::optional<TimelineFade> mapFade(const keelson::AAFParsedFadeEnvelope& fade, TimelineFadeKind defaultKind,
                                    const std::optional<TimelineRational>& editRate);

[[nodiscard]] std::optional<TimelineGain> mapGain(const keelson::AAFParsedGainEnvelope& gain);

// Bezier and cubic gain curves pre-sampled at (points - 1) * 32 steps, held to
// 64..1024, so that a simple point-to-point renderer reproduces them. None for
// other curves, or when any sample cannot be evaluated.
[[nodiscard]] std::optional<std::vector<TimelineCurveSample>> sampleGainCurve(const keelson::AAFParsedGainEnvelope& gain);

} // namespace turnvale
