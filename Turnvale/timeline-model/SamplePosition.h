#pragma once

#include <cstdint>

namespace turnvale {

// seconds x rate rounded half away from zero; 0 when not finite; saturating at
// +-(2^63 - 1). Where the engine places a time in frames, and every reader
// that must agree with it.
std::int64_t samplePosition(double seconds, double rate);

} // namespace turnvale
