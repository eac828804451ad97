/*
 * Runs an approved AAF export from staging to published item, and holds the helpers that write the
 * subset and swap an existing item for the new one. The export is built under a temporary folder,
 * so the destination stays untouched until a single move or exchange near the end. The
 * authorization is rechecked before staging, before a bundle's media are copied and again right
 * before publishing, because the writing in between can take long. The staged item's identity is
 * taken before the move and compared with what the destination holds afterwards. Destination
 * errors become an ordinary outcome, while other errors reach the caller as exceptions.
 */
#include "Turnvale/export/AAFExportJob.h"

#include "Keelson/storage/HugePageMemory.h"
#include "KeelsonWrite/SubsetExport.h"
#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/ExportFileNames.h"
#include "Turnvale/platform/FileURL.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <numeric>
#include <optional>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace turnvale {

namespace {

// Releases the lease, then the scope, once, when the job ends.
class ReleaseOnExit final {
public:
    explicit ReleaseOnExit(const AAFExportJob& job) : job_(job) {}
    ~ReleaseOnExit()
    {
        // Calling an empty std::function throws, and an exception leaving a destructor ends the
        // program, so both callbacks are tested first. For the same reason neither callback may
        // throw.
        if (job_.releaseLease)
            job_.releaseLease();
        if (job_.releaseScope)
            job_.releaseScope();
    }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    // Held by reference, so the job must outlive this object.
    const AAFExportJob& job_;
};

AAFExportProgress::Phase progressPhase(keelsonwrite::AAFSubsetProgress::Phase phase)
{
    switch (phase) {
    case keelsonwrite::AAFSubsetProgress::Phase::planning:
        return AAFExportProgress::Phase::planning;
    case keelsonwrite::AAFSubsetProgress::Phase::copying:
        return AAFExportProgress::Phase::copying;
    case keelsonwrite::AAFSubsetProgress::Phase::finishing:
        return AAFExportProgress::Phase::finishing;
    }
    // Reached for a value outside the enumerators above; progress then reads as planning.
    return AAFExportProgress::Phase::planning;
}

// Swaps two existing paths in one atomic step, so neither name is ever missing in between. Both
// must be on the same filesystem. Returns 0 on success, or -1 with the reason in errno, which
// callers must read before another call changes it.
int exchange(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// The kept sources whose media stays outside the export, named as the sheet
// names essences; a bundle's linked media is left out, being copied beside the
// AAF or named as not found.
std::vector<AAFSourceLeftLinked> sourcesLeftLinked(
    const AAFExportJob& job, const std::vector<keelsonwrite::SourceLeftLinked>& reported)
{
    std::vector<AAFSourceLeftLinked> left;
    for (const keelsonwrite::SourceLeftLinked& source : reported) {
        // The job's sets and maps are keyed by lower-case ids, so the writer's id is lowered
        // before any lookup.
        const std::string key = lowercasedMobID(source.mobIDHex);
        if (job.isBundle && job.bundleMedia.sourceMobIDs.contains(key))
            continue;
        AAFSourceLeftLinked named;
        if (source.location)
            named.location = shownLink(*source.location);
        named.unchecked = source.unchecked;
        // A source a kept sound clip plays is sound, whatever its descriptor.
        named.pictureOnly = source.pictureOnly && !job.soundSourceMobIDs.contains(key);
        named.notFound = job.routing.linkedNotFound.contains(key);
        // The name comes from the first of these that gives one: the routing's display name, the
        // source's own non-empty name, the last component of the shown link, then a fixed phrase.
        // A link ending in a slash has an empty last component and falls through to the phrase.
        if (const auto essence = job.routing.essenceNames.find(key); essence != job.routing.essenceNames.end())
            named.name = essence->second;
        else if (source.name && !source.name->empty())
            named.name = *source.name;
        else if (named.location && !std::filesystem::path(*named.location).filename().empty())
            named.name = std::filesystem::path(*named.location).filename().string();
        else
            named.name = "an unnamed source";
        left.push_back(std::move(named));
    }
    return left;
}

AAFExportResult writeSubset(const AAFExportJob& job, const std::filesystem::path& stagedAAF, std::stop_token stop)
{
    // Refused before the writer is called, so an empty selection creates no AAF.
    if (job.plan.keptClips.empty())
        throw AAFExportError::nothingSelected();
    keelsonwrite::AAFClipSubsetExportRequest request;
    request.sourceURL = job.sourceURL;
    request.destinationURL = stagedAAF;
    request.compositionMobID = job.compositionMobIDHex;
    request.keptClips = job.plan.keptClips;
    request.identification = {"Halvane", "Turnvale", job.appShortVersion, turnvaleProductIDBytesLE()};
    request.embeddedMedia = job.routing.embeddedMedia;
    request.requiredEmbeddedMedia = job.routing.neededLinkedMobIDs;
    request.slotOrder = job.plan.slotOrder;

    // The writer's pages stay pooled for the next write, and the plan's and
    // the writer's scratch stays free in the heaps; between exports the
    // program has no use for either, so both go back to the system however
    // the export ends.
    struct PoolRelease {
        // Runs on return and on a throw alike. As the guard is declared before the summary, the
        // summary's memory is already freed when the heap is trimmed.
        ~PoolRelease()
        {
            keelson::releasePooledHugePages();
#if defined(__GLIBC__)
            ::malloc_trim(0);
#endif
        }
    } const poolRelease;
    keelsonwrite::AAFSubsetExportSummary summary;
    try {
        summary = keelsonwrite::exportAAFClipSubset(
            request,
            [&job](const keelsonwrite::AAFSubsetProgress& progress) {
                // The writer calls this while it runs, so the captured job reference stays valid
                // throughout the call.
                if (job.progress)
                    job.progress({progressPhase(progress.phase()), progress.bytesCopied(), progress.totalBytes()});
            },
            stop);
    } catch (const keelsonwrite::AAFSubsetExportError& error) {
        throw AAFExportError::fromSubsetError(error, stagedAAF, job.routing.essenceNames, job.routing.essenceFileNames);
    }

    AAFExportResult result;
    // This is the staged path, which stops being valid once the item is published; runAAFExport
    // passes the final destination separately.
    result.destinationURL = stagedAAF;
    result.keptTrackCount = static_cast<std::int64_t>(job.plan.tracks.size());
    // The 64-bit start value makes the whole sum 64-bit. Tracks with 2, 0 and 3 selected clips
    // give 5.
    result.keptClipCount = std::accumulate(job.plan.tracks.begin(), job.plan.tracks.end(), std::int64_t{0},
                                           [](std::int64_t sum, const ClipSubsetTrackSummary& track) {
                                               return sum + track.selectedClipCount;
                                           });
    result.droppedClipCount = summary.droppedClipCount;
    result.keptSlotIDs = summary.keptSlotIDs;
    result.droppedSlotIDs = summary.droppedSlotIDs;
    result.keptEssenceCount = summary.keptEssenceCount;
    result.keptEssenceBytes = summary.keptEssenceBytes;
    result.embeddedEssenceCount = summary.embeddedEssenceCount;
    result.embeddedEssenceBytes = summary.embeddedEssenceBytes;
    result.linkedExternalSoundEssenceCount = summary.linkedExternalSoundEssenceCount;
    result.sourcesLeftLinked = sourcesLeftLinked(job, summary.sourcesLeftLinked);
    for (const std::string& mobIDHex : summary.describedFromMedia)
        result.describedFromMedia.insert(lowercasedMobID(mobIDHex));
    // Two skipped names and one unplayable item give 3. For a single file the field keeps its
    // default.
    if (job.isBundle)
        result.bundleMediaNotCopied =
            static_cast<std::int64_t>(job.bundleMedia.skippedNames.size() + job.bundleMedia.unplayable.size());
    result.outputFileBytes = summary.outputFileBytes;
    result.elapsedSeconds = summary.elapsedSeconds;
    return result;
}

} // namespace

const std::vector<std::uint8_t>& turnvaleProductIDBytesLE()
{
    // Built once, on the first call, and safe under concurrent first calls; the returned reference
    // stays valid until the program exits.
    static const std::vector<std::uint8_t> bytes {0x54, 0x56, 0x4C, 0x45, 0x48, 0x41, 0x4C, 0x56,
                                                  0x9A, 0x31, 0x4E, 0x2D, 0x8C, 0x07, 0xA1, 0x5E};
    return bytes;
}

void replaceApprovedItem(const std::filesystem::path& original, const FileIdentity& approved,
                         const std::filesystem::path& replacement)
{
    // Regular files take the shared replaceItem path; the exchange below handles folders.
    if (approved.kind == FileIdentity::Kind::file) {
        replaceItem(original, approved, replacement);
        return;
    }
    if (approved.kind != FileIdentity::Kind::directory)
        throw ReplaceItemError(EINVAL, "only a regular file or folder is ever replaced", std::nullopt);
    if (exchange(replacement, original) != 0)
        throw ReplaceItemError(errno, "replacing " + original.native(), std::nullopt);
    // After the exchange the replacement path holds whatever stood at the destination. Checking
    // identity here, not before the swap, also catches an item put there at the last moment.
    const FileIdentity::Probe swapped = FileIdentity::probePath(replacement);
    if (!swapped.isPresent() || swapped.identity != approved) {
        // A successful second exchange puts the unapproved item back, so the error carries no
        // location. If it fails, that item still sits at the replacement path, and the error
        // reports that path.
        if (exchange(replacement, original) == 0)
            throw ReplaceItemError(ESTALE, "the item at " + original.native() + " is not the one approved for replacement",
                                   std::nullopt);
        throw ReplaceItemError(errno, "restoring " + original.native(), replacement);
    }
    removeItemIfUnchanged(replacement, approved);
    // By now the new item is in place. If the old one is still present, or its absence can't be
    // established, the error names where it was left.
    if (FileIdentity::probePath(replacement).kind != FileIdentity::Probe::Case::absent)
        throw ReplaceItemError(ENOTEMPTY, "removing the replaced original of " + original.native(), replacement);
}

// Returns the exception instead of throwing it, leaving the caller to rethrow.
std::exception_ptr describeInterruptedAAFReplacement(const ReplaceItemError& error,
                                                     const std::filesystem::path& destination,
                                                     const FileIdentity& approved)
{
    if (const auto& location = error.originalItemLocation()) {
        const FileIdentity::Probe probe = FileIdentity::probePath(*location);
        // The reported location alone isn't enough: an unapproved item may sit there after a
        // failed restore, and it must not be presented as the user's original.
        if (probe.isPresent() && probe.identity == approved)
            return std::make_exception_ptr(AAFExportError::replacementInterrupted(destination, *location));
    }
    return std::make_exception_ptr(error);
}

ExportOutcome runAAFExport(const AAFExportJob& job, std::stop_token stop)
{
    // Declared first so that it is destroyed last, after the handlers below have run and the
    // temporary folder object is gone.
    const ReleaseOnExit release(job);
    const AAFDestinationAuthorization& authorization = job.authorization;
    const std::filesystem::path& destination = authorization.url;
    // Kept outside the try block so the handlers can reach it; it stays empty if the export fails
    // before the folder exists.
    std::optional<ItemReplacementFolder> temporary;
    bool keepTemporary = false;
    try {
        authorization.recheck(job.sourceURL, job.sourceIdentity);

        try {
            // Staging under the destination's parent keeps both on one filesystem, which a rename
            // or exchange requires.
            temporary = ItemReplacementFolder::create(destination.parent_path());
        } catch (const std::system_error&) {
            throw AAFExportError::destinationUnwritable(destination.parent_path().string());
        }

        // The staged item already bears its final name. For a bundle this is the folder, and the
        // AAF goes inside it.
        const std::filesystem::path staged = temporary->path() / destination.filename();
        std::filesystem::path stagedAAF = staged;
        if (job.isBundle) {
            std::filesystem::create_directory(staged); // no intermediate folders; throws filesystem_error
            stagedAAF = staged / bundleAAFFileName(destination.filename().string());
        }

        const AAFExportResult result = writeSubset(job, stagedAAF, stop);

        std::vector<std::string> mediaNotes;
        std::int64_t mediaBytes = 0;
        if (job.isBundle) {
            authorization.recheck(job.sourceURL, job.sourceIdentity);
            const BundleMediaCopyResult copied =
                copyBundleMedia(staged, job.bundleMedia.pins, job.bundleCopyOperations, stop);
            mediaNotes = {bundleMissingMediaNote(job.bundleMedia.skippedNames)};
            for (const auto& [name, reason] : job.bundleMedia.unplayable)
                mediaNotes.push_back(bundleUnplayableMediaNote(name, reason));
            mediaNotes.push_back(bundleDistinctNameNote(copied.distinctNames));
            for (std::string& note : bundleCopiedMediaNotes(job.routing, job.bundleMedia))
                mediaNotes.push_back(std::move(note));
            mediaBytes = copied.bytesCopied;
        }

        // The last point where a stop request is honoured; once publishing starts, the export runs
        // to its end.
        if (stop.stop_requested())
            throw AAFExportError::cancelled();
        // Must be taken before publishing, since afterwards this path is gone or holds the old
        // item. A rename keeps a file's identity, so the same item can be recognised at the
        // destination.
        const FileIdentity::Probe stagedProbe = FileIdentity::probePath(staged);
        authorization.recheck(job.sourceURL, job.sourceIdentity);
        if (authorization.disposition.kind == AAFDestinationAuthorization::Disposition::Kind::createNew) {
            moveItemWithoutReplacing(staged, destination);
        } else {
            try {
                replaceApprovedItem(destination, authorization.disposition.identity, staged);
            } catch (const ReplaceItemError& error) {
                // After a failed replacement the temporary folder may hold the user's original, so
                // the handlers must not delete it.
                keepTemporary = true;
                std::rethrow_exception(
                    describeInterruptedAAFReplacement(error, destination, authorization.disposition.identity));
            }
        }

        const FileIdentity::Probe published = FileIdentity::probePath(destination);
        // A mismatch throws nothing; it is handed to the outcome as an unverified result.
        const bool verified = stagedProbe.isPresent() && published.isPresent() &&
                              stagedProbe.identity == published.identity;
        const std::vector<std::string> damageNotices =
            job.damageNotices ? job.damageNotices(result.describedFromMedia) : std::vector<std::string>{};
        ExportOutcome outcome = buildAAFExportOutcome(
            result, destination, verified, damageNotices, mediaNotes, mediaBytes, job.plan.exclusions);
        (void)temporary->removeIfUnchanged();
        return outcome;
    } catch (const ExportDestinationError& error) {
        if (temporary && !keepTemporary)
            (void)temporary->removeIfUnchanged();
        if (job.forgetExportFolderIfSubstituted)
            job.forgetExportFolderIfSubstituted(error);
        return aafDestinationErrorOutcome(error, destination);
    } catch (...) {
        // Cancellation and writer errors come through here: staged data is removed unless it may
        // include the original, then the same exception continues.
        if (temporary && !keepTemporary)
            (void)temporary->removeIfUnchanged();
        throw;
    }
}

} // namespace turnvale
