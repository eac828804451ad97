#pragma once

#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/staging/EssenceVerdict.h"
#include "Turnvale/staging/PinnedExternalSource.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

// Whether an AAF export can be one self-contained file (linked audio embedded
// from its staged WAVE copy) or must be a folder with the media beside it.
// Plain value.
struct AAFExportRouting {
    enum class Shape { selfContained, bundle };

    Shape shape = Shape::selfContained;
    // Lower-cased source mob id -> staged file to embed; none for a bundle
    // or when nothing is embedded.
    std::optional<std::map<std::string, std::filesystem::path>> embeddedMedia;
    // Display names of needed linked essences with no staged WAVE, ascending.
    std::vector<std::string> unsuppliedRequired;
    // Their lower-cased source mob ids: the sources that make an export a
    // bundle.
    std::set<std::string> unsuppliedRequiredMobIDs;
    // Lower-cased source mob id -> essence display name.
    std::map<std::string, std::string> essenceNames;
    // Lower-cased source mob id -> the name of the file a linked essence was
    // read from, where its path records one.
    std::map<std::string, std::string> essenceFileNames;
    // Lower-cased source mob ids of the linked essences the kept clips play:
    // the only ones whose media a self-contained export must hold. Another
    // kept linked source (a master clip's unused channel) stays linked.
    std::set<std::string> neededLinkedMobIDs;
    // Lower-cased source mob ids of linked essences whose file was not there
    // (not those whose file is there but did not read).
    std::set<std::string> linkedNotFound;
    // Lower-cased source mob id -> why the writer would refuse to embed its
    // staged file, in plain words: such an essence is not embedded, and a
    // needed one goes beside the AAF in a bundle.
    std::map<std::string, std::string> notEmbeddable;
    // Lower-cased source mob ids of the embedded essences whose descriptor the
    // writer writes from the staged file's own format: the opened file's
    // record of their format is not in the export. Empty for a bundle, which
    // embeds nothing.
    std::set<std::string> describedFromMedia;

    bool operator==(const AAFExportRouting&) const = default;
};

// The external files a bundle copies beside its AAF. Plain value.
struct BundleMediaPlan {
    std::vector<PinnedExternalSource> pins; // document essence order
    std::vector<std::string> pinSourceMobIDs; // each pin's lower-cased source mob id, in the same order
    std::vector<std::string> skippedNames;  // needed, but their file was not there when staged
    // Needed, but staged for another reason (the file is there but is not
    // sound, or the AAF's description of it does not read): name and reason,
    // as a clip of it is skipped.
    std::vector<std::pair<std::string, std::string>> unplayable;
    // Lower-cased source mob ids of the needed linked essences: copied beside
    // the AAF or named as not found, so the report does not name them again.
    std::set<std::string> sourceMobIDs;

    bool operator==(const BundleMediaPlan&) const = default;
};

// What the writer would do with staged files, by lower-cased source mob id.
// Plain value.
struct WriterEmbedding {
    // The files it would refuse to embed, with why in plain words.
    std::map<std::string, std::string> refusals;
    // The files it would embed under a descriptor it writes from the file's
    // own format, not from the opened file's record of it.
    std::set<std::string> describedFromMedia;

    bool operator==(const WriterEmbedding&) const = default;
};

// What the routing asks of the open document's cache; each call answers from
// what the cache holds at that moment.
struct AAFRoutingCacheQuery {
    using Embedding = std::function<WriterEmbedding(const std::map<std::string, std::filesystem::path>& staged)>;

    std::function<EssenceVerdict(std::int64_t essenceIndex)> verdict;
    // What the writer would do with the given staged files; asked once, with
    // every staged linked essence. Null: it embeds each under the opened
    // file's own record.
    Embedding embedding;
};

// ASCII lower case (mob ids are hexadecimal text).
std::string lowercasedMobID(std::string text);

// The writer's own answers for the linked sources of the AAF at `source` and
// their staged files, made by the checks the writer makes when it embeds,
// read when asked; a file that cannot be read refuses nothing, and the export
// then says what the writer finds.
AAFRoutingCacheQuery::Embedding writerEmbedding(std::filesystem::path source);

// Never fails: a staged file that cannot be read counts as not supplied.
AAFExportRouting computeAAFExportRouting(const SubsetKeptClips& keptClips, const TimelineDocument& document,
                                         const AAFRoutingCacheQuery& cache);

// Throws AAFExportError::bundleMediaUnpinned when a needed linked essence has
// no pinned file behind it, or the cache does not know it.
BundleMediaPlan planBundleMedia(const SubsetKeptClips& keptClips, const TimelineDocument& document,
                                const std::vector<PinnedExternalSource>& pinnedSources,
                                const std::function<EssenceVerdict(std::int64_t)>& verdict);

// Of the carried sources (collectCarriedSourceMobIDs), those whose format
// records an AAF export copies as the opened file holds them: all but the
// ones whose media it embeds under a descriptor the writer writes from that
// media (`describedFromMedia`, as the routing foresees it or the writer
// reports it). Only these carry a damaged record into the export.
std::set<std::string> sourcesWithCopiedRecords(
    const std::set<std::string>& carried, const std::set<std::string>& describedFromMedia);

// The report's line for each file a bundle copies beside its AAF, in copy
// order, one per file: why it is not inside the AAF. A file the writer
// refuses to embed is told with the writer's reason; one it would embed is
// told as copied because other sources made the export a bundle, and those
// are named.
std::vector<std::string> bundleCopiedMediaNotes(const AAFExportRouting& routing, const BundleMediaPlan& plan);

} // namespace turnvale
