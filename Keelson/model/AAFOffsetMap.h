#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Keelson/model/AAFEnvelope.h"

namespace keelson {

// Integrates a speed curve over whole frames into frame offsets at half-frame
// resolution. Pure function; any thread.
class AAFOffsetMap {
public:
    AAFOffsetMap() = delete;

    struct Entry {
        double time = 0;   // frame position, in half-frame steps
        double offset = 0; // integral of the curve from the first point's frame, plus baseFrame

        bool operator==(const Entry&) const = default;
    };

    // Bounded: a range of more than this many frames gives no map, since the
    // point times come from the file.
    static constexpr std::int64_t maxFrameRange = 10'000'000;

    // `toFrame` absent means the last point's time. Absent for no points, an
    // empty range, a range that misses the first point's frame, non-finite or
    // unrepresentable point times, a range above `maxFrameRange`, or a curve
    // value that cannot be evaluated.
    static std::optional<std::vector<Entry>> build(std::span<const AAFEnvelopePoint> points,
                                                   AAFEnvelopeInterpolation interpolation,
                                                   std::int64_t fromFrame,
                                                   std::optional<std::int64_t> toFrame,
                                                   double baseFrame);
};

} // namespace keelson
