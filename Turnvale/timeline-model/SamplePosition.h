#pragma once

#include <cstdint>

namespace turnvale {

// A count of frames: `value` rounded half away from zero; 0 when not finite;
// saturating at +-(2^63 - 1).
std::int64_t roundedFrames(double value);

// seconds x rate, rounded as roundedFrames. Where the engine places a time in
// frames, and every reader that must agree with it.
std::int64_t samplePosition(double seconds, double rate);

// a + b and a - b for frame and byte counts, saturating at the 64-bit bounds.
std::int64_t addSaturating(std::int64_t a, std::int64_t b);
std::int64_t subtractSaturating(std::int64_t a, std::int64_t b);

} // namespace turnvale
