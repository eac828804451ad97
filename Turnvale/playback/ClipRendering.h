#pragma once

#include "Turnvale/staging/PCMRawChunk.h"
#include "Turnvale/timeline-model/ClipGainEnvelope.h"

#include <cstdint>

namespace turnvale {

// The gain of a clip at clip frame t (0 = its first frame): static gain, fade
// in, fade out (against the clip's whole duration) and automation. Any thread.
float clipGainAt(const ClipGainEnvelope& envelope, std::int64_t t);

// One sample of `chunk`'s format starting at `bytes` as a float: 32-bit float;
// signed 32, 24 or 16-bit integers scaled to [-1, 1); anything else 0. The
// caller guarantees bytesPerSample bytes at `bytes`.
float decodePCMSample(const std::uint8_t* bytes, const PCMRawChunk& chunk);

} // namespace turnvale
