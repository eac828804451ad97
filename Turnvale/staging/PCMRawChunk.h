#pragma once

#include <cstdint>
#include <vector>

namespace turnvale {

// A block of samples read from an essence. The cached essence reader fills it
// with one channel of native 32-bit floats (channelCount 1, 32 bits, 4 bytes,
// little-endian, float, interleaved), byteCount = 4 x actualSampleCount.
struct PCMRawChunk {
    std::uint64_t sampleOffset = 0;         // first frame asked for
    std::uint64_t requestedSampleCount = 0; // frames asked for
    std::uint64_t actualSampleCount = 0;    // frames delivered; fewer at the end, 0 at or past it
    std::int64_t byteCount = 0;             // bytes in data
    std::uint32_t sampleRateHz = 0;
    std::uint16_t channelCount = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t bytesPerSample = 0;
    bool isLittleEndian = true;
    bool isFloat = false;
    bool isInterleaved = true;
    std::vector<std::uint8_t> data;

    bool operator==(const PCMRawChunk&) const = default;
};

} // namespace turnvale
