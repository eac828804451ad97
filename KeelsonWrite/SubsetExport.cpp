/*
 * Exports part of an AAF file to a new file. Both public entry points reduce their request to one
 * StartInputs, which startSubsetExport turns into a writer request. The clip form first parses the
 * source and converts the clips to keep into component paths to drop. The writer runs on its own
 * thread against a hidden partial file beside the destination, and the destination name appears
 * only when that file is moved into place without replacing anything. Whatever the writer throws
 * is carried back to the calling thread and translated there into an AAFSubsetExportError.
 */
#include "KeelsonWrite/SubsetExport.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/ClipComponentResolution.h"
#include "KeelsonWrite/EmbedPlan.h"
#include "KeelsonWrite/EmbedPlanFailure.h"
#include "KeelsonWrite/SlotOrder.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/SubsetPlanFailure.h"
#include "KeelsonWrite/SubsetWriter.h"

#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/storage/Log.h"
#include "KeelsonWrite/StoredForms.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace keelsonwrite {

namespace {

namespace fs = std::filesystem;

// A stream is copied through a buffer of this size: small enough that the
// bytes just read are still in the processor's cache when they are written
// (with 4 MiB the write's copy ran from memory and the export took 1.4x a
// plain copy), large enough that the calls cost nothing.
constexpr std::size_t exportChunkSize = 0x100000;

// The lock-guarded flag that carries a caller's cancellation to the writer thread.
class CancelFlag {
public:
    // The flag is sticky: nothing sets it back, so a probe that has once answered true keeps doing
    // so for the rest of the export.
    void markCancelled()
    {
        std::lock_guard guard(lock_);
        value_ = true;
    }
    bool isCancelled() const
    {
        std::lock_guard guard(lock_);
        return value_;
    }

private:
    // Mutable so that the const reader can take the lock.
    mutable std::mutex lock_;
    bool value_ = false;
};

// Draws four words from the random device and stores each low byte first, then overwrites the six
// bits that mark the UUID's version and variant, which leaves 122 random bits.
std::array<std::uint8_t, 16> randomUUIDBytes()
{
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = device();
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    // Keeps the low half of the byte and sets the high half to 4: a random 0xA7 becomes 0x47.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // Keeps the low six bits, so the byte ends up between 0x80 and 0xBF: 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return bytes;
}

// Gives 36 characters in upper case, grouped 8-4-4-4-12 by hyphens put before bytes 4, 6, 8 and
// 10. The bytes are printed in array order, with no swapping.
std::string uuidText(const std::array<std::uint8_t, 16>& u)
{
    std::string text;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += fmt::format("{:02X}", u[i]);
    }
    return text;
}

// Converts to UTC in whole seconds; the seventh field stays 0. If the time cannot be broken down,
// the fixed stamp below is returned, so the caller needs no error path.
IdentificationTimestamp timestampOf(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    IdentificationTimestamp stamp{2026, 1, 1, 0, 0, 0, 0};
    if (::gmtime_r(&seconds, &utc) == nullptr)
        return stamp;
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 become 2026 and 1.
    stamp.year = static_cast<std::int16_t>(utc.tm_year + 1900);
    stamp.month = static_cast<std::uint8_t>(utc.tm_mon + 1);
    stamp.day = static_cast<std::uint8_t>(utc.tm_mday);
    stamp.hour = static_cast<std::uint8_t>(utc.tm_hour);
    stamp.minute = static_cast<std::uint8_t>(utc.tm_min);
    // tm_sec can be 60 in a leap second; it is held at 59.
    stamp.second = static_cast<std::uint8_t>(std::min(utc.tm_sec, 59));
    return stamp;
}

// "Keelson (Linux 6.1)": the kernel's major and minor release.
std::string platformText()
{
    utsname name{};
    // Both numbers stay 0 when uname fails or the release does not start with a number, giving
    // "Linux 0.0". A release such as "6.1.0-13" gives 6 and 1, the rest being ignored.
    int major = 0;
    int minor = 0;
    if (::uname(&name) == 0)
        std::sscanf(name.release, "%d.%d", &major, &minor);
    return fmt::format("Keelson (Linux {}.{})", major, minor);
}

