#include "Keelson/model/AAFEnvelope.h"
#include "Keelson/model/AAFOffsetMap.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace keelson {
namespace {

using Interp = AAFEnvelopeInterpolation;

AAFEnvelopePoint pt(double time, double value, double inPos = 0, double inVal = 0, double outPos = 0,
                    double outVal = 0) {
    return {time, value, inPos, inVal, outPos, outVal};
}

TEST(AAFEnvelopeTest, InterpolationNameMapsFirstContainedWord) {
    struct Row {
        std::string name;
        std::optional<Interp> expected;
    };
    const std::vector<Row> rows = {
        {"InterpolationDef_Constant", Interp::constant},
        {"Linear", Interp::linear},
        {"AvidBezierInterpolator", Interp::bezier},
        {"Cubic", Interp::cubic},
        {"ConstantLinear", Interp::constant}, // the first test wins, whatever the position
        {"LinearConstant", Interp::constant},
        {"cubic", std::nullopt},              // case-sensitive
        {"", std::nullopt},
        {"Log", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AAFEnvelope::interpolation(row.name), row.expected) << row.name;
    }
}

TEST(AAFEnvelopeTest, ValueAtTime) {
    struct Row {
        const char* what;
        std::vector<AAFEnvelopePoint> points;
        Interp interp;
        double x;
        std::optional<double> expected;
    };
    const std::vector<AAFEnvelopePoint> ramp = {pt(0, 0), pt(10, 1)};
    const std::vector<AAFEnvelopePoint> step = {pt(0, 0.5), pt(10, 1)};
    const std::vector<AAFEnvelopePoint> flatBezier = {pt(0, 0), pt(1, 1)};
    const std::vector<AAFEnvelopePoint> three = {pt(0, 0), pt(1, 1), pt(2, 0)};
    const std::vector<Row> rows = {
        {"no points", {}, Interp::linear, 0, std::nullopt},
        {"one point linear", {pt(3, 0.7)}, Interp::linear, -5, 0.7},
        {"one point bezier", {pt(3, 0.7)}, Interp::bezier, 3, 0.7},
        {"one point cubic", {pt(3, 0.7)}, Interp::cubic, 100, 0.7},
        {"linear inside", ramp, Interp::linear, 2.5, 0.25},
        {"linear before first", ramp, Interp::linear, -1, 0},
        {"linear after last", ramp, Interp::linear, 12, 1},
        {"linear on inner point", three, Interp::linear, 1, 1},
        {"linear second segment", three, Interp::linear, 1.5, 0.5},
        {"constant holds", step, Interp::constant, 9.9, 0.5},
        {"constant at next point", step, Interp::constant, 10, 1},
        {"bezier flat tangents midpoint", flatBezier, Interp::bezier, 0.5, 0.5},
        {"bezier at start", flatBezier, Interp::bezier, 0, 0},
        // duplicate times: no width, the first point of the pair answers instead of 0/0
        {"linear zero-width segment", {pt(0, 0), pt(1, 0.5), pt(1, 1)}, Interp::linear, 1, 0.5},
        {"cubic zero-width segment", {pt(0, 0.25), pt(0, 1)}, Interp::cubic, 0, 0.25},
    };
    for (const Row& row : rows) {
        const std::optional<double> got = AAFEnvelope::value(row.points, row.interp, row.x);
        ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.what;
        if (got) {
            EXPECT_NEAR(*got, *row.expected, 1e-12) << row.what;
        }
    }
}

TEST(AAFEnvelopeTest, BezierHandlePastNextPointIsShortened) {
    // Out-tangent reaching to t=4 on a segment [0, 1] with height 2: shortened
    // to x1 = 1 with height 2 * 1/4 = 0.5. In-handle flat at the end point.
    const std::vector<AAFEnvelopePoint> shortened = {pt(0, 0, 0, 0, 4, 2), pt(1, 0)};
    const std::vector<AAFEnvelopePoint> equivalent = {pt(0, 0, 0, 0, 1, 0.5), pt(1, 0)};
    for (double x : {0.1, 0.3, 0.5, 0.8}) {
        const auto a = AAFEnvelope::value(shortened, Interp::bezier, x);
        const auto b = AAFEnvelope::value(equivalent, Interp::bezier, x);
        ASSERT_TRUE(a && b) << x;
        EXPECT_NEAR(*a, *b, 1e-12) << x;
        EXPECT_GT(*a, 0.0) << x; // a raised handle lifts the curve above the flat chord
    }
}

TEST(AAFEnvelopeTest, BezierMatchesParametricCurve) {
    // Handles at a third of the segment make X(s) linear, so the value at x is
    // the parametric Y at s = x / 3 of a [0, 3] segment.
    const std::vector<AAFEnvelopePoint> pts = {pt(0, 0, 0, 0, 1, 2), pt(3, 1, -1, 0.5)};
    for (double s : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        const double r = 1 - s;
        const double expected = 0 * r * r * r + 2 * 3 * s * r * r + 1.5 * 3 * s * s * r + 1 * s * s * s;
        const auto got = AAFEnvelope::value(pts, Interp::bezier, 3 * s);
        ASSERT_TRUE(got) << s;
        EXPECT_NEAR(*got, expected, 1e-9) << s;
    }
}

TEST(AAFEnvelopeTest, CubicTangentsFromNeighbours) {
    // First segment of a monotonic ramp: the phantom previous point makes the
    // out-handle flat, so the curve starts below the straight line.
    const std::vector<AAFEnvelopePoint> ramp = {pt(0, 0), pt(1, 1), pt(2, 2)};
    const auto early = AAFEnvelope::value(ramp, Interp::cubic, 0.2);
    ASSERT_TRUE(early);
    EXPECT_LT(*early, 0.2);
    EXPECT_GT(*early, 0.0);
    // On the middle of a straight ramp with real neighbours on both sides the
    // handles follow the line, so the curve is the line.
    const std::vector<AAFEnvelopePoint> longRamp = {pt(0, 0), pt(1, 1), pt(2, 2), pt(3, 3)};
    const auto mid = AAFEnvelope::value(longRamp, Interp::cubic, 1.5);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(*mid, 1.5, 1e-9);
    // A local peak gets flat handles on both sides: the curve never overshoots it.
    const std::vector<AAFEnvelopePoint> peak = {pt(0, 0), pt(1, 1), pt(2, 0)};
    for (double x : {0.5, 0.9, 0.99, 1.01, 1.5}) {
        const auto v = AAFEnvelope::value(peak, Interp::cubic, x);
        ASSERT_TRUE(v) << x;
        EXPECT_LE(*v, 1.0 + 1e-12) << x;
        EXPECT_GE(*v, 0.0) << x;
    }
}

TEST(AAFOffsetMapTest, Build) {
    using Entries = std::vector<AAFOffsetMap::Entry>;
    struct Row {
        const char* what;
        std::vector<AAFEnvelopePoint> points;
        std::int64_t from;
        std::optional<std::int64_t> to;
        double base;
        std::optional<Entries> expected;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> rows = {
        {"constant speed one from frame 10", {pt(10, 1), pt(20, 1)}, 10, 12, 100,
         Entries{{10, 100}, {10.5, 100.5}, {11, 101}, {11.5, 101.5}, {12, 102}}},
        {"absent end uses last point", {pt(0, 2), pt(1, 2)}, 0, std::nullopt, 0, Entries{{0, 0}, {0.5, 1}, {1, 2}}},
        {"range starting before first point counts backwards", {pt(2, 1), pt(4, 1)}, 1, 2, 0,
         Entries{{1, -1}, {1.5, -0.5}, {2, 0}}},
        {"no points", {}, 0, 10, 0, std::nullopt},
        {"end before from", {pt(0, 1), pt(10, 1)}, 5, 4, 0, std::nullopt},
        {"single frame range", {pt(3, 1)}, 3, 3, 0, std::nullopt},
        // a huge speed-map range from the file must not reserve or loop unboundedly
        {"range above the frame limit", {pt(0, 1), pt(2e7, 1)}, 0, std::nullopt, 0, std::nullopt},
        {"to frame far beyond the limit", {pt(0, 1)}, 0, std::int64_t{1} << 62, 0, std::nullopt},
        {"to frame at int64 max", {pt(0, 1)}, 0, std::numeric_limits<std::int64_t>::max(), 0, std::nullopt},
        // times that cannot become frame numbers
        {"infinite first time", {pt(-inf, 1), pt(5, 1)}, 0, 5, 0, std::nullopt},
        {"NaN last time", {pt(0, 1), pt(nan, 1)}, 0, std::nullopt, 0, std::nullopt},
        {"NaN inner time", {pt(0, 1), pt(nan, 1), pt(5, 1)}, 0, 5, 0, std::nullopt},
        {"first time beyond int64", {pt(1e19, 1)}, 0, 5, 0, std::nullopt},
        {"last time beyond int64", {pt(0, 1), pt(1e300, 1)}, 0, std::nullopt, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto got = AAFOffsetMap::build(row.points, Interp::linear, row.from, row.to, row.base);
        ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.what;
        if (!got) {
            continue;
        }
        ASSERT_EQ(got->size(), row.expected->size()) << row.what;
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].time, (*row.expected)[i].time) << row.what << " entry " << i;
            EXPECT_NEAR((*got)[i].offset, (*row.expected)[i].offset, 1e-9) << row.what << " entry " << i;
        }
    }
}

TEST(AAFOffsetMapTest, IntegratesLinearSpeedRamp) {
    // Speed rising from 0 at frame 0 to 2 at frame 4: speed(t) = t / 2, so the
    // offset at t is t^2 / 4 (trapezoids are exact on a straight line).
    const std::vector<AAFEnvelopePoint> ramp = {pt(0, 0), pt(4, 2)};
    const auto got = AAFOffsetMap::build(ramp, Interp::linear, 0, 4, 0);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 9u);
    for (const auto& e : *got) {
        EXPECT_NEAR(e.offset, e.time * e.time / 4, 1e-9) << e.time;
    }
}

} // namespace
} // namespace keelson
