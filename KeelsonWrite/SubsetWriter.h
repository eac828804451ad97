#pragma once

#include "KeelsonWrite/AAFSubsetExportSummary.h"
#include "KeelsonWrite/SubsetCopyPasses.h"
#include "KeelsonWrite/SubsetRequest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keelsonwrite {

// The writer core's result. Plain value.
struct SubsetExportSummary {
    std::int64_t keptMobs = 0;
    std::int64_t totalMobs = 0;
    std::int64_t keptEssence = 0;
    std::int64_t totalEssence = 0;
    std::vector<std::uint32_t> keptSlotIDs;
    std::vector<std::uint32_t> keptSlotOrder;
    std::vector<std::uint32_t> droppedSlotIDs;
    std::vector<std::string> oddballSlotClasses;
    // Every stream byte written: copied, replaced, fillers, the new Identification,
    // a created EssenceData index and injected properties and media.
    std::uint64_t streamBytesCopied = 0;
    // Copied from kept EssenceData members, plus injected media.
    std::uint64_t essenceStreamBytes = 0;
    std::uint64_t outputFileBytes = 0;
    std::int64_t droppedClipCount = 0;
    std::int64_t embeddedEssenceCount = 0;
    std::uint64_t embeddedEssenceBytes = 0;
    std::int64_t linkedExternalSoundEssenceCount = 0;
    std::vector<SourceLeftLinked> sourcesLeftLinked;
    // Embedded sources whose descriptor was written from their media (mob-ID
    // hex, Mobs index order).
    std::vector<std::string> describedFromMedia;

    bool operator==(const SubsetExportSummary&) const = default;
};

// Writes the subset file at request.destinationURL (created exclusively) and, on a
// failure after it created the file, removes it before rethrowing. Synchronous;
// `isCancelled` and `progress` are called on this thread.
SubsetExportSummary runSubsetExport(const SubsetRequest& request, std::size_t chunkSize,
    const CancellationProbe& isCancelled = {}, const ByteProgress& progress = {});

// The same without the clean-up.
SubsetExportSummary writeSubsetFile(const SubsetRequest& request, std::size_t chunkSize,
    const CancellationProbe& isCancelled = {}, const ByteProgress& progress = {});

} // namespace keelsonwrite
