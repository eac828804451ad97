/*
 * Checks the geometry of an automation lane: the fader law that turns a gain into a height, the
 * anchors of the drawn line, and helpers for snapping, labels and pixel columns. clipAnchors
 * yields one clip's points and its last gain, anchors joins clips across the lane, and anchorAt
 * reads a level between points. Several expected values are computed with the law itself, so they
 * mean something only while the law's own test holds.
 */
#include "Turnvale/timeline-view/AutomationLaneGeometry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

namespace turnvale {
namespace {

using namespace AutomationLaneGeometry;

constexpr double top = standardTopMultiplier;
const QRectF band(0, 100, 1000, 100);

// The band runs from y 100 down to 200, so position 1 lands on 100 and position 0 on 200.
double yOf(double multiplier) { return 100 + (1 - faderPosition(multiplier, top)) * 100; }

// Halving the gain costs 6 of the law's 198 steps, so top / 2 sits at (192 / 198)^8, about 0.78.
// Finite gains above the top are held at 1, whereas infinity gives 0.
TEST(AutomationLaneGeometryTest, FaderLawAndItsInverse)
{
    EXPECT_NEAR(faderPosition(1, top), 0.608, 0.001);
    EXPECT_NEAR(faderPosition(top / 2, top), std::pow(192.0 / 198, 8), 1e-12);
    EXPECT_EQ(faderPosition(top, top), 1);
    EXPECT_EQ(faderPosition(10, top), 1);
    EXPECT_EQ(faderPosition(0, top), 0);
    EXPECT_EQ(faderPosition(-1, top), 0);
    EXPECT_EQ(faderPosition(std::numeric_limits<double>::infinity(), top), 0);
    EXPECT_EQ(faderPosition(1, 0), 0);
    // Gains below the law's reach sit at the bottom, not above the top.
    EXPECT_EQ(faderPosition(1e-20, top), 0);
    // This is 1e-20 again, reached from -400 dB. The law ends in an even power, so a negative base
    // would come out positive; gains this small have to be cut off at 0.
    EXPECT_EQ(faderPosition(std::pow(10.0, -400.0 / 20), top), 0);

    for (int i = 1; i < 100; ++i) {
        const double p = i / 100.0;
        EXPECT_NEAR(faderPosition(multiplierAtPosition(p, top), top), p, 1e-12) << p;
    }
    for (const double m : {0.001, 0.01, 0.1, 0.5, 1.0, 2.0, 3.9}) {
        EXPECT_NEAR(multiplierAtPosition(faderPosition(m, top), top), m, m * 1e-12) << m;
    }
    EXPECT_EQ(multiplierAtPosition(0, top), 0);
    EXPECT_EQ(multiplierAtPosition(1, top), top);
    EXPECT_EQ(multiplierAtPosition(std::nan(""), top), 0);
}

// Without clips the lane is a flat line at gain 1, at about y 139.2 here. A span or band without
// extent gives no anchors.
TEST(AutomationLaneGeometryTest, EmptyLaneAndFlatClips)
{
    const auto flat = anchors({}, 0, 1000, band, top);
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0].x, 0);
    EXPECT_EQ(flat[1].x, 1000);
    EXPECT_NEAR(flat[0].y, 100 + (1 - 0.608) * 100, 0.1);
    EXPECT_TRUE(anchors({}, 10, 10, band, top).empty());
    EXPECT_TRUE(anchors({}, 0, 100, QRectF(0, 0, 100, 0), top).empty());

    // One breakpoint: a flat line at its gain over the whole clip.
    const auto [single, last] = clipAnchors({{0.5, 2}}, {}, 100, 300, band, top);
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[0].x, 100);
    EXPECT_EQ(single[1].x, 300);
    EXPECT_EQ(single[0].y, yOf(2));
    EXPECT_EQ(last, 2);

    // Silence at the bottom, the top and above it at the top.
    const auto [extremes, _] = clipAnchors({{0, 0}, {1, 8}}, {}, 0, 100, band, top);
    EXPECT_EQ(extremes.front().y, 200);
    EXPECT_EQ(extremes.back().y, 100);
}

