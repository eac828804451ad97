/*
 * Converts parsed fade and gain envelopes into the timeline's own types. mapFade() and mapGain()
 * both take their points through mapCurvePoints(), which keeps them as exact rationals, and leave
 * absent what cannot be converted. Fades also get their edit unit counts turned into seconds at
 * the track's rate. For gains, sampleGainCurve() goes back to the parsed points and evaluates
 * bezier and cubic curves in floating point, because the mapped points no longer carry tangents.
 */
#include "Turnvale/timeline-model/EnvelopeMapping.h"

#include "Keelson/model/AAFEnvelope.h"
#include "Turnvale/timeline-model/RationalTime.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace turnvale {

namespace {

// Applied to time and value separately, so a point can keep one coordinate while the other is
// absent.
std::optional<TimelineRational> fromParsed(const keelson::AAFParsedRational& value)
{
    return TimelineRational::fromParsedRational(value.num, value.den);
}

std::optional<RationalTime> secondsAt(std::int64_t editUnits, const std::optional<TimelineRational>& editRate)
{
    // With no usable rate the seconds are absent, but mapFade() still stores the edit unit count
    // beside them.
    return RationalTime::fromEditUnitsLimited(editUnits, usableRate(editRate));
}

std::vector<TimelineCurvePoint> curvePoints(const std::optional<std::vector<keelson::AAFParsedGainPoint>>& points)
{
    std::vector<TimelineCurvePoint> out;
    // A missing list and an empty one both end as an empty vector.
    if (!points)
        return out;
    for (auto& [time, value] : mapCurvePoints(*points))
        out.push_back(TimelineCurvePoint{time, value});
    return out;
}

} // namespace

TimelineInterpolation interpolationFromName(std::string_view name)
{
    if (name == "none")
        return TimelineInterpolation::none();
    if (name == "linear")
        return TimelineInterpolation::linear();
    if (name == "log")
        return TimelineInterpolation::logarithmic();
    if (name == "constant")
        return TimelineInterpolation::constant();
    if (name == "power")
        return TimelineInterpolation::power();
    if (name == "bspline")
        return TimelineInterpolation::bSpline();
    return TimelineInterpolation::unknown(-1);
}

std::optional<TimelineGainRole> gainRoleFromName(const std::optional<std::string>& name)
{
    // An empty optional equals no string, so a missing name falls through to no role without a
    // check of its own.
    if (name == "clip_gain")
        return TimelineGainRole::clipGain;
    if (name == "volume_automation")
        return TimelineGainRole::volumeAutomation;
    return std::nullopt;
}

std::vector<MappedCurvePoint> mapCurvePoints(const std::vector<keelson::AAFParsedGainPoint>& points)
{
    std::vector<MappedCurvePoint> out;
    out.reserve(points.size());
    // Points with an absent coordinate are kept, so the result has the same length and order as
    // the input.
    for (const auto& point : points)
        out.emplace_back(fromParsed(point.time), fromParsed(point.value));
    return out;
}

std::optional<TimelineFade> mapFade(const keelson::AAFParsedFadeEnvelope& fade, TimelineFadeKind defaultKind,
                                    const std::optional<TimelineRational>& editRate)
{
    if (!fade.present)
        return std::nullopt;
    TimelineFade out;
    out.kind = fade.kind == "crossfade" ? TimelineFadeKind::crossfade() : defaultKind;
    out.rawFlags = fade.rawFlags.value_or(0);
    if (fade.interpolation)
        out.interpolation = interpolationFromName(*fade.interpolation);
    out.timelineStartEditUnits = fade.timelineStartEditUnits;
    // A missing start stays missing, in edit units and in seconds. Duration and cut point below
    // become 0 instead, and that 0 is converted like any other count.
    if (fade.timelineStartEditUnits)
        out.timelineStart = secondsAt(*fade.timelineStartEditUnits, editRate);
    out.durationEditUnits = fade.durationEditUnits.value_or(0);
    out.duration = secondsAt(out.durationEditUnits, editRate);
    out.cutPointEditUnits = fade.cutPointEditUnits.value_or(0);
    out.cutPoint = secondsAt(out.cutPointEditUnits, editRate);
    out.previousClipIndex = fade.previousClipIndex;
    out.nextClipIndex = fade.nextClipIndex;
    out.curvePointsA = curvePoints(fade.points);
    out.curvePointsB = curvePoints(fade.points2);
    return out;
}