// Tests the handler first because calling an empty std::function throws. Planning and finishing
// are reported on the caller's thread, copying from inside the writer's run, so a handler must not
// assume a single thread. The calls do not overlap: the worker starts after the one and is joined
// before the other.
void reportProgress(const AAFSubsetProgressHandler& progress, AAFSubsetProgress::Phase phase, std::uint64_t copied,
    std::uint64_t total)
{
    if (progress)
        progress(AAFSubsetProgress(phase, copied, total));
}

// The composition check of the clip form and of embedding: the requested MobID must
// be the walked topmost composition.
void checkComposition(const keelson::AAFParsedDocument& document, const std::string& requested, bool searchWithoutTopmost)
{
    // Both sides are compared in lower case, so the caller may write the hex in either case.
    const std::string wanted = lowerCased(requested);
    const auto topmost = std::find_if(document.compositions.begin(), document.compositions.end(),
        [](const auto& info) { return info.isTopmost; });
    // A topmost composition without a MobID cannot be matched and counts as no topmost at all.
    const bool topmostUsable = topmost != document.compositions.end() && topmost->mobID;
    if (topmostUsable && lowerCased(topmost->mobID->hex) == wanted)
        return;
    // With no usable topmost, the clip form stops here. Embedding passes true and goes on to
    // search the other compositions, which affects only the error it reports.
    if (!topmostUsable && !searchWithoutTopmost)
        throw AAFSubsetExportError::compositionNotFound(wanted);
    // The request has already failed at this point; the search only picks the error, telling a
    // composition that exists but is not the topmost from one that is not in the file.
    const bool elsewhere = std::any_of(document.compositions.begin(), document.compositions.end(),
        [&](const auto& info) { return info.mobID && lowerCased(info.mobID->hex) == wanted; });
    if (elsewhere)
        throw AAFSubsetExportError::compositionNotClipAddressable(wanted);
    throw AAFSubsetExportError::compositionNotFound(wanted);
}

// Turns any std::exception from the parser into sourceUnreadable with the parser's own text, so
// both callers see a single error for a source that cannot be parsed.
keelson::AAFParsedDocument parseSource(const fs::path& source)
{
    try {
        keelson::AAFNativeParser parser; // never the application's shared instance
        return parser.parse(source).document;
    } catch (const std::exception& error) {
        throw AAFSubsetExportError::sourceUnreadable(error.what());
    }
}

// Holds references to the caller's request for most members, so it must not outlive that request.
// Both entry points build it as a temporary for one call, which satisfies this.
struct StartInputs {
    const fs::path& sourceURL;
    const fs::path& destinationURL;
    const std::string& compositionMobID;
    std::optional<std::set<std::uint32_t>> keepSlotIDs;
    std::map<std::uint32_t, std::vector<ComponentPath>> droppedClips;
    const AAFWriteIdentification& identification;
    const std::optional<std::map<std::string, fs::path>>& embeddedMedia;
    const std::optional<std::set<std::string>>& requiredEmbeddedMedia;
    const std::optional<std::vector<std::uint32_t>>& slotOrder;
    bool clipAddressed;
    // Filled by the clip form, which has already parsed the source. Otherwise the source is parsed
    // here only if media is to be embedded.
    std::optional<keelson::AAFParsedDocument> document;
    // The steady clock measures the elapsed time, so setting the system clock during an export
    // does not distort it; calledAt supplies the calendar time written to the file.
    std::chrono::steady_clock::time_point started;
    std::chrono::system_clock::time_point calledAt;
};

