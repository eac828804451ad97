#include "Keelson/model/AAFEnvelope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace keelson {

namespace {

constexpr double rootEpsilon = 1e-10;
constexpr double oneThird = 0.3333333333333333;

// At most three roots of a cubic; kept on the stack so a lookup never allocates.
struct Roots {
    std::array<double, 3> values{};
    std::size_t count = 0;

    // Only parameters in [0, 1] (with a little slack for rounding) are kept.
    void add(double s) {
        if (s >= -rootEpsilon && s <= 1.0000000001 && count < values.size()) {
            values[count++] = s;
        }
    }
};

double signedCubeRoot(double v) {
    return v < 0 ? -std::pow(-v, oneThird) : std::pow(v, oneThird);
}

// Roots in [0, 1] of the cubic Bezier with control values p0..p3 (already
// shifted so that the wanted time is 0), in a fixed order.
Roots bezierRoots(double p0, double p1, double p2, double p3) {
    const double A = -p0 + 3 * p1 - 3 * p2 + p3;
    const double B = 3 * p0 - 6 * p1 + 3 * p2;
    const double C = 3 * p1 - 3 * p0;
    const double D = p0;
    Roots roots;
    if (std::fabs(A) < rootEpsilon) {
        if (std::fabs(B) < rootEpsilon) {
            if (std::fabs(C) >= rootEpsilon) {
                roots.add(-D / C);
            }
            return roots;
        }
        const double disc = C * C - 4 * B * D;
        if (disc < 0) {
            return roots;
        }
        const double r = std::sqrt(disc);
        roots.add((r - C) / (2 * B));
        roots.add((-C - r) / (2 * B));
        return roots;
    }
    const double a = B / A;
    const double bb = C / A;
    const double cc = D / A;
    const double p = (3 * bb - a * a) / 3;
    const double q = (2 * a * a * a - 9 * a * bb + 27 * cc) / 27;
    const double disc = (p / 3) * (p / 3) * (p / 3) + (q / 2) * (q / 2);
    const double shift = a / 3;
    if (disc < 0) {
        const double m = std::sqrt((-p / 3) * (-p / 3) * (-p / 3));
        const double phi = std::acos(std::clamp(-q / (2 * m), -1.0, 1.0));
        const double k = 2 * std::pow(m, oneThird);
        constexpr double pi = std::numbers::pi;
        roots.add(k * std::cos(phi / 3) - shift);
        roots.add(k * std::cos((phi + 2 * pi) / 3) - shift);
        roots.add(k * std::cos((phi + 4 * pi) / 3) - shift);
    } else if (disc > 0) {
        const double r = std::sqrt(disc);
        const double u = signedCubeRoot(r - q / 2);
        const double v = signedCubeRoot(q / 2 + r);
        roots.add(u - v - shift);
    } else {
        const double u = signedCubeRoot(-q / 2);
        roots.add(2 * u - shift);
        roots.add(-u - shift);
    }
    return roots;
}

// The point whose time equals x, else the last point before x, else 0.
std::size_t segmentIndex(std::span<const AAFEnvelopePoint> points, double x) {
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(points.size()) - 1;
    while (lo <= hi) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        const double t = points[static_cast<std::size_t>(mid)].time;
        if (t < x) {
            lo = mid + 1;
        } else if (x < t) {
            hi = mid - 1;
        } else {
            return static_cast<std::size_t>(mid);
        }
    }
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(hi, 0));
}

// Segment from (b, yb) to (c, yc) with inner control points (x1, y1), (x2, y2);
// handles that reach past the segment are shortened to it proportionally.
std::optional<double> evaluateBezier(double x, double b, double yb, double c, double yc,
                                     double o, double outVal, double t, double inVal) {
    const double w = c - b;
    double x1 = 0;
    double y1 = 0;
    if (o > c) {
        x1 = c;
        y1 = yb + outVal * w / (o - b);
    } else {
        x1 = std::max(o, b);
        y1 = yb + outVal;
    }
    double x2 = 0;
    double y2 = 0;
    if (t < b) {
        x2 = b;
        y2 = yc + inVal * (b - c) / (t - c);
    } else {
        x2 = std::min(t, c);
        y2 = yc + inVal;
    }
    const Roots roots = bezierRoots(b - x, x1 - x, x2 - x, c - x);
    if (roots.count == 0) {
        return std::nullopt;
    }
    const double s = std::clamp(roots.values[0], 0.0, 1.0);
    const double r = 1 - s;
    return yb * r * r * r + y1 * 3 * s * r * r + y2 * 3 * s * s * r + yc * s * s * s;
}

