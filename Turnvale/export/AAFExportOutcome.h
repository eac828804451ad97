#pragma once

#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/export/ExportDestinationError.h"
#include "Turnvale/export/ExportOutcome.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

// A kept source whose media the exported AAF links to instead of holding, or
// one that could not be checked and may. Plain value.
struct AAFSourceLeftLinked {
    std::string name;
    std::optional<std::string> location; // the link as the source records it
    bool unchecked = false;              // part of its description does not read
    bool pictureOnly = false;            // what it links is picture, not sound
    bool notFound = false;               // its file was not found at the open

    bool operator==(const AAFSourceLeftLinked&) const = default;
};

// What the writer's success becomes before publishing. Plain value.
struct AAFExportResult {
    std::filesystem::path destinationURL; // the staged AAF in the temporary folder
    std::int64_t keptTrackCount = 0;
    std::int64_t keptClipCount = 0;
    std::int64_t droppedClipCount = 0;
    std::vector<std::uint32_t> keptSlotIDs;
    std::vector<std::uint32_t> droppedSlotIDs;
    std::int64_t keptEssenceCount = 0;
    std::uint64_t keptEssenceBytes = 0;
    std::int64_t embeddedEssenceCount = 0;
    std::uint64_t embeddedEssenceBytes = 0;
    std::int64_t linkedExternalSoundEssenceCount = 0;
    // Neither embedded nor copied beside a bundle's AAF, in the source's order.
    std::vector<AAFSourceLeftLinked> sourcesLeftLinked;
    // Lower-cased source mob ids of the sources whose media the AAF embeds
    // under a descriptor written from that media, not the opened file's.
    std::set<std::string> describedFromMedia;
    // Needed linked media a bundle could not copy, not found when the AAF was
    // opened: still linked, and named by the bundle's own note.
    std::int64_t bundleMediaNotCopied = 0;
    std::uint64_t outputFileBytes = 0;
    double elapsedSeconds = 0;

    bool operator==(const AAFExportResult&) const = default;
};

// The outcome of a published AAF export. `publishedPath` is the AAF or the
// bundle folder; `mediaNotes` the bundle's notes (missing media, distinct
// names) in that order; `mediaBytesCopied` the bundle's media. Sources left
// linked, sources that could not be checked, and media a bundle could not
// copy keep the headline from claiming that the export holds its media; a
// linked picture alone leaves it saying that the sound is held.
ExportOutcome buildAAFExportOutcome(const AAFExportResult& result, const std::filesystem::path& publishedPath,
                                    bool verified, const std::vector<std::string>& damageNotices,
                                    const std::vector<std::string>& mediaNotes, std::int64_t mediaBytesCopied,
                                    const std::vector<ClipSubsetExclusion>& exclusions);

// "Nothing was exported." for an AAF export that a destination error ended.
ExportOutcome aafDestinationErrorOutcome(const ExportDestinationError& error, const std::filesystem::path& destination);

} // namespace turnvale
