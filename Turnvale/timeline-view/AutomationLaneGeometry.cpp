/*
 * Turns the gain points of clips into the vertices of one line across a lane, and adds helpers for
 * snapping, labels and pixel columns. anchors walks the clips left to right: clipAnchors makes a
 * clip's own vertices, anchorAt supplies the points where an overlapping neighbour cuts it, and a
 * last pass marks corners. Gain becomes height through faderPosition and is interpolated in that
 * space, so multiplierAtPosition must stay its inverse. Time fractions go through keyOf both for
 * sorting and for x, so the sorted order agrees with the places on the line.
 */
#include "Turnvale/timeline-view/AutomationLaneGeometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace AutomationLaneGeometry {

namespace {

// NaN has to be replaced before sorting: it compares false with everything, which would break the
// strict weak ordering that stable_sort needs.
double keyOf(double fraction)
{
    if (std::isnan(fraction))
        return 1;
    return std::clamp(fraction, 0.0, 1.0);
}

double mappedX(double leftX, double rightX, double fraction) { return leftX + (rightX - leftX) * keyOf(fraction); }

double yAt(const QRectF& band, double position) { return band.y() + (1 - position) * band.height(); }

Anchor anchorFor(double x, double multiplier, const QRectF& band, double top, bool isBreakpoint = false, bool dotEligible = true)
{
    const double position = faderPosition(multiplier, top);
    return Anchor{x, yAt(band, position), isBreakpoint, multiplier, position, dotEligible};
}

} // namespace

double faderPosition(double multiplier, double top)
{
    if (!(top > 0) || !(multiplier > 0) || !std::isfinite(multiplier))
        return 0;
    if (multiplier >= top)
        return 1;
    // At top the base is (6 + 192) / 198 = 1. At top / 2 it is 192 / 198, whose eighth power is
    // about 0.78.
    const double base = (6 * std::log2(2 * multiplier / top) + 192) / 198;
    // Below about -384 dB the base turns negative and the even power would
    // put the point above the top of the lane.
    if (!(base > 0))
        return 0;
    return std::pow(base, 8);
}

double multiplierAtPosition(double position, double top)
{
    if (!(top > 0) || !(position > 0) || !std::isfinite(position))
        return 0;
    if (position >= 1)
        return top;
    // Undoes faderPosition in reverse order: the eighth root, then the scaling to doublings, then
    // the reference at top / 2.
    return top * 0.5 * std::exp2((std::pow(position, 1.0 / 8) * 198 - 192) / 6);
}

void sortBreakpoints(std::vector<std::pair<BreakpointInput, bool>>& points)
{
    std::stable_sort(points.begin(), points.end(),
        [](const auto& a, const auto& b) { return keyOf(a.first.rawTimeFraction) < keyOf(b.first.rawTimeFraction); });
}

std::pair<std::vector<Anchor>, double> clipAnchors(const std::vector<BreakpointInput>& breakpoints,
    const std::vector<BreakpointInput>& curveLine, double leftX, double rightX, const QRectF& band, double top)
{
    std::vector<Anchor> result;
    // With fewer than two breakpoints the line is flat and curveLine is ignored; a single point
    // sets the gain of the whole clip, whatever its time.
    if (breakpoints.empty()) {
        result = {anchorFor(leftX, 1, band, top), anchorFor(rightX, 1, band, top)};
        return {result, 1};
    }
    if (breakpoints.size() == 1) {
        const double m = breakpoints.front().multiplier;
        result = {anchorFor(leftX, m, band, top), anchorFor(rightX, m, band, top)};
        return {result, m};
    }
    // Without a usable curve the points are joined in the given order, unsorted, and the first and
    // last gains run flat to the clip's edges. isBreakpoint stays false here, as the corner pass
    // in anchors decides it.
    if (curveLine.size() < 2) {
        const BreakpointInput& first = breakpoints.front();
        const BreakpointInput& last = breakpoints.back();
        if (mappedX(leftX, rightX, first.rawTimeFraction) > leftX)
            result.push_back(anchorFor(leftX, first.multiplier, band, top));
        for (const BreakpointInput& point : breakpoints)
            result.push_back(anchorFor(mappedX(leftX, rightX, point.rawTimeFraction), point.multiplier, band, top));
        if (mappedX(leftX, rightX, last.rawTimeFraction) < rightX)
            result.push_back(anchorFor(rightX, last.multiplier, band, top));
        return {result, last.multiplier};
    }
    const BreakpointInput& firstCurve = curveLine.front();
    const BreakpointInput& lastCurve = curveLine.back();
    if (mappedX(leftX, rightX, firstCurve.rawTimeFraction) > leftX)
        result.push_back(anchorFor(leftX, firstCurve.multiplier, band, top));
    std::vector<std::pair<BreakpointInput, bool>> pairs;
    pairs.reserve(curveLine.size() + breakpoints.size());
    // Samples go in before breakpoints, so at equal fractions the stable sort leaves the
    // breakpoint after the sample.
    for (const BreakpointInput& point : curveLine)
        pairs.emplace_back(point, false);
    for (const BreakpointInput& point : breakpoints)
        pairs.emplace_back(point, true);
    sortBreakpoints(pairs);
    for (const auto& [point, isBreakpoint] : pairs) {
        // Samples are not dot eligible, so the bends of a smooth curve get no dots, while
        // breakpoints are marked outright.
        result.push_back(anchorFor(
            mappedX(leftX, rightX, point.rawTimeFraction), point.multiplier, band, top, isBreakpoint, isBreakpoint));
    }
    if (mappedX(leftX, rightX, lastCurve.rawTimeFraction) < rightX)
        result.push_back(anchorFor(rightX, lastCurve.multiplier, band, top));
    return {result, lastCurve.multiplier};
}