bool nonNegative(double v) { return v >= 0; }

} // namespace

std::optional<AAFEnvelopeInterpolation> AAFEnvelope::interpolation(std::string_view name) {
    if (name.find("Constant") != std::string_view::npos) {
        return AAFEnvelopeInterpolation::constant;
    }
    if (name.find("Linear") != std::string_view::npos) {
        return AAFEnvelopeInterpolation::linear;
    }
    if (name.find("Bezier") != std::string_view::npos) {
        return AAFEnvelopeInterpolation::bezier;
    }
    if (name.find("Cubic") != std::string_view::npos) {
        return AAFEnvelopeInterpolation::cubic;
    }
    return std::nullopt;
}

std::optional<double> AAFEnvelope::value(std::span<const AAFEnvelopePoint> points,
                                         AAFEnvelopeInterpolation interpolation, double x) {
    if (points.empty()) {
        return std::nullopt;
    }
    const std::size_t i = segmentIndex(points, x);
    const AAFEnvelopePoint& P = points[i];
    const double b = P.time;
    const double yb = P.value;
    if (x < b || i + 1 == points.size() || interpolation == AAFEnvelopeInterpolation::constant) {
        return yb;
    }
    const AAFEnvelopePoint& Q = points[i + 1];
    const double c = Q.time;
    const double yc = Q.value;
    const double w = c - b;
    // Equal or descending times have no width to interpolate over; the first
    // point's value is the only sound answer (and avoids 0/0).
    if (c <= b) {
        return yb;
    }
    switch (interpolation) {
    case AAFEnvelopeInterpolation::constant:
        return yb;
    case AAFEnvelopeInterpolation::linear:
        return yb + (yc - yb) * ((x - b) / w);
    case AAFEnvelopeInterpolation::bezier:
        return evaluateBezier(x, b, yb, c, yc, b + P.outTangentPos, P.outTangentVal,
                              c + Q.inTangentPos, Q.inTangentVal);
    case AAFEnvelopeInterpolation::cubic: {
        // Automatic tangents from the neighbours, handles at 0.4 of the width;
        // missing neighbours are mirrored half a segment away at the same value.
        double tp = b - 0.5 * w;
        double yp = yb;
        if (i > 0) {
            tp = points[i - 1].time;
            yp = points[i - 1].value;
        }
        double tn = c + 0.5 * w;
        double yn = yc;
        if (i + 2 < points.size()) {
            tn = points[i + 2].time;
            yn = points[i + 2].value;
        }
        const double h = 0.4 * w;
        const double sPrev = (yb - yp) / (b - tp);
        const double sCur = (yc - yb) / w;
        const double sNext = (yn - yc) / (tn - c);
        const double sA = (yc - yp) / (c - tp);
        const double sB = (yn - yb) / (tn - b);
        double dOut = 0;
        if (nonNegative(sPrev) == nonNegative(sCur) && nonNegative(sA) == nonNegative(sCur) && yc != yp) {
            dOut = h * sA * 2 * std::min(std::fabs(yb - yp), std::fabs(yc - yb)) / std::fabs(yc - yp);
        }
        double dIn = 0;
        if (nonNegative(sCur) == nonNegative(sNext) && nonNegative(sB) == nonNegative(sNext) && yn != yb) {
            dIn = -(h * sB * 2 * std::min(std::fabs(yc - yb), std::fabs(yn - yc)) / std::fabs(yn - yb));
        }
        // Handles at b + h and c - h lie inside the segment, so no shortening applies.
        return evaluateBezier(x, b, yb, c, yc, b + h, dOut, c - h, dIn);
    }
    }
    return yb;
}

} // namespace keelson
