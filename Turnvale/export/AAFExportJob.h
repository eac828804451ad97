#pragma once

#include "Turnvale/export/AAFDestinationAuthorization.h"
#include "Turnvale/export/AAFExportOutcome.h"
#include "Turnvale/export/AAFExportRouting.h"
#include "Turnvale/export/BundleMediaCopy.h"
#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/export/ExportItemMoves.h"
#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/ExportProgress.h"
#include "Turnvale/platform/FileIdentity.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace turnvale {

// Everything one AAF export needs once its destination is approved. The
// values are copies taken on the main thread; the job runs on a worker.
struct AAFExportJob {
    AAFDestinationAuthorization authorization;
    bool isBundle = false;
    std::filesystem::path sourceURL; // the opened AAF
    FileIdentity sourceIdentity;     // as the session pinned it
    std::string compositionMobIDHex;
    ClipSubsetExportPlan plan;
    AAFExportRouting routing;
    BundleMediaPlan bundleMedia; // empty for a self-contained file
    // Lower-cased source mob ids the kept clips play, as
    // collectCarriedSourceMobIDs gives them: a source left linked that one
    // of them reaches is sound, not picture, whatever its descriptor.
    std::set<std::string> soundSourceMobIDs;
    // What the export tells of its sources, given those whose media the
    // writer embedded under a description it wrote from that media
    // (lower-cased mob ids): every other carried source's format record is
    // copied as the opened file holds it. Made by the caller, asked once the
    // writer has written.
    std::function<std::vector<std::string>(const std::set<std::string>& describedFromMedia)> damageNotices;
    std::string appShortVersion = "0";
    // How a bundle's media are sniffed and copied.
    BundleMediaCopyOperations bundleCopyOperations;

    // Called from the writer's and the job's threads.
    std::function<void(const AAFExportProgress&)> progress;
    // A destination error ended the export: the remembered export folder goes
    // when the location was substituted.
    std::function<void(const ExportDestinationError&)> forgetExportFolderIfSubstituted;
    // Each called exactly once when the job ends, whatever the path: the
    // staged-audio lease first, then the destination access.
    std::function<void()> releaseLease;
    std::function<void()> releaseScope;
};

// The program's own ProductID in the appended Identification.
const std::vector<std::uint8_t>& turnvaleProductIDBytesLE();

// Writes the subset into a private folder beside the destination, copies a
// bundle's media, re-proves the destination, publishes by a move that never
// replaces (or by exchanging the approved item), and verifies what is in
// place. Answers the outcome, including "Nothing was exported." for a
// destination error; throws AAFExportError (cancelled too) or the error of a
// failed file or folder call, with its errno, otherwise. Blocking; run it off the main thread.
ExportOutcome runAAFExport(const AAFExportJob& job, std::stop_token stop = {});

// A replacement that failed partway as replacementInterrupted, when the
// original can be proven to sit at the reported place; otherwise the error
// itself.
std::exception_ptr describeInterruptedAAFReplacement(const ReplaceItemError& error,
                                                     const std::filesystem::path& destination,
                                                     const FileIdentity& approved);

// Puts `replacement` at `original` by exchanging them, then removes the
// swapped-out original only while it is the approved file or folder; anything
// else is exchanged back. Throws ReplaceItemError.
void replaceApprovedItem(const std::filesystem::path& original, const FileIdentity& approved,
                         const std::filesystem::path& replacement);

} // namespace turnvale
