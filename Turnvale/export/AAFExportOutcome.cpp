/*
 * Turns the result of an AAF export, or the destination error that ended it, into an ExportOutcome
 * with a headline, details, failures and warnings. buildAAFExportOutcome combines the writer's
 * result with the verification flag and the notes passed in, and takes from leftLinkedClause the
 * part of the headline that admits links to outside media. aafDestinationErrorOutcome needs no
 * result and reports one planned and no published deliverable.
 */
#include "Turnvale/export/AAFExportOutcome.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/ExportByteCount.h"
#include "Turnvale/platform/FileIdentity.h"
#include "Turnvale/platform/TextJoin.h"

#include <algorithm>

namespace turnvale {

namespace {

// What the headline adds about media the export does not hold: a link that
// is certain outweighs one that may be, and a picture the export does not
// carry is told apart from sound.
std::string leftLinkedClause(const AAFExportResult& result)
{
    const auto& left = result.sourcesLeftLinked;
    const auto count = [&left](auto&& which) { return std::count_if(left.begin(), left.end(), which); };
    // The tests run from strongest to weakest and the first match returns. One unchecked source
    // beside one linked picture gives "may still link", and the picture is then told only in the
    // warnings.
    if (result.bundleMediaNotCopied > 0
        || count([](const AAFSourceLeftLinked& s) { return !s.unchecked && !s.pictureOnly; }) > 0)
        return ", which still links to media outside it";
    if (count([](const AAFSourceLeftLinked& s) { return s.unchecked; }) > 0)
        return ", which may still link to media outside it";
    // By now no entry is unchecked and none links anything but picture, so both sentences below
    // can say that the sound is held. Moving this above the earlier tests would break that.
    const auto pictures = count([](const AAFSourceLeftLinked& s) { return s.pictureOnly; });
    if (pictures == 1)
        return ", which holds its sound; a picture source stays linked outside it";
    if (pictures > 1)
        return ", which holds its sound; its picture sources stay linked outside it";
    return "";
}

} // namespace

ExportOutcome buildAAFExportOutcome(const AAFExportResult& result, const std::filesystem::path& publishedPath,
                                    bool verified, const std::vector<std::string>& damageNotices,
                                    const std::vector<std::string>& mediaNotes, std::int64_t mediaBytesCopied,
                                    const std::vector<ClipSubsetExclusion>& exclusions)
{
    ExportOutcome outcome;
    outcome.kind = ExportOutcome::Kind::aaf;
    outcome.revealURL = publishedPath;
    outcome.plannedDeliverables = 1;
    outcome.details.push_back(plural(result.keptTrackCount, "track") + ", " + plural(result.keptClipCount, "clip") +
                              ".");
    outcome.details.push_back(exportByteCountText(result.outputFileBytes, true) + " AAF.");
    if (mediaBytesCopied > 0)
        outcome.details.push_back(exportByteCountText(static_cast<std::uint64_t>(mediaBytesCopied), true) +
                                  " of media copied alongside.");

    const std::string name = exportItemName(publishedPath);
    // Only a verified export gets the link clause in its headline. The details above and the
    // warnings below are filled in either way.
    if (verified) {
        outcome.headline = "Exported " + name + leftLinkedClause(result) + ".";
        outcome.publishedDeliverables = 1;
    } else {
        outcome.headline = "The export could not be verified.";
        outcome.failures.push_back("\u201C" + name + "\u201D could not be verified in place after " +
                                   "it was published \u2014 what is there now is not the item this export wrote.");
        outcome.publishedDeliverables = 0;
    }

    // This assigns rather than appends, so it has to stay the first step that fills the warnings.
    // Media notes, linked sources and skipped clips then follow in that order.
    outcome.warnings = damageNotices;
    for (const std::string& note : mediaNotes)
        if (!note.empty())
            outcome.warnings.push_back(note);
    // An unchecked source gets its own sentence, and its other flags are ignored. A source "Cam"
    // with no location, but with notFound and pictureOnly set, reads: “Cam” stays linked, not
    // found when this AAF was opened — its picture is not in the export.
    for (const AAFSourceLeftLinked& source : result.sourcesLeftLinked)
        outcome.warnings.push_back(source.unchecked ? "\u201C" + source.name
                    + "\u201D could not be checked for a link \u2014 part of its description "
                      "does not read, so the export may still link to its media."
                                                    : "\u201C" + source.name + "\u201D stays linked"
                    + (source.location ? " to " + *source.location : std::string())
                    + (source.notFound ? ", not found when this AAF was opened" : "") + " \u2014 its "
                    + (source.pictureOnly ? "picture" : "media") + " is not in the export.");
    for (const ClipSubsetExclusion& exclusion : exclusions)
        outcome.warnings.push_back("\u201C" + exclusion.clipName + "\u201D was skipped \u2014 " +
                                   std::string(ClipSubsetExclusion::reasonText(exclusion.reason)) + ".");
    return outcome;
}

ExportOutcome aafDestinationErrorOutcome(const ExportDestinationError& error, const std::filesystem::path& destination)
{
    // parent_path looks only at the text of a path, so dot segments are resolved first: the parent
    // of a/b/../x.aaf would otherwise be a/b/.. and not a.
    const std::filesystem::path folder = lexicallyNormalizedURL(destination).parent_path();
    ExportOutcome outcome;
    outcome.kind = ExportOutcome::Kind::aaf;
    outcome.revealURL = folder;
    outcome.headline = "Nothing was exported.";
    outcome.details.push_back("0 of 1 AAF written to \u201C" + exportItemName(folder) + "\u201D.");
    outcome.failures.push_back(error.description());
    outcome.plannedDeliverables = 1;
    outcome.publishedDeliverables = 0;
    return outcome;
}

} // namespace turnvale
