/*
 * Reduces a clip's optional gain and fade descriptions to float multipliers and frame counts. The
 * three public functions treat input they cannot use as no effect: a gain of 1, a fade of 0
 * frames, or no curve. Non-finite values are dropped before multipliers are clamped to the float
 * range.
 */
#include "Turnvale/timeline-model/ClipGainEnvelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace turnvale {

namespace {

constexpr double largestFloat = 3.4028234663852886e38;

// Finite doubles beyond the float range would convert to infinity (or be
// undefined); a gain is held to the largest finite float instead.
float toGainMultiplier(double value)
{
    // std::clamp passes NaN through, so callers must check for finite values first.
    return static_cast<float>(std::clamp(value, -largestFloat, largestFloat));
}

std::optional<double> quotient(const std::optional<TimelineRational>& rational)
{
    if (!rational)
        return std::nullopt;
    // A zero denominator gives infinity or NaN here, which the check below turns into no value.
    const double value = static_cast<double>(rational->numerator) / static_cast<double>(rational->denominator);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

bool anyDiffersFromUnity(const std::vector<ClipGainEnvelope::AutomationCurve::Point>& points)
{
    // Compares after the conversion to float, so a gain of 1.00000001 has already become 1.0f and
    // counts as unity.
    return std::any_of(points.begin(), points.end(),
        [](const ClipGainEnvelope::AutomationCurve::Point& point) { return point.multiplier != 1.0f; });
}

} // namespace

float ClipGainEnvelope::staticGainMultiplier(const TimelineGain* gain)
{
    if (!gain || !gain->isConstant || !gain->constantMultiplier || gain->constantMultiplier->denominator == 0)
        return 1;
    const auto value = quotient(gain->constantMultiplier);
    if (!value)
        return 1;
    return toGainMultiplier(*value);
}

std::pair<std::int64_t, std::optional<TimelineInterpolation>> ClipGainEnvelope::fadeSpan(
    const TimelineFade* fade, const TimelineFadeKind& expectedKind, std::int64_t sampleRateHz)
{
    const std::pair<std::int64_t, std::optional<TimelineInterpolation>> noFade{0, std::nullopt};
    if (!fade)
        return noFade;
    switch (fade->kind.kind) {
    case TimelineFadeKind::Case::unknown:
        return noFade;
    case TimelineFadeKind::Case::fadeIn:
    case TimelineFadeKind::Case::fadeOut:
        if (!(fade->kind == expectedKind))
            return noFade;
        break;
    case TimelineFadeKind::Case::crossfade:
        break;
    }
    if (!fade->duration || sampleRateHz <= 0)
        return noFade;
    // Half a second at 48000 Hz gives 24000 frames; 0.00001 s gives 0.48, which rounds to 0 and
    // means no fade. The test below also refuses negative and NaN lengths.
    const double frames = std::round(fade->duration->seconds() * static_cast<double>(sampleRateHz));
    if (!std::isfinite(frames) || !(frames >= 1))
        return noFade;
    // The limit is 2^63, the first double too large for int64; converting it or anything above
    // would be undefined, so the length saturates.
    if (frames >= 9223372036854775808.0)
        return {std::numeric_limits<std::int64_t>::max(), fade->interpolation};
    return {static_cast<std::int64_t>(frames), fade->interpolation};
}

std::optional<ClipGainEnvelope::AutomationCurve> ClipGainEnvelope::makeAutomationCurve(const TimelineGain* gain)
{
    if (!gain || !gain->isVariable || gain->automationPoints.empty())
        return std::nullopt;

    // Once there are two samples this branch decides alone: if too few are finite or all are
    // unity, the result is no curve, without falling back to the automation points. Samples keep
    // their given order.
    if (gain->curveSamples && gain->curveSamples->size() >= 2) {
        AutomationCurve curve;
        curve.interpolation = TimelineInterpolation::linear();
        for (const auto& sample : *gain->curveSamples) {
            if (std::isfinite(sample.time) && std::isfinite(sample.value))
                curve.points.push_back({sample.time, toGainMultiplier(sample.value)});
        }
        if (curve.points.size() >= 2 && anyDiffersFromUnity(curve.points))
            return curve;
        return std::nullopt;
    }

    AutomationCurve curve;
    curve.interpolation = gain->interpolation;
    for (const auto& point : gain->automationPoints) {
        const auto ratio = quotient(point.rawTime);
        const auto multiplier = quotient(point.valueMultiplier);
        if (ratio && multiplier)
            curve.points.push_back({*ratio, toGainMultiplier(*multiplier)});
    }
    // Unlike the sampled branch, a single usable point is enough here.
    if (curve.points.empty() || !anyDiffersFromUnity(curve.points))
        return std::nullopt;
    // The stable sort keeps points with equal ratios in their given order, so two points at 0.5
    // are not swapped.
    std::stable_sort(curve.points.begin(), curve.points.end(),
        [](const AutomationCurve::Point& a, const AutomationCurve::Point& b) { return a.ratio < b.ratio; });
    return curve;
}

} // namespace turnvale