// Blocks until the writer has ended, even after a stop request. The cheap destination checks come
// first so that a hopeless export fails before any parsing or copying.
AAFSubsetExportSummary startSubsetExport(StartInputs inputs, const AAFSubsetProgressHandler& progress,
    std::stop_token cancel)
{
    // The destination: nothing there yet, in a folder we may write.
    struct stat existing {};
    // Uses lstat rather than stat so that a symbolic link counts as existing even when its target
    // does not. This is an early check only; the move at the end decides, since a file may appear
    // at that name meanwhile.
    if (::lstat(inputs.destinationURL.c_str(), &existing) == 0)
        throw AAFSubsetExportError::destinationExists(inputs.destinationURL.string());
    fs::path folder = inputs.destinationURL.parent_path();
    // A bare name such as "out.aaf" has an empty parent path, which access would reject, so the
    // current folder is named explicitly.
    if (folder.empty())
        folder = ".";
    // Creating a file in a folder needs write permission on it, and reaching names inside it needs
    // search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw AAFSubsetExportError::destinationUnwritable(folder.string());

    // Embedded media: which linked essences must be supplied.
    std::set<std::string> required;
    // Stays without a value when no embedding was asked for, which is distinct from an embedding
    // request whose map is empty.
    std::optional<std::map<std::string, fs::path>> media;
    if (inputs.embeddedMedia) {
        if (!inputs.document)
            inputs.document = parseSource(inputs.sourceURL);
        checkComposition(*inputs.document, inputs.compositionMobID, true);
        for (const auto& essence : inputs.document->essences) {
            // Essence already embedded needs no supplied file, and one without a source MobID has
            // no key under which a file could be supplied.
            if (essence.isEmbedded || !essence.sourceMobID)
                continue;
            const std::string key = lowerCased(essence.sourceMobID->hex);
            // With no list of required media, every linked essence is required. With a list, only
            // linked essences named in it are; a listed key that matches none of them adds nothing
            // here. The list must already be in lower case.
            if (!inputs.requiredEmbeddedMedia || inputs.requiredEmbeddedMedia->contains(key))
                required.insert(key);
        }
        media.emplace();
        for (const auto& [key, path] : *inputs.embeddedMedia)
            media->emplace(lowerCased(key), path); // the first of two case variants wins
    }

    // The writer's request.
    const auto generation = randomUUIDBytes();
    SubsetRequest request;
    request.sourceURL = inputs.sourceURL;
    // From here on request.destinationURL is the partial file and inputs.destinationURL the final
    // name. Both lie in the same folder because a rename cannot cross file systems.
    request.destinationURL = partialFilePath(inputs.destinationURL);
    request.compositionMobIDHex = inputs.compositionMobID;
    request.keepSlotIDs = inputs.keepSlotIDs;
    for (const auto& [slot, paths] : inputs.droppedClips)
        request.droppedClips[slot] = paths;
    request.identification = inputs.identification;
    request.timestamp = timestampOf(inputs.calledAt);
    // Reverses the first three UUID fields, of 4, 2 and 2 bytes, into little-endian order and
    // leaves the last eight bytes alone: 00 11 22 33 44 55 66 77 becomes 33 22 11 00 55 44 77 66.
    request.generationAUIDBytesLE = {generation[3], generation[2], generation[1], generation[0], generation[5],
        generation[4], generation[7], generation[6], generation[8], generation[9], generation[10], generation[11],
        generation[12], generation[13], generation[14], generation[15]};
    request.platform = platformText();
    request.embeddedMedia = std::move(media);
    request.requiredEmbedMobIDHexes = std::move(required);
    request.slotOrder = inputs.slotOrder;
    request.clipAddressed = inputs.clipAddressed;

    // Run the writer on a thread of its own; the caller's stop request reaches
    // it only through the flag.
    CancelFlag flag;
    // The worker writes summary and failure without a lock; this thread reads them only after the
    // join, which orders those accesses.
    std::optional<SubsetExportSummary> summary;
    std::exception_ptr failure;
    {
        // If a stop was already requested, the callback runs during this construction, so the
        // worker starts with the flag set. Leaving the block unregisters it, so a stop request
        // made after the worker has finished no longer has any effect.
        std::stop_callback onCancel(cancel, [&flag] { flag.markCancelled(); });
        reportProgress(progress, AAFSubsetProgress::Phase::planning, 0, 0);
        std::jthread worker([&] {
            try {
                summary = runSubsetExport(
                    request, exportChunkSize, [&flag] { return flag.isCancelled(); },
                    [&progress](std::uint64_t copied, std::uint64_t total) {
                        reportProgress(progress, AAFSubsetProgress::Phase::copying, copied, total);
                    });
            } catch (...) {
                // An exception leaving a thread's function would end the process, so everything is
                // caught here and examined after the join.
                failure = std::current_exception();
            }
        });
        worker.join();
    }

    // The ending: a failure becomes the export's error; otherwise the partial
    // file moves into place and the summary goes back to the caller.
    if (failure)
        throw makeAAFSubsetExportError(failure, inputs.destinationURL);
    // The code below dereferences summary freely and relies on this check.
    if (!summary)
        throw AAFSubsetExportError::internalInvariant("export finished with neither summary nor error");
    // Passes the copied count as the total too, so the last report reads as complete even if the
    // planned total differed.
    reportProgress(progress, AAFSubsetProgress::Phase::finishing, summary->streamBytesCopied, summary->streamBytesCopied);
    try {
        moveNoReplace(request.destinationURL, inputs.destinationURL);
    } catch (const std::exception& error) {
        // The error_code form of remove does not throw for a file system error, so the reason the
        // move failed is what the caller sees.
        std::error_code ignored;
        fs::remove(request.destinationURL, ignored);
        throw AAFSubsetExportError::destinationUnwritable(inputs.destinationURL.string() + ": " + error.what());
    }
    keelson::Log::info("write",
        fmt::format("export done: {} mobs={}/{} essence={}/{} droppedClips={}", inputs.destinationURL.filename().string(),
            summary->keptMobs, summary->totalMobs, summary->keptEssence, summary->totalEssence, summary->droppedClipCount));

    AAFSubsetExportSummary result;
    result.keptMobs = summary->keptMobs;
    result.totalMobs = summary->totalMobs;
    result.keptEssenceCount = summary->keptEssence;
    result.totalEssenceCount = summary->totalEssence;
    result.keptEssenceBytes = summary->essenceStreamBytes;
    result.keptSlotIDs = summary->keptSlotIDs;
    result.keptSlotOrder = summary->keptSlotOrder;
    result.droppedSlotIDs = summary->droppedSlotIDs;
    result.outputFileBytes = summary->outputFileBytes;
    // Counted from entry into the public function, so the clip form's parse and the wait for the
    // writer are included.
    result.elapsedSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - inputs.started).count();
    result.droppedClipCount = summary->droppedClipCount;
    result.embeddedEssenceCount = summary->embeddedEssenceCount;
    result.embeddedEssenceBytes = summary->embeddedEssenceBytes;
    result.linkedExternalSoundEssenceCount = summary->linkedExternalSoundEssenceCount;
    result.sourcesLeftLinked = summary->sourcesLeftLinked;
    result.describedFromMedia = summary->describedFromMedia;
    return result;
}

