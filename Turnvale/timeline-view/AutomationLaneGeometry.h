#pragma once

#include <QRectF>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace turnvale {

// The vertices of the gain line drawn in a track's automation lane. Pure
// geometry; y grows downward.
namespace AutomationLaneGeometry {

// +12 dB: the top of the lane.
inline constexpr double standardTopMultiplier = 3.981071705534972;

struct BreakpointInput {
    double rawTimeFraction = 0; // 0 at the clip's left edge, 1 at its right
    double multiplier = 1;      // linear gain
};

struct ClipInput {
    double leftX = 0;
    double rightX = 0;
    std::vector<BreakpointInput> breakpoints;
    std::vector<BreakpointInput> curveLine; // samples of a curved gain line; may be empty
};

struct Anchor {
    double x = 0;
    double y = 0;
    bool isBreakpoint = false;
    double multiplier = 1;
    double faderPosition = 0;
    bool dotEligible = true;

    bool operator==(const Anchor&) const = default;
};

// 6 dB per doubling with its reference at top / 2, 1 at the top, 0 for
// silence and for gains too small for the law.
double faderPosition(double multiplier, double top);
// The inverse law for 0 < position < 1.
double multiplierAtPosition(double position, double top);

std::pair<std::vector<Anchor>, double> clipAnchors(const std::vector<BreakpointInput>& breakpoints,
    const std::vector<BreakpointInput>& curveLine, double leftX, double rightX, const QRectF& band, double top);
// The gain line of one clip's anchors at `x`.
Anchor anchorAt(const std::vector<Anchor>& anchors, double x, const QRectF& band, double top);
// The whole lane from `laneLeftX` to `laneRightX`, clips in left-to-right order.
std::vector<Anchor> anchors(
    const std::vector<ClipInput>& clips, double laneLeftX, double laneRightX, const QRectF& band, double top);
// Stable, by the fraction held to [0, 1] (not a number counts as 1).
void sortBreakpoints(std::vector<std::pair<BreakpointInput, bool>>& points);

} // namespace AutomationLaneGeometry

// The value of `values` (ascending, not empty) nearest to x; the smaller on a tie.
double nearestSortedValue(const std::vector<double>& values, double x);

// The boundary a playhead drag snaps to: the one the motion last crossed.
std::optional<double> snapToBoundary(const std::optional<double>& previous, double target, const std::vector<double>& boundaries);

// "+3.0 dB", "−6.0 dB" (U+2212), "0.0 dB".
std::string signedDBLabel(double db);

// The pixel columns of `rect` between x0 and x1 as (first, count).
std::optional<std::pair<std::int64_t, std::int64_t>> pixelColumnRange(const QRectF& rect, double x0, double x1);

} // namespace turnvale
