#pragma once

// Header-only so that the export library stays free of the staging library's
// widget dependencies; whoever builds plans from a live cache links staging.

#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/staging/EssenceCache.h"

#include <optional>
#include <unordered_map>

namespace turnvale {

// Answers the planner from the essence cache's verdicts. A staged essence is
// asked of the cache once (a locked query and a copy of its record) and then
// remembered, since a big selection names the same few essences on every
// clip: one resolver serves one plan set, over one reading of the cache. The
// map's nodes stay put, so the answers stay valid as it grows.
struct EssenceCacheExportResolver final : ExportEssenceResolving {
    explicit EssenceCacheExportResolver(const EssenceCache& cache) : cache(cache) {}

    const StagedEssence* stagedEssence(std::int64_t essenceIndex) const override
    {
        const auto [found, added] = staged_.try_emplace(essenceIndex);
        if (added) {
            const EssenceVerdict verdict = cache.verdict(essenceIndex);
            if (const CachedEssence* staged = verdict.cachedEssence())
                found->second = StagedEssence{staged->cacheURL, staged->sampleRateHz, staged->channelCount,
                    staged->bitsPerSample, staged->soundLength().frames, staged->soundLength().headerFrames,
                    staged->heldFormat().silentSamples};
        }
        return found->second ? &*found->second : nullptr;
    }

    std::optional<UnstagedEssence> unstagedReason(std::int64_t essenceIndex) const override
    {
        return cache.verdict(essenceIndex).unstagedReason(essenceIndex);
    }

    const EssenceCache& cache;

private:
    mutable std::unordered_map<std::int64_t, std::optional<StagedEssence>> staged_;
};

inline ClipExportPlanSet buildClipExportPlanSet(const std::vector<ExportClipSelection>& selection,
    const TimelineDocument& document, const AudioExportOptions& options, bool preferRendered, const EssenceCache& cache,
    ClipExportPlanUse use = ClipExportPlanUse::exporting)
{
    return buildClipExportPlanSet(selection, document, options, preferRendered, EssenceCacheExportResolver(cache), use);
}

} // namespace turnvale