// The switch has no default, so a compiler can warn when a kind is added; the return after it
// covers a value outside the enumerators.
AAFSubsetExportError mapEmbedPlanFailure(const EmbedPlanFailure& e)
{
    switch (e.kind()) {
    case EmbedPlanFailure::Kind::missingMedia: return AAFSubsetExportError::embeddedMediaMissing(e.texts());
    case EmbedPlanFailure::Kind::unexpectedMedia: return AAFSubsetExportError::embeddedMediaUnexpected(e.texts());
    case EmbedPlanFailure::Kind::unreadableMedia:
        return AAFSubsetExportError::embeddedMediaUnreadable(e.mobIDHex(), e.path(), e.reason());
    case EmbedPlanFailure::Kind::formatMismatch:
        return AAFSubsetExportError::embeddedMediaFormatMismatch(e.mobIDHex(), e.field(), e.declared(), e.supplied());
    case EmbedPlanFailure::Kind::lengthMismatch:
        return AAFSubsetExportError::embeddedMediaLengthMismatch(e.mobIDHex(), e.declaredSamples(), e.suppliedFrames());
    case EmbedPlanFailure::Kind::notEmbeddable: return AAFSubsetExportError::essenceNotEmbeddable(e.mobIDHex(), e.reason());
    }
    return AAFSubsetExportError::internalInvariant(e.description());
}

// Compares the requested order with the slots to keep before the source or destination is touched.
// The last list is left empty because it is for slots that cannot be reordered, which are known
// only from a SlotOrderFailure.
void checkRequestedOrder(const std::optional<std::vector<std::uint32_t>>& order, const std::set<std::uint32_t>& kept)
{
    if (!order)
        return;
    if (const auto mismatch = validateSlotOrder(*order, kept))
        throw AAFSubsetExportError::slotOrderInvalid(mismatch->missing(), mismatch->extra(), mismatch->duplicated(), {});
}

} // namespace

// Turns "/out/mix.aaf" into "/out/.mix.aaf.keelson-partial-" plus a UUID. Each call gives a new
// name, so two exports to one destination do not share a partial file, and a caller must keep the
// result to find the file again.
std::filesystem::path partialFilePath(const std::filesystem::path& destination)
{
    return destination.parent_path()
        / ("." + destination.filename().string() + ".keelson-partial-" + uuidText(randomUUIDBytes()));
}