TEST(AutomationLaneGeometryTest, BreakpointsLeadTrailAndDots)
{
    // Three collinear points in fader position: no dot in the middle.
    const double pA = 0.2, pC = 0.6;
    // Positions 0.2, 0.4 and 0.6 at fractions 0.2, 0.5 and 0.8 lie on one line. The middle gain is
    // derived from its position because straightness is judged there; the mean of the two outer
    // gains would bend the line.
    const ClipInput straight{0, 1000,
        {{0.2, multiplierAtPosition(pA, top)}, {0.5, multiplierAtPosition((pA + pC) / 2, top)},
            {0.8, multiplierAtPosition(pC, top)}},
        {}};
    const auto line = anchors({straight}, 0, 1000, band, top);
    ASSERT_EQ(line.size(), 5u); // lead, three points, trail
    EXPECT_EQ(line[0].x, 0);
    EXPECT_EQ(line[4].x, 1000);
    EXPECT_FALSE(line[2].isBreakpoint);
    EXPECT_TRUE(line[1].isBreakpoint); // the line bends at both ends of the ramp
    EXPECT_TRUE(line[3].isBreakpoint);
    EXPECT_FALSE(line[0].isBreakpoint);
    EXPECT_FALSE(line[4].isBreakpoint);

    ClipInput bent = straight;
    bent.breakpoints[1].multiplier = multiplierAtPosition((pA + pC) / 2 + 0.01, top);
    EXPECT_TRUE(anchors({bent}, 0, 1000, band, top)[2].isBreakpoint);

    // Fractions outside 0...1 pin to the clip's edges; no lead or trail then.
    const auto [pinned, _] = clipAnchors({{-0.5, 1}, {1.5, 2}}, {}, 100, 200, band, top);
    ASSERT_EQ(pinned.size(), 2u);
    EXPECT_EQ(pinned[0].x, 100);
    EXPECT_EQ(pinned[1].x, 200);
}

// The lead takes the first curve point's gain, 1.5, and not the breakpoint's 1, so two anchors
// share x 0.
TEST(AutomationLaneGeometryTest, CurvePointsComeBeforeBreakpointsAtTheSameFraction)
{
    const auto [curve, last] =
        clipAnchors({{0, 1}, {0.5, 2}}, {{0.1, 1.5}, {0.5, 1.8}, {0.9, 0.5}}, 0, 100, band, top);
    // Lead (curve starts right of 0), bp 0, curve 0.1, curve 0.5, bp 0.5, curve 0.9, trail.
    ASSERT_EQ(curve.size(), 7u);
    EXPECT_EQ(curve[0].x, 0);
    EXPECT_EQ(curve[0].multiplier, 1.5);
    EXPECT_TRUE(curve[1].isBreakpoint);
    EXPECT_EQ(curve[3].multiplier, 1.8);
    EXPECT_FALSE(curve[3].dotEligible);
    EXPECT_EQ(curve[4].multiplier, 2);
    EXPECT_TRUE(curve[4].isBreakpoint);
    EXPECT_EQ(curve[6].x, 100);
    EXPECT_EQ(last, 0.5);
}

TEST(AutomationLaneGeometryTest, OverlapsBelongToNeitherClip)
{
    const ClipInput first{100, 500, {{0, 2}}, {}};
    const ClipInput second{400, 800, {{0, 0.5}}, {}};
    const auto line = anchors({first, second}, 0, 1000, band, top);
    for (const Anchor& anchor : line) {
        EXPECT_FALSE(anchor.x > 400 && anchor.x < 500) << anchor.x;
    }
    // Straight across: the first clip's level at 400, the second's at 500.
    const auto at400 = std::find_if(line.begin(), line.end(), [](const Anchor& a) { return a.x == 400; });
    const auto at500 = std::find_if(line.begin(), line.end(), [](const Anchor& a) { return a.x == 500; });
    ASSERT_NE(at400, line.end());
    ASSERT_NE(at500, line.end());
    EXPECT_EQ(at400->multiplier, 2);
    EXPECT_EQ(at500->multiplier, 0.5);
    EXPECT_EQ(line.back().x, 1000);
    EXPECT_EQ(line.back().multiplier, 0.5);

    // A clip inside the previous one adds only its start anchor (the lane's
    // trail then continues at its level).
    const ClipInput inner{200, 300, {{0, 0.25}, {1, 0.25}}, {}};
    const auto nested = anchors({ClipInput{100, 500, {}, {}}, inner}, 100, 600, band, top);
    // The trail at x 600 also carries 0.25, so the filter leaves it out.
    const auto innerAnchors = std::count_if(
        nested.begin(), nested.end(), [](const Anchor& a) { return a.multiplier == 0.25 && a.x < 600; });
    EXPECT_EQ(innerAnchors, 1);
}

