#pragma once

// Header-only so that the export library stays free of the staging library's
// widget dependencies; whoever routes from a live cache links staging.

#include "Turnvale/export/AAFExportRouting.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/SniffedContainer.h"

#include <exception>
#include <memory>

namespace turnvale {

// The cache's verdicts, read when asked.
inline AAFRoutingCacheQuery essenceCacheRoutingQuery(std::shared_ptr<const EssenceCache> cache)
{
    AAFRoutingCacheQuery query;
    query.verdict = [cache](std::int64_t index) { return cache ? cache->verdict(index) : EssenceVerdict::unknown(); };
    return query;
}

// The cache's answers, and the writer's read from the document's file.
inline AAFExportRouting computeAAFExportRouting(const SubsetKeptClips& keptClips, const TimelineDocument& document,
                                                std::shared_ptr<const EssenceCache> cache)
{
    AAFRoutingCacheQuery query = essenceCacheRoutingQuery(std::move(cache));
    if (document.fileURL)
        query.embedding = writerEmbedding(*document.fileURL);
    return computeAAFExportRouting(keptClips, document, query);
}

} // namespace turnvale

#include "Turnvale/export/BundleMediaCopy.h"

namespace turnvale {

// The bundle copy's operations: the staging sniffer's recognition of WAV,
// AIFF/AIFC and MXF headers, and the descriptor copy.
inline BundleMediaCopyOperations standardBundleMediaCopyOperations()
{
    BundleMediaCopyOperations operations;
    operations.recognisesAudio = [](std::span<const std::uint8_t> header) {
        return classifyContainerHeader(header).kind != SniffedContainer::Kind::unknown;
    };
    operations.copy = copyDescriptorToNewFile;
    return operations;
}

} // namespace turnvale