// Renames with a flag that makes the kernel refuse an existing target in the same step, leaving no
// gap between a check and the move. Throws std::system_error on failure.
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // Saved at once, because later calls may change errno.
    const int error = errno;
    // These three codes can mean that the kernel or file system lacks the flag, so the fallback is
    // tried. Any other, such as EEXIST for a taken name, is final.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        throw std::system_error(error, std::generic_category(), "move into place");
    // No RENAME_NOREPLACE here: a hard link fails as well when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "move into place");
    ::unlink(from.c_str());
}

// Replaces each dropped path by its shortest prefix under which every path in `all` is dropped.
// With {1,0}, {1,1} and {2} in `all`, dropping {1,0} and {1,1} gives just {1}; dropping only {1,0}
// leaves {1,0}, since {1} would take the kept {1,1} with it.
std::set<ComponentPath> collapseDroppedPaths(const std::set<ComponentPath>& dropped, const std::set<ComponentPath>& all)
{
    std::set<ComponentPath> result;
    if (dropped.empty())
        return result;
    // Paths sharing a non-empty prefix share their first element, so each dropped path need be
    // compared only with its own group. The pointers refer into `all`, which is not changed during
    // the call.
    std::map<std::int64_t, std::vector<const ComponentPath*>> groups;
    for (const auto& path : all)
        if (!path.empty())
            groups[path.front()].push_back(&path);
    for (const auto& path : dropped) {
        // An empty path has no first element to group by and is passed through as it is.
        if (path.empty()) {
            result.insert(path);
            continue;
        }
        bool placed = false;
        // `dropped` must be a subset of `all`: a path whose group is empty would pass the test at
        // length 1 and collapse to its first element.
        const auto& group = groups[path.front()];
        // Tries the shortest prefix first so that the highest possible ancestor wins. Siblings
        // that reach the same ancestor merge in the result set.
        for (std::size_t n = 1; n <= path.size() && !placed; ++n) {
            const ComponentPath prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
            const bool allDropped = std::all_of(group.begin(), group.end(), [&](const ComponentPath* candidate) {
                // The size test must come first, since std::equal would otherwise read past the
                // end of a shorter candidate.
                const bool under = candidate->size() >= n && std::equal(prefix.begin(), prefix.end(), candidate->begin());
                return !under || dropped.contains(*candidate);
            });
            if (allDropped) {
                result.insert(prefix);
                placed = true;
            }
        }
        // Reached when a kept path lies below the dropped one, as with {1} dropped and {1,0} kept:
        // no prefix qualifies, so the path is entered unchanged.
        if (!placed)
            result.insert(path);
    }
    return result;
}

