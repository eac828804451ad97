#pragma once

// Header-only so that the export library stays free of the staging library's
// widget dependencies; whoever builds plans from a live cache links staging.

#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/staging/EssenceCache.h"

#include <fmt/format.h>

namespace turnvale {

// Answers the planner from the essence cache's verdicts, one locked query per
// call.
struct EssenceCacheExportResolver final : ExportEssenceResolving {
    explicit EssenceCacheExportResolver(const EssenceCache& cache) : cache(cache) {}

    std::optional<StagedEssence> stagedEssence(std::int64_t essenceIndex) const override
    {
        const EssenceVerdict verdict = cache.verdict(essenceIndex);
        const CachedEssence* staged = verdict.cachedEssence();
        if (staged == nullptr)
            return std::nullopt;
        return StagedEssence{staged->cacheURL, staged->sampleRateHz, staged->channelCount, staged->bitsPerSample,
                             static_cast<std::int64_t>(staged->frameCount)};
    }

    std::optional<std::string> unstagedReason(std::int64_t essenceIndex) const override
    {
        const EssenceVerdict verdict = cache.verdict(essenceIndex);
        if (verdict.cachedEssence() != nullptr)
            return std::nullopt;
        if (const auto* reason = verdict.skipReason())
            return reason->message();
        return fmt::format("essence {} not in cache", essenceIndex);
    }

    const EssenceCache& cache;
};

inline ClipExportPlanSet buildClipExportPlanSet(const std::vector<ExportClipSelection>& selection,
    const TimelineDocument& document, const AudioExportOptions& options, bool preferRendered, const EssenceCache& cache,
    ClipExportNaming naming = ClipExportNaming::named)
{
    return buildClipExportPlanSet(
        selection, document, options, preferRendered, EssenceCacheExportResolver(cache), naming);
}

} // namespace turnvale
