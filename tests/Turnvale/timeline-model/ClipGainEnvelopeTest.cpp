/*
 * Table-driven checks of how stored clip gain and fades become numbers for an envelope: a fixed
 * multiplier, a fade length in frames, and a curve built from samples or automation points. Rows
 * hold optional inputs that are passed on as a pointer, null when absent, so the missing-input
 * case runs through the same loop as the others. The expected values show the fallbacks: a
 * multiplier of 1, a span of 0 frames, or no curve.
 */
#include "Turnvale/timeline-model/ClipGainEnvelope.h"
#include "Turnvale/timeline-model/TrackPanHeuristic.h"
#include "Turnvale/timeline-model/WaveformClipGain.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"
#include "tests/Turnvale/timeline-model/TimelineModelTestBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using Curve = ClipGainEnvelope::AutomationCurve;

using test::int64Max;

using test::constantGain;
using test::gp;
using test::variableGain;

TEST(ClipGainEnvelopeTest, StaticGainMultiplier)
{
    // Keeps a usable multiplier of 1/2 and clears the flag, so a result of 1 shows that the flag
    // is checked and not just the ratio.
    TimelineGain notConstant = constantGain(TimelineRational{1, 2});
    notConstant.isConstant = false;
    struct Row { const char* name; std::optional<TimelineGain> gain; float expected; };
    const std::vector<Row> rows = {
        {"no gain", std::nullopt, 1.0f},
        {"constant without multiplier", constantGain(std::nullopt), 1.0f},
        {"not constant", notConstant, 1.0f},
        {"one half", constantGain(TimelineRational{1, 2}), 0.5f},
        {"negative", constantGain(TimelineRational{-3, 4}), -0.75f},
        {"zero denominator", constantGain(TimelineRational{1, 0}), 1.0f},
        {"zero over zero", constantGain(TimelineRational{0, 0}), 1.0f},
        {"very large", constantGain(TimelineRational{int64Max, 1}), 9.223372e18f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The comparison is exact. int64Max and the literal 9.223372e18f both round to the float
        // 2^63, so the very large row needs no tolerance.
        EXPECT_EQ(ClipGainEnvelope::staticGainMultiplier(row.gain ? &*row.gain : nullptr), row.expected);
    }
}

TEST(ClipGainEnvelopeTest, FadeSpan)
{
    // The helper gives each fade a logarithmic interpolation, so the loop below can tell a value
    // passed through from one left out.
    const auto fade = [](TimelineFadeKind kind, std::optional<RationalTime> duration) {
        TimelineFade value;
        value.kind = kind;
        value.duration = duration;
        value.interpolation = TimelineInterpolation::logarithmic();
        return value;
    };
    const auto in = TimelineFadeKind::fadeIn();
    const auto out = TimelineFadeKind::fadeOut();
    const auto third = RationalTime(1, 3);
    struct Row {
        const char* name;
        std::optional<TimelineFade> fade;
        TimelineFadeKind expected;
        std::int64_t rate;
        std::int64_t frames;
    };
    // Frames are duration times rate, rounded to the nearest: 1/3 s at 48000 is 16000, 1/96000 s
    // is 0.5 and becomes 1, and 1/200000 s is 0.24 and becomes 0. A crossfade matches either
    // expected kind, while a plain fade must match its own. int64Max seconds would overflow when
    // multiplied, so the result is held at int64Max.
    const std::vector<Row> rows = {
        {"no fade", std::nullopt, in, 48000, 0},
        {"unknown kind", fade(TimelineFadeKind::unknown(-1), third), in, 48000, 0},
        {"fade-in", fade(in, third), in, 48000, 16000},
        {"fade-out", fade(out, third), out, 48000, 16000},
        {"crossfade as fade-in", fade(TimelineFadeKind::crossfade(), third), in, 48000, 16000},
        {"crossfade as fade-out", fade(TimelineFadeKind::crossfade(), third), out, 48000, 16000},
        {"fade-out where a fade-in belongs", fade(out, third), in, 48000, 0},
        {"half a frame rounds up", fade(in, RationalTime(1, 96000)), in, 48000, 1},
        {"under half a frame", fade(in, RationalTime(1, 200000)), in, 48000, 0},
        {"negative duration", fade(in, RationalTime(-1, 2)), in, 48000, 0},
        {"no duration", fade(in, std::nullopt), in, 48000, 0},
        {"zero rate", fade(in, third), in, 0, 0},
        {"negative rate", fade(in, third), in, -48000, 0},
        {"saturates", fade(in, RationalTime(int64Max, 1)), in, 48000, int64Max},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [frames, interpolation] =
            ClipGainEnvelope::fadeSpan(row.fade ? &*row.fade : nullptr, row.expected, row.rate);
        EXPECT_EQ(frames, row.frames);
        // A span of zero frames must come back without an interpolation, whatever the fade stored;
        // a longer one hands on the fade's own.
        if (row.frames == 0)
            EXPECT_EQ(interpolation, std::nullopt);
        else
            EXPECT_EQ(interpolation, TimelineInterpolation::logarithmic());
    }
}

TEST(ClipGainEnvelopeTest, AutomationCurveFromPoints)
{
    const auto power = TimelineInterpolation::power();
    TimelineGain skipped = variableGain({gp(0, 1, 1, 2), gp(1, 1, 1, 4)});
    // Puts three unusable points ahead of the two good ones: one without a time, one at time 1/0
    // and one with value 0/0. Skipping must therefore go on past them instead of stopping at the
    // first bad point.
    skipped.automationPoints.insert(skipped.automationPoints.begin(),
        {TimelineGainPoint{std::nullopt, TimelineRational{1, 2}}, gp(1, 0, 1, 2), gp(1, 2, 0, 0)});
    TimelineGain notVariable = variableGain({gp(0, 1, 1, 2)});
    notVariable.isVariable = false;
    TimelineGain onlySamples = variableGain({});
    // These two samples would make a valid curve by themselves. The row expects none, because a
    // gain without automation points is turned down before its samples count.
    onlySamples.curveSamples = std::vector<TimelineCurveSample>{{0, 0.5}, {1, 0.25}};

    struct Row { const char* name; std::optional<TimelineGain> gain; std::optional<Curve> expected; };
    // Ratios are evaluated before they are judged, so 2/2 counts as exactly one and a gain that
    // stays at one yields no curve. A single point away from one is still a curve, unlike a single
    // sample in the next test.
    const std::vector<Row> rows = {
        {"no gain", std::nullopt, std::nullopt},
        {"not variable", notVariable, std::nullopt},
        {"samples without points", onlySamples, std::nullopt},
        {"all exactly one", variableGain({gp(0, 1, 1, 1), gp(1, 1, 2, 2)}), std::nullopt},
        {"single point", variableGain({gp(1, 2, 1, 2)}), Curve{{{0.5, 0.5f}}, power}},
        // stable by ratio: equal ratios keep their stored order
        {"sorted", variableGain({gp(1, 1, 1, 2), gp(0, 1, 1, 1), gp(1, 2, 1, 4), gp(1, 2, 3, 4)}),
            Curve{{{0, 1.0f}, {0.5, 0.25f}, {0.5, 0.75f}, {1, 0.5f}}, power}},
        // absent, infinite and NaN coordinates are dropped
        {"unusable points skipped", skipped, Curve{{{0, 0.5f}, {1, 0.25f}}, power}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ClipGainEnvelope::makeAutomationCurve(row.gain ? &*row.gain : nullptr), row.expected);
    }
}

TEST(ClipGainEnvelopeTest, AutomationCurveFromSamples)
{
    const double nan = std::nan("");
    // The gain under the samples has two good points, 1/2 at time 0 and 1/4 at time 1. A fallback
    // to the points is thus visible as that curve and cannot be confused with a result of no
    // curve.
    const auto withSamples = [](std::vector<TimelineCurveSample> samples) {
        TimelineGain gain = variableGain({gp(0, 1, 1, 2), gp(1, 1, 1, 4)});
        gain.curveSamples = std::move(samples);
        return gain;
    };
    const auto linear = TimelineInterpolation::linear();
    struct Row { const char* name; TimelineGain gain; std::optional<Curve> expected; };
    // The choice between samples and points rests on the stored sample count, before non-finite
    // ones are dropped. One stored sample falls back to the points, but two stored with one NaN
    // time leave a single usable sample and give no curve. Samples are not sorted, whereas points
    // are.
    const std::vector<Row> rows = {
        {"non-finite sample dropped", withSamples({{0, 1}, {0.5, nan}, {1, 0.5}}), Curve{{{0, 1.0f}, {1, 0.5f}}, linear}},
        {"stored order kept", withSamples({{1, 0.5}, {0, 1}}), Curve{{{1, 0.5f}, {0, 1.0f}}, linear}},
        // one sample is no curve: the stored points are used instead
        {"one sample", withSamples({{0, 0.3}}), Curve{{{0, 0.5f}, {1, 0.25f}}, TimelineInterpolation::power()}},
        // flat samples mean no curve, without falling back to the points
        {"flat samples", withSamples({{0, 1}, {1, 1}}), std::nullopt},
        {"one finite sample left", withSamples({{0, 0.5}, {nan, 1}}), std::nullopt},
        // a finite double beyond float range stays finite instead of becoming infinity
        {"huge value held to float range", withSamples({{0, 1e300}, {1, -1e300}}),
            Curve{{{0, std::numeric_limits<float>::max()}, {1, -std::numeric_limits<float>::max()}}, linear}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ClipGainEnvelope::makeAutomationCurve(&row.gain), row.expected);
    }
}

} // namespace
} // namespace turnvale