// Inverts the caller's keep list: for each slot named in it, every other clip there becomes a
// dropped path, collapsed where possible. Slots not named do not appear in the result, and a slot
// with an empty keep set has all its clips dropped.
std::map<std::uint32_t, std::vector<ComponentPath>> mapKeptClipsToSlots(const keelson::AAFParsedDocument& document,
    const std::string& compositionMobID, const std::map<std::uint32_t, std::set<ComponentPath>>& keptClips)
{
    checkComposition(document, compositionMobID, false);

    std::map<std::uint32_t, std::vector<const keelson::AAFParsedClip*>> clipsBySlot;
    for (const auto& track : document.tracks) {
        if (!track.slotID)
            throw AAFSubsetExportError::internalInvariant(
                fmt::format("parsed track #{} carries no slot_id", track.number));
        // Creates the entry even for a track without clips, so its slot still counts as found.
        // Tracks sharing a SlotID pool their clips.
        auto& clips = clipsBySlot[*track.slotID];
        for (const auto& clip : track.clips) {
            if (!clip.componentPath)
                throw AAFSubsetExportError::internalInvariant(
                    fmt::format("slot {} clip {} carries no component_path", *track.slotID, clip.clipIndex));
            clips.push_back(&clip);
        }
    }

    // Gathers all unknown slots before throwing, so the caller learns of them in one error.
    std::vector<std::uint32_t> notFound;
    for (const auto& [slot, paths] : keptClips)
        if (!clipsBySlot.contains(slot))
            notFound.push_back(slot);
    if (!notFound.empty())
        throw AAFSubsetExportError::slotsNotFound(std::move(notFound));

    AAFSubsetExportError::ClipsNotFound missing;
    std::map<std::uint32_t, std::vector<ComponentPath>> dropped;
    for (const auto& [slot, kept] : keptClips) {
        const auto& clips = clipsBySlot[slot];
        std::vector<ComponentPath> absent;
        // Only a clip's own path matches; naming the path of a component it absorbed counts as not
        // found.
        for (const auto& path : kept)
            if (std::none_of(clips.begin(), clips.end(), [&](const auto* clip) { return *clip->componentPath == path; }))
                absent.push_back(path);
        if (!absent.empty()) {
            // The loop goes on to the other slots so that the error lists the missing clips of
            // each.
            missing[slot] = std::move(absent);
            continue;
        }
        std::set<ComponentPath> all, droppedHere;
        for (const auto* clip : clips) {
            const bool keptClip = kept.contains(*clip->componentPath);
            all.insert(*clip->componentPath);
            if (!keptClip)
                droppedHere.insert(*clip->componentPath);
            // Absorbed components share the fate of their clip. They enter `all` even when kept,
            // so that collapsing cannot choose a prefix that covers them.
            if (clip->absorbedComponents)
                for (const auto& absorbed : *clip->absorbedComponents) {
                    all.insert(absorbed.componentPath);
                    if (!keptClip)
                        droppedHere.insert(absorbed.componentPath);
                }
        }
        const auto collapsed = collapseDroppedPaths(droppedHere, all);
        // A slot with nothing to drop gets no entry.
        if (!collapsed.empty())
            dropped[slot] = {collapsed.begin(), collapsed.end()};
    }
    if (!missing.empty())
        throw AAFSubsetExportError::clipsNotFound(std::move(missing));
    return dropped;
}

// Exports whole slots. It passes no dropped clips and no parsed document, so the source is parsed
// here only when media is to be embedded.
AAFSubsetExportSummary exportAAFSubset(const AAFSubsetExportRequest& request, const AAFSubsetProgressHandler& progress,
    std::stop_token cancel)
{
    const auto started = std::chrono::steady_clock::now();
    const auto calledAt = std::chrono::system_clock::now();
    checkRequestedOrder(request.slotOrder, request.keepSlotIDs);
    // Left without a value on purpose: startSubsetExport then requires media for every linked
    // essence. It is a named local because StartInputs keeps a reference to it.
    const std::optional<std::set<std::string>> everyLinked;
    return startSubsetExport(StartInputs{request.sourceURL, request.destinationURL, request.compositionMobID,
                                 request.keepSlotIDs, {}, request.identification, request.embeddedMedia, everyLinked,
                                 request.slotOrder, false, std::nullopt, started, calledAt},
        progress, std::move(cancel));
}

// Exports chosen clips. The source is parsed once, to turn the clips into dropped paths, and the
// document is handed on so that embedding does not parse it again.
AAFSubsetExportSummary exportAAFClipSubset(const AAFClipSubsetExportRequest& request,
    const AAFSubsetProgressHandler& progress, std::stop_token cancel)
{
    const auto started = std::chrono::steady_clock::now();
    const auto calledAt = std::chrono::system_clock::now();
    std::set<std::uint32_t> kept;
    for (const auto& [slot, paths] : request.keptClips)
        kept.insert(slot);
    checkRequestedOrder(request.slotOrder, kept);
    // Reported before the parse so that the caller hears something while it runs;
    // startSubsetExport reports planning a second time.
    reportProgress(progress, AAFSubsetProgress::Phase::planning, 0, 0);
    auto document = parseSource(request.sourceURL);
    auto dropped = mapKeptClipsToSlots(document, request.compositionMobID, request.keptClips);
    std::optional<std::set<std::string>> required;
    if (request.requiredEmbeddedMedia) {
        required.emplace();
        // Lower case here, because startSubsetExport looks up lower-case keys in this set.
        for (const std::string& key : *request.requiredEmbeddedMedia) required->insert(lowerCased(key));
    }
    return startSubsetExport(StartInputs{request.sourceURL, request.destinationURL, request.compositionMobID, kept,
                                 std::move(dropped), request.identification, request.embeddedMedia, required,
                                 request.slotOrder, true, std::move(document), started, calledAt},
        progress, std::move(cancel));
}