// Levels are interpolated in fader position and then turned back into a gain, so halfway between
// 0.5 and 2 is not 1.25. Beyond the outer anchors their levels hold, and with no anchors the gain
// is 1.
TEST(AutomationLaneGeometryTest, LevelBetweenAnchors)
{
    const auto [K, _] = clipAnchors({{0, 0.5}, {1, 2}}, {}, 0, 100, band, top);
    const Anchor mid = anchorAt(K, 50, band, top);
    EXPECT_NEAR(mid.faderPosition, (faderPosition(0.5, top) + faderPosition(2, top)) / 2, 1e-12);
    EXPECT_NEAR(mid.multiplier, multiplierAtPosition(mid.faderPosition, top), 1e-12);
    EXPECT_EQ(anchorAt(K, -5, band, top).multiplier, 0.5);
    EXPECT_EQ(anchorAt(K, 500, band, top).multiplier, 2);
    EXPECT_EQ(anchorAt({}, 5, band, top).multiplier, 1);
}

// Ties go to the lower value. snapToBoundary follows the direction from its first argument to its
// second: going up it takes the last boundary not above the target, so 6 to 8 gives 5 though 9 is
// nearer; going down, the first not below it, so 8 to 6 gives 9. Past the ends it takes the
// outermost boundary, and without a first argument the nearest.
TEST(AutomationLaneGeometryTest, SnappingAndNearestValues)
{
    EXPECT_EQ(nearestSortedValue({1, 3}, 2), 1);
    EXPECT_EQ(nearestSortedValue({1, 3}, 2.5), 3);
    EXPECT_EQ(nearestSortedValue({1, 3}, -9), 1);
    EXPECT_EQ(nearestSortedValue({1, 3}, 9), 3);
    const std::vector<double> b{1, 5, 9};
    EXPECT_EQ(snapToBoundary(4.0, 6, b), 5);
    EXPECT_EQ(snapToBoundary(6.0, 4, b), 5);
    EXPECT_EQ(snapToBoundary(6.0, 8, b), 5);
    EXPECT_EQ(snapToBoundary(8.0, 6, b), 9);
    EXPECT_EQ(snapToBoundary(0.0, 0.5, b), 1);
    EXPECT_EQ(snapToBoundary(12.0, 10, b), 9);
    EXPECT_EQ(snapToBoundary(std::nullopt, 6, b), 5);
    EXPECT_EQ(snapToBoundary(std::nullopt, 6, {}), std::nullopt);
}

TEST(AutomationLaneGeometryTest, GainLabelsIgnoreTheProcessLocale)
{
    // Copied into a string because a later setlocale call may overwrite the storage behind the
    // returned pointer.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const std::locale previousGlobal = german ? std::locale::global(std::locale("de_DE.UTF-8")) : std::locale();
    const std::string up = signedDBLabel(3.0);
    const std::string down = signedDBLabel(-6.02);
    const std::string tiny = signedDBLabel(-0.04);
    const std::string zero = signedDBLabel(0);
    if (german)
        std::locale::global(previousGlobal);
    // Comes after the C++ locale is put back, since std::locale::global with a named locale sets
    // the C locale too.
    std::setlocale(LC_ALL, previousC.c_str());
    EXPECT_EQ(up, "+3.0 dB");
    EXPECT_EQ(down, "\u22126.0 dB");
    EXPECT_EQ(tiny, "0.0 dB");
    EXPECT_EQ(zero, "0.0 dB");
}

// The result is first column and count: 9.5 to 20 gives column 9 and count 1. The 1e300 case needs
// clamping before the conversion to an integer, which is undefined for a double out of range.
TEST(AutomationLaneGeometryTest, PixelColumns)
{
    const QRectF rect(0, 0, 10, 5);
    using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(pixelColumnRange(rect, -3, 2.5), (Range{{0, 3}}));
    EXPECT_EQ(pixelColumnRange(rect, 9.5, 20), (Range{{9, 1}}));
    EXPECT_EQ(pixelColumnRange(rect, 12, 13), std::nullopt);
    EXPECT_EQ(pixelColumnRange(rect, 5, 5), std::nullopt);
    EXPECT_EQ(pixelColumnRange(rect, std::nan(""), 5), std::nullopt);
    EXPECT_EQ(pixelColumnRange(QRectF(0, 0, 0.4, 5), 0, 1), std::nullopt);
    EXPECT_EQ(pixelColumnRange(QRectF(0, 0, 1e12, 5), 0, 1), std::nullopt);
    EXPECT_EQ(pixelColumnRange(rect, -1e300, 1e300), (Range{{0, 10}}));
}

} // namespace
} // namespace turnvale
