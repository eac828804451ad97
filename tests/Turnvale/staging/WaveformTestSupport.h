#pragma once

#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/EssenceCache.h"
#include "tests/Turnvale/staging/StagingTestSupport.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace stagingtest {

// An activated cache in a scratch root with staged 16-bit WAVE files.
struct StagedCache {
    ScratchFolder scratch;
    std::shared_ptr<turnvale::EssenceCacheRetirementTracker> tracker =
        std::make_shared<turnvale::EssenceCacheRetirementTracker>();
    std::shared_ptr<turnvale::EssenceCache> cache = turnvale::EssenceCache::create(tracker, scratch.path() / "Turnvale");

    StagedCache() { cache->activate(); }
    ~StagedCache() { cache->dispose(true); }

    // Stages `interleaved` as essence `index`; `recordedFrames` overrides the
    // frame count recorded in the cache (to provoke short reads).
    turnvale::CachedEssence stage(std::int64_t index, std::uint16_t channels, const std::vector<std::int16_t>& interleaved,
                                  std::optional<std::uint64_t> recordedFrames = std::nullopt)
    {
        const auto path = cache->directoryURL / ("essence_" + std::to_string(index) + ".aafcache");
        // A recorded channel count of 0 still needs a one-channel file.
        const std::uint16_t fileChannels = channels == 0 ? 1 : channels;
        writeWave16(path, 48000, fileChannels, interleaved);
        const std::uint64_t frames = interleaved.size() / fileChannels;
        turnvale::CachedEssence essence {index, path, 48000, channels, 16, recordedFrames.value_or(frames),
                                         44 + interleaved.size() * 2};
        cache->withRecords([&](turnvale::EssenceCache::Records& records) { records.entries[index] = essence; });
        return essence;
    }
};

inline std::vector<std::uint8_t> readAllBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::int16_t> monoRamp(int frames)
{
    std::vector<std::int16_t> out;
    for (int i = 0; i < frames; ++i)
        out.push_back(static_cast<std::int16_t>(i % 30000));
    return out;
}

} // namespace stagingtest
