#pragma once

#include <cstdint>

namespace turnvale {

// Sample format of a Broadcast WAVE data chunk.
enum class BWFSampleFormat { int16, int24, float32 };

// 2, 3 or 4.
constexpr int bwfBytesPerSample(BWFSampleFormat format) { return static_cast<int>(format) + 2; }
// 16, 24 or 32.
constexpr int bwfBitsPerSample(BWFSampleFormat format) { return static_cast<int>(format) * 8 + 16; }

} // namespace turnvale