std::optional<TimelineGain> mapGain(const keelson::AAFParsedGainEnvelope& gain)
{
    if (!gain.present)
        return std::nullopt;
    TimelineGain out;
    out.rawFlags = gain.rawFlags.value_or(0);
    // Two separate tests: a kind that is neither text leaves both flags false.
    out.isConstant = gain.kind == "constant";
    out.isVariable = gain.kind == "variable";
    if (gain.interpolation)
        out.interpolation = interpolationFromName(*gain.interpolation);
    if (gain.constantValueRational)
        out.constantMultiplier = fromParsed(*gain.constantValueRational);
    if (gain.points) {
        for (auto& [time, value] : mapCurvePoints(*gain.points))
            out.automationPoints.push_back(TimelineGainPoint{time, value});
    }
    out.interpolationRawName = gain.interpolationRawName;
    // Must be given the parsed gain, not `out`, whose automation points have lost their tangents.
    out.curveSamples = sampleGainCurve(gain);
    out.role = gainRoleFromName(gain.role);
    return out;
}

std::optional<std::vector<TimelineCurveSample>> sampleGainCurve(const keelson::AAFParsedGainEnvelope& gain)
{
    // A curve needs two points to have a segment; a constant gain has nothing to sample.
    if (gain.kind != "variable" || !gain.interpolationRawName || !gain.points || gain.points->size() < 2)
        return std::nullopt;
    const auto interpolation = keelson::AAFEnvelope::interpolation(*gain.interpolationRawName);
    // An unrecognised name yields an empty optional, which differs from both kinds and returns
    // here. That makes the later dereference of `interpolation` valid.
    if (interpolation != keelson::AAFEnvelopeInterpolation::bezier
        && interpolation != keelson::AAFEnvelopeInterpolation::cubic)
        return std::nullopt;

    std::vector<keelson::AAFEnvelopePoint> points;
    points.reserve(gain.points->size());
    for (const auto& stored : *gain.points) {
        // Dividing by zero would bring an infinity or NaN into the curve, so the whole point is
        // dropped.
        if (stored.time.den == 0 || stored.value.den == 0)
            continue;
        keelson::AAFEnvelopePoint point;
        point.time = static_cast<double>(stored.time.num) / static_cast<double>(stored.time.den);
        point.value = static_cast<double>(stored.value.num) / static_cast<double>(stored.value.den);
        if (stored.inTangent) {
            point.inTangentPos = stored.inTangent->pos;
            point.inTangentVal = stored.inTangent->val;
        }
        if (stored.outTangent) {
            point.outTangentPos = stored.outTangent->pos;
            point.outTangentVal = stored.outTangent->val;
        }
        points.push_back(point);
    }
    // Counted again, because the loop may have dropped points that the first check included.
    if (points.size() < 2)
        return std::nullopt;
    // Puts the earliest point in front and the latest at the back, as the span below needs. Being
    // stable, it keeps points of equal time in their stored order.
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });

    const double first = points.front().time;
    const double last = points.back().time;
    // Rejects a curve whose points all share one time, as it has no span to divide.
    if (!(std::isfinite(first) && std::isfinite(last) && first < last))
        return std::nullopt;

    // Bounded whatever the number of points: at most 1,025 samples.
    constexpr std::size_t stepsPerSegment = 32;
    constexpr std::size_t minimumSteps = 64;
    constexpr std::size_t maximumSteps = 1024;
    const std::size_t segments = points.size() - 1;
    // Comparing segments with 1024 / 32 = 32 first keeps the product from growing past the limit.
    // 2 points give 1 * 32 = 32, raised to 64; 5 points give 4 * 32 = 128; 33 points or more give
    // 1024.
    const std::size_t count = segments >= maximumSteps / stepsPerSegment
        ? maximumSteps
        : std::max(segments * stepsPerSegment, minimumSteps);

    std::vector<TimelineCurveSample> samples;
    samples.reserve(count + 1);
    // Runs to `count` inclusive, so both ends of the curve are sampled: with times 0 to 2 and 64
    // steps, i = 0 gives 0, i = 32 gives 1 and i = 64 gives 2.
    for (std::size_t i = 0; i <= count; ++i) {
        const double t = first + (last - first) * static_cast<double>(i) / static_cast<double>(count);
        const auto value = keelson::AAFEnvelope::value(points, *interpolation, t);
        // One failed sample discards the whole curve, so a caller never gets one with a gap.
        if (!value || !std::isfinite(*value))
            return std::nullopt;
        samples.push_back(TimelineCurveSample{t, *value});
    }
    return samples;
}

} // namespace turnvale