// Handles the one case that needs the destination's name, a full disk or exhausted quota, and
// leaves the rest to the overload below, which rethrows the same exception. Any other type caught
// here is simply let go.
AAFSubsetExportError makeAAFSubsetExportError(const std::exception_ptr& error, const fs::path& destination)
{
    try {
        std::rethrow_exception(error);
    } catch (const CFBWriteError& e) {
        if (e.errorNumber() == ENOSPC || e.errorNumber() == EDQUOT)
            return AAFSubsetExportError::destinationUnwritable(destination.string() + ": " + std::strerror(e.errorNumber()));
    } catch (...) {
    }
    return makeAAFSubsetExportError(error);
}

// Rethrows the stored exception to sort it by type and returns the matching export error. The
// first matching handler wins, so the specific types must stay ahead of std::exception. `error`
// must not be null.
AAFSubsetExportError makeAAFSubsetExportError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AAFSubsetExportError& e) {
        // An error already in the export's own form passes through unchanged.
        return e;
    } catch (const SubsetPlanFailure& e) {
        if (e.kind() == SubsetPlanFailure::Kind::compositionNotFound)
            return AAFSubsetExportError::compositionNotFound(e.mobIDText());
        // Every kind other than compositionNotFound is reported as missing slots.
        return AAFSubsetExportError::slotsNotFound(e.slotIDs());
    } catch (const SlotOrderFailure& e) {
        switch (e.kind()) {
        case SlotOrderFailure::Kind::mismatch:
            return AAFSubsetExportError::slotOrderInvalid(e.missing(), e.extra(), e.duplicated(), {});
        case SlotOrderFailure::Kind::notReorderable: return AAFSubsetExportError::slotOrderInvalid({}, {}, {}, e.slotIDs());
        case SlotOrderFailure::Kind::slotIDShared:
            return AAFSubsetExportError::trackOrderNotWritable(e.slotIDs(), "several tracks in the source share this SlotID");
        case SlotOrderFailure::Kind::dataKindUnknown:
            return AAFSubsetExportError::trackOrderNotWritable(
                e.slotIDs(), "numbered tracks whose data definition is named Sound but is no audio kind");
        case SlotOrderFailure::Kind::recordUnreadable:
            return AAFSubsetExportError::trackOrderNotWritable(
                {e.slotID()}, "a record only the new order reads is damaged (" + e.detail() + ")");
        case SlotOrderFailure::Kind::trackNumberingAmbiguous: return AAFSubsetExportError::trackNumberingAmbiguous(e.slotIDs());
        }
        // Reached only for a kind outside the cases above.
        return AAFSubsetExportError::internalInvariant(e.description());
    } catch (const ComponentPathFailure& e) {
        if (e.kind() == ComponentPathFailure::Kind::slotNotFound)
            return AAFSubsetExportError::slotsNotFound({e.slotID()});
        return AAFSubsetExportError::clipNotSubsettable(e.slotID(), e.path(), e.reason());
    } catch (const EmbedPlanFailure& e) {
        return mapEmbedPlanFailure(e);
    } catch (const SourceStructureFailure& e) {
        if (e.kind() == SourceStructureFailure::Kind::malformed)
            return AAFSubsetExportError::sourceMalformed(e.text());
        return AAFSubsetExportError::sourceLimitExceeded(e.text());
    } catch (const CFBWriteError& e) {
        if (e.kind() == CFBWriteError::Kind::createFailed)
            return AAFSubsetExportError::destinationUnwritable(e.text());
        // A cancelled export arrives as a write error, since that is what the cancellation check
        // throws; here it becomes the caller's own cancelled error.
        if (e.kind() == CFBWriteError::Kind::cancelled)
            return AAFSubsetExportError::cancelled();
        return AAFSubsetExportError::internalInvariant(e.description());
    } catch (const SubsetSourceError& e) {
        return AAFSubsetExportError::sourceUnreadable(e.text());
    } catch (const std::exception& e) {
        return AAFSubsetExportError::internalInvariant(e.what());
    } catch (...) {
        return AAFSubsetExportError::internalInvariant("unknown error");
    }
}

} // namespace keelsonwrite
