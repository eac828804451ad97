#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace keelson {

// One point of a gain or speed curve. `time` is in the curve's own unit (the
// normalised position for gain curves, a frame number for speed curves). The
// tangents are offsets from the point, not absolute handle positions.
struct AAFEnvelopePoint {
    double time = 0;
    double value = 0;
    double inTangentPos = 0;
    double inTangentVal = 0;
    double outTangentPos = 0;
    double outTangentVal = 0;

    bool operator==(const AAFEnvelopePoint&) const = default;
};

enum class AAFEnvelopeInterpolation : std::uint8_t { constant, linear, bezier, cubic };

// Evaluation of AAF curves. Pure functions; any thread.
class AAFEnvelope {
public:
    AAFEnvelope() = delete;

    // The first of "Constant", "Linear", "Bezier", "Cubic" (case-sensitive
    // substring, in that order) that the name contains; absent when none.
    static std::optional<AAFEnvelopeInterpolation> interpolation(std::string_view name);

    // The curve's value at x. `points` must be ascending by time; they are read
    // in place. Absent for no points, or when a Bezier segment has no parameter
    // whose time is x.
    static std::optional<double> value(std::span<const AAFEnvelopePoint> points,
                                       AAFEnvelopeInterpolation interpolation, double x);
};

} // namespace keelson
