#include "Keelson/model/AAFEnvelope.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Keelson/model/EnvelopePoints.h"

namespace keelson {
namespace {

using Interp = AAFEnvelopeInterpolation;

using keelson::test::pt;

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

} // namespace
} // namespace keelson
