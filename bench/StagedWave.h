#pragma once

// One mono WAVE file staged as essence 0 of a scratch staging cache, where the
// playback engine reads it: for the benches that play without an AAF.

#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "tests/support/ScratchFolder.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>

namespace benchstaging {

struct StagedWave {
    testsupport::ScratchFolder root;
    std::shared_ptr<turnvale::EssenceCache> cache;

    // `sample(k)`: frame k's value, of which the low `bits` are written.
    StagedWave(std::string_view stem, std::uint32_t rate, std::uint16_t bits, std::uint32_t frames,
        const std::function<std::uint32_t(std::uint32_t)>& sample)
        : root(stem)
    {
        using namespace turnvale;
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root / "Turnvale");
        cache->activate();
        const std::uint32_t bytes = bits / 8u;
        const auto path = cache->directoryURL / "essence_0.aafcache";
        std::ofstream out(path, std::ios::binary);
        const auto put = [&out](std::uint32_t value, std::uint32_t count) {
            for (std::uint32_t i = 0; i < count; ++i) out.put(static_cast<char>(value >> (8 * i)));
        };
        out.write("RIFF", 4);
        put(36 + frames * bytes, 4);
        out.write("WAVEfmt ", 8);
        put(16, 4);
        put(1, 2);
        put(1, 2);
        put(rate, 4);
        put(rate * bytes, 4);
        put(bytes, 2);
        put(bits, 2);
        out.write("data", 4);
        put(frames * bytes, 4);
        for (std::uint32_t k = 0; k < frames; ++k) put(sample(k), bytes);
        out.close();
        cache->withRecords([&](EssenceCache::Records& records) {
            records.entries[0] = CachedEssence{0, path, rate, 1, bits, frames, 44 + std::uint64_t{frames} * bytes};
        });
    }
    ~StagedWave() { cache->dispose(true); }
};

} // namespace benchstaging
