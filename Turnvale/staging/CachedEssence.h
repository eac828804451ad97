#pragma once

#include <cstdint>
#include <filesystem>

namespace turnvale {

// One staged essence, as the extractor verified it. Plain value.
struct CachedEssence {
    std::int64_t essenceIndex = 0;  // index of the essence in the timeline document
    std::filesystem::path cacheURL; // the staged file
    std::uint32_t sampleRateHz = 0;
    std::uint16_t channelCount = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint64_t frameCount = 0; // frames per channel
    std::uint64_t byteCount = 0;  // size of the staged file

    bool operator==(const CachedEssence&) const = default;
};

} // namespace turnvale