Anchor anchorAt(const std::vector<Anchor>& anchors, double x, const QRectF& band, double top)
{
    if (anchors.empty())
        return anchorFor(x, 1, band, top);
    if (x <= anchors.front().x)
        return anchorFor(x, anchors.front().multiplier, band, top);
    for (std::size_t k = 0; k + 1 < anchors.size(); ++k) {
        const Anchor& a = anchors[k];
        const Anchor& b = anchors[k + 1];
        // Skipping segments of zero width keeps the division below from dividing by zero. At an
        // inner gain jump the segment on the left matches first, so the gain before the jump is
        // returned.
        if (!(a.x <= x && x <= b.x && a.x < b.x))
            continue;
        if (a.multiplier == b.multiplier)
            return anchorFor(x, a.multiplier, band, top);
        // Halfway between positions 0.2 and 0.6 p is 0.4. The gain is derived from p, not the
        // other way round, so the point lies on the straight line as drawn.
        const double p = a.faderPosition + (b.faderPosition - a.faderPosition) * (x - a.x) / (b.x - a.x);
        return Anchor{x, yAt(band, p), false, multiplierAtPosition(p, top), p, true};
    }
    return anchorFor(x, anchors.back().multiplier, band, top);
}

std::vector<Anchor> anchors(
    const std::vector<ClipInput>& clips, double a, double b, const QRectF& band, double top)
{
    std::vector<Anchor> result;
    if (!(band.height() > 0) || !(a < b))
        return result;
    if (clips.empty())
        return {anchorFor(a, 1, band, top), anchorFor(b, 1, band, top)};

    const ClipInput& firstClip = clips.front();
    if (a < firstClip.leftX) {
        const double m = firstClip.breakpoints.empty() ? 1 : firstClip.breakpoints.front().multiplier;
        result.push_back(anchorFor(a, m, band, top));
    }

    double lastMultiplier = 1;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const ClipInput& clip = clips[i];
        const double L = clip.leftX;
        const double R = clip.rightX;
        // Clips at 0 to 100 and 80 to 200 overlap: the first is cut at 80 and the second begins at
        // 100, so the line runs straight between those two points. Only direct neighbours are
        // consulted.
        const double w = i == 0 ? L : std::max(L, std::min(R, clips[i - 1].rightX));
        const double v = i + 1 == clips.size() ? R : std::min(R, std::max(L, clips[i + 1].leftX));
        // If the neighbours together cover the clip, v can lie left of w; e is then held at w,
        // which makes the span empty instead of reversed.
        const double e = std::max(w, v);
        const auto [K, m] = clipAnchors(clip.breakpoints, clip.curveLine, L, R, band, top);
        if (w <= L && R <= e) {
            result.insert(result.end(), K.begin(), K.end());
            lastMultiplier = m;
            continue;
        }
        const bool startCut = L < w;
        const bool endCut = e < R;
        const std::size_t before = result.size();
        if (startCut)
            result.push_back(anchorAt(K, w, band, top));
        for (const Anchor& anchor : K) {
            // An anchor exactly on a cut is dropped, because anchorAt supplies the point there.
            const bool afterStart = anchor.x > w || (anchor.x == w && !startCut);
            const bool beforeEnd = anchor.x < e || (anchor.x == e && !endCut);
            if (afterStart && beforeEnd)
                result.push_back(anchor);
        }
        // When the span is empty the start point already stands at this x, and a second one would
        // duplicate it.
        if (endCut && !(startCut && w >= e))
            result.push_back(anchorAt(K, e, band, top));
        lastMultiplier = endCut && result.size() > before ? result.back().multiplier : m;
    }

    if (clips.back().rightX < b)
        result.push_back(anchorFor(b, lastMultiplier, band, top));

    for (std::size_t j = 1; j + 1 < result.size(); ++j) {
        Anchor& anchor = result[j];
        if (!anchor.dotEligible)
            continue;
        const Anchor& p = result[j - 1];
        const Anchor& n = result[j + 1];
        // This is twice the area of the triangle formed with both neighbours, so near zero means a
        // straight line and no dot. Points (0, 0), (10, 0) and (20, 5) give 5 * 10 - 10 * 0 = 50,
        // a corner.
        const double cross = (n.y - anchor.y) * (anchor.x - p.x) - (n.x - anchor.x) * (anchor.y - p.y);
        if (std::fabs(cross) > 0.001) {
            anchor.isBreakpoint = true;
            anchor.dotEligible = true;
        }
    }
    return result;
}

} // namespace AutomationLaneGeometry

