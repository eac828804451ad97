/*
 * Turns a speed curve into a table of accumulated offsets at half-frame steps. build first checks
 * the point times and settles a frame range, then adds up halfFrameIntegral steps across it, and
 * last shifts the running sums so that the entry at the first point's frame equals baseFrame. A
 * failure at any step gives no map rather than a partial one.
 */
#include "Keelson/model/AAFOffsetMap.h"

#include <algorithm>
#include <cmath>

namespace keelson {

namespace {

// A finite time whose truncation fits an int64 (2^63 itself does not).
std::optional<std::int64_t> truncatedFrame(double time) {
    // Tested before the cast, since converting an out-of-range double to an integer is undefined
    // behaviour.
    if (!std::isfinite(time) || time < -9223372036854775808.0 || time >= 9223372036854775808.0) {
        return std::nullopt;
    }
    // Rounds toward zero: 2.9 gives 2 and -0.5 gives 0.
    return static_cast<std::int64_t>(std::trunc(time));
}

// Integral over [a, a + 0.5] by five trapezoids of width 0.1.
std::optional<double> halfFrameIntegral(std::span<const AAFEnvelopePoint> points,
                                        AAFEnvelopeInterpolation interpolation, double a) {
    constexpr double h = 0.1;
    double values[6];
    for (int k = 0; k <= 5; ++k) {
        const std::optional<double> v = AAFEnvelope::value(points, interpolation, a + k * h);
        if (!v) {
            return std::nullopt;
        }
        values[k] = *v;
    }
    double sum = 0;
    for (int k = 0; k < 5; ++k) {
        sum += h * (values[k] + values[k + 1]) / 2;
    }
    return sum;
}

} // namespace

std::optional<std::vector<AAFOffsetMap::Entry>> AAFOffsetMap::build(std::span<const AAFEnvelopePoint> points,
                                                                    AAFEnvelopeInterpolation interpolation,
                                                                    std::int64_t fromFrame,
                                                                    std::optional<std::int64_t> toFrame,
                                                                    double baseFrame) {
    if (points.empty()) {
        return std::nullopt;
    }
    // Times come from the file: a non-finite one would also defeat the bisection.
    for (const AAFEnvelopePoint& p : points) {
        if (!std::isfinite(p.time)) {
            return std::nullopt;
        }
    }
    const std::optional<std::int64_t> first = truncatedFrame(points.front().time);
    if (!first) {
        return std::nullopt;
    }
    std::int64_t end = 0;
    if (toFrame) {
        end = *toFrame;
    } else {
        const std::optional<std::int64_t> last = truncatedFrame(points.back().time);
        if (!last) {
            return std::nullopt;
        }
        end = *last;
    }
    if (end < fromFrame) {
        return std::nullopt;
    }
    std::int64_t endPlusOne = 0;
    if (__builtin_add_overflow(end, std::int64_t{1}, &endPlusOne)) {
        return std::nullopt;
    }
    // Widened to take in the first point's frame, because offsets are measured from it. With
    // fromFrame 5, toFrame 8 and a first point at 0, start is 0, stop is 9 and range is 9.
    const std::int64_t start = std::min(fromFrame, *first);
    const std::int64_t stop = std::max(*first, endPlusOne);
    std::int64_t range = 0;
    if (__builtin_sub_overflow(stop, start, &range) || range <= 1 || range > maxFrameRange) {
        return std::nullopt;
    }

    std::vector<Entry> sums;
    // Every frame but the last adds two entries, so a range of 3 gives 5.
    sums.reserve(static_cast<std::size_t>(range) * 2);
    double sum = 0;
    std::int64_t f = start;
    for (; f < stop - 1; ++f) {
        const double frame = static_cast<double>(f);
        const std::optional<double> before = halfFrameIntegral(points, interpolation, frame - 0.5);
        if (!before) {
            return std::nullopt;
        }
        // The running sum now covers start - 0.5 up to this frame.
        sum += *before;
        sums.push_back({frame, sum});
        const std::optional<double> after = halfFrameIntegral(points, interpolation, frame);
        if (!after) {
            return std::nullopt;
        }
        sum += *after;
        sums.push_back({frame + 0.5, sum});
    }
    // f is now stop - 1; only its first half is added, so the table ends on a whole frame.
    const double lastFrame = static_cast<double>(f);
    const std::optional<double> tail = halfFrameIntegral(points, interpolation, lastFrame - 0.5);
    if (!tail) {
        return std::nullopt;
    }
    sum += *tail;
    sums.push_back({lastFrame, sum});

    const double anchorTime = static_cast<double>(*first);
    // Exact equality works because both times are converted from whole frames. No entry matches
    // when the first point lies past the end: with it at 10 and toFrame 5, the sums stop at 9.
    const auto anchor = std::find_if(sums.begin(), sums.end(), [&](const Entry& e) { return e.time == anchorTime; });
    if (anchor == sums.end()) {
        return std::nullopt;
    }
    // Copied out, since the loop below overwrites the entries.
    const double anchorSum = anchor->offset;
    const double endTime = static_cast<double>(end);
    const double fromTime = static_cast<double>(fromFrame);
    // Filtered in place: the range can be large and one buffer is enough.
    std::size_t kept = 0;
    for (const Entry& e : sums) {
        if (e.time > endTime) {
            break;
        }
        if (e.time < fromTime) {
            continue;
        }
        // kept never passes the entry being read, so no unread sum is lost.
        sums[kept++] = {e.time, e.offset - anchorSum + baseFrame};
    }
    sums.resize(kept);
    return sums;
}

} // namespace keelson