double nearestSortedValue(const std::vector<double>& values, double x)
{
    if (values.empty())
        return x;
    // Past the end the index is pulled back to the last value: 25 among 10 and 20 compares
    // distances 5 and 15 and gives 20.
    std::size_t index = static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), x) - values.begin());
    if (index == values.size())
        index = values.size() - 1;
    if (index == 0)
        return values[0];
    const double above = values[index];
    const double below = values[index - 1];
    return std::fabs(above - x) < std::fabs(x - below) ? above : below;
}

std::optional<double> snapToBoundary(const std::optional<double>& previous, double target, const std::vector<double>& boundaries)
{
    if (boundaries.empty())
        return std::nullopt;
    if (!previous || target == *previous)
        return nearestSortedValue(boundaries, target);
    // With boundaries 10, 20 and 30, moving right to 24 gives 20 and moving left to 24 gives 30.
    // Targets beyond either end of the list are held to the end boundary.
    if (target > *previous) {
        const auto it = std::upper_bound(boundaries.begin(), boundaries.end(), target);
        return it == boundaries.begin() ? boundaries.front() : *std::prev(it);
    }
    const auto it = std::lower_bound(boundaries.begin(), boundaries.end(), target);
    return it == boundaries.end() ? boundaries.back() : *it;
}

std::string signedDBLabel(double db)
{
    if (db == 0)
        return "0.0 dB";
    const std::string magnitude = fmt::format("{:.1f}", std::fabs(db));
    // Tested after rounding, so that -0.04 becomes "0.0 dB" and not a zero with a sign.
    if (magnitude == "0.0")
        return "0.0 dB";
    return (db > 0 ? "+" : "\u2212") + magnitude + " dB";
}

std::optional<std::pair<std::int64_t, std::int64_t>> pixelColumnRange(const QRectF& rect, double x0, double x1)
{
    const double width = rect.width();
    const double minX = rect.x();
    if (!std::isfinite(width) || !std::isfinite(minX) || width < 0.5 || width >= 1.0e12 || std::isnan(x0)
        || std::isnan(x1) || !(x0 < x1))
        return std::nullopt;
    const auto n = static_cast<std::int64_t>(std::round(width));
    if (n < 1)
        return std::nullopt;
    // Bounds far outside the rectangle are held to it before converting.
    const double firstD = std::floor(x0 - minX);
    // Columns covered in part count, and x1 itself is exclusive: with minX 10, the span 12.5 to 15
    // gives first 2 and last 4, returned as (2, 3).
    const double lastD = std::ceil(x1 - minX) - 1;
    if (lastD < 0 || firstD > static_cast<double>(n - 1))
        return std::nullopt;
    const std::int64_t first = firstD < 0 ? 0 : static_cast<std::int64_t>(firstD);
    const std::int64_t last = lastD > static_cast<double>(n - 1) ? n - 1 : static_cast<std::int64_t>(lastD);
    if (last < first)
        return std::nullopt;
    return std::make_pair(first, last - first + 1);
}

} // namespace turnvale
