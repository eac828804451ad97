/*
 * Stages a document's essences one after another into a cache and records for each either a staged
 * entry or a skip reason. extractAll activates the cache, groups the descriptor rejections by
 * essence, indexes files by name when something may be linked, and hands each essence to stageOne.
 * Embedded sound goes to the stream or raw PCM writer; linked files are located, probed, sniffed,
 * and then linked, copied or converted. One ProgressTracker is passed through the whole run. A
 * skipped essence does not stop the run, whereas a failed activation or a cancellation ends it by
 * exception.
 */
#include "Turnvale/staging/EssenceCacheExtractor.h"

#include "Turnvale/platform/FileIdentity.h"
#include "Turnvale/staging/EmbeddedEssenceSource.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/ExternalEssenceLocation.h"
#include "Turnvale/staging/ExternalMediaFile.h"
#include "Turnvale/staging/OpenStageLog.h"
#include "Turnvale/staging/SniffedContainer.h"
#include "Turnvale/staging/StagedAudioFiles.h"
#include "Turnvale/staging/StagingProgress.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace turnvale::EssenceCacheExtractor {

namespace {

constexpr int kFolderIndexDepthLimit = 5;
constexpr double kTickInterval = 0.1; // seconds between throttled ticks

// Changes only A to Z, so the result does not depend on the locale and the bytes of non-ASCII
// characters pass unchanged.
std::string lowerASCII(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// Gives nothing both when the probe finds no file and when it finds something other than a regular
// file; callers cannot tell the two apart.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path)
{
    const FileIdentity::Probe probe = FileIdentity::probePath(path);
    if (!probe.isPresent() || probe.identity.kind != FileIdentity::Kind::file) return std::nullopt;
    return probe.identity;
}

// Follows symbolic links, so that the probes, the sniff and the writer all work on the same target
// path. When realpath fails, the normalized path is returned instead and still has to pass the
// caller's regular-file check. realpath allocates its result here, hence the free.
std::filesystem::path resolvedSource(const std::string& located)
{
    if (char* resolved = ::realpath(located.c_str(), nullptr)) {
        std::filesystem::path path(resolved);
        std::free(resolved);
        return path;
    }
    return lexicallyNormalizedURL(located);
}

// Goes from a search result to a staged file: refuse what was not resolved, probe, sniff, write,
// probe again, pin. location.path must hold a value for every status except noCandidates, because
// those branches dereference it.
WriteOutcome stageLocatedEssence(const TimelineEssence& essence, const ExternalEssenceLocation& location,
    EssenceCache& cache, const Cancellation& cancellation, ProgressTracker& tracker)
{
    switch (location.status) {
    case ExternalEssenceLocation::Status::missing:
        return WriteOutcome::skipped(EssenceCacheSkipReason::externalPathNotResolved("missing: " + *location.path));
    // Something is there: not missing, but not media this app can read.
    case ExternalEssenceLocation::Status::unreadable:
        return WriteOutcome::skipped(EssenceCacheSkipReason::mediaUnreadable("unreadable: " + *location.path));
    case ExternalEssenceLocation::Status::linkLoop:
        return WriteOutcome::skipped(EssenceCacheSkipReason::linkLoop(*location.path));
    case ExternalEssenceLocation::Status::noCandidates:
        return WriteOutcome::skipped(EssenceCacheSkipReason::noExternalPath());
    case ExternalEssenceLocation::Status::resolved:
        break;
    }
    // The path as located is kept for the messages, while the resolved one is used for file
    // access.
    const std::string& located = *location.path;
    const std::filesystem::path source = resolvedSource(located);

    // Only a regular file goes on: a FIFO, device or folder is refused here,
    // before anything opens it.
    const std::optional<FileIdentity> before = regularFileIdentity(source);
    if (!before)
        return WriteOutcome::skipped(EssenceCacheSkipReason::mediaUnreadable(located + " is not a regular file"));

    SniffedContainer container;
    try {
        // A sniff that throws becomes a skip reason, so one bad file does not end the staging of
        // the others.
        container = sniffExternalMedia(source);
    } catch (const std::exception& error) {
        return WriteOutcome::skipped(
            EssenceCacheSkipReason::externalContainerUnsupported("sniff failed: " + localizedDescription(error)));
    }
    WriteOutcome outcome;
    switch (container.kind) {
    case SniffedContainer::Kind::wav:
    case SniffedContainer::Kind::aiff:
        outcome = linkOrCopyExternal(essence, source, cache, tracker);
        break;
    case SniffedContainer::Kind::mxfOpAtom:
    case SniffedContainer::Kind::mxfOther:
        outcome = convertMXFToWave(essence, source, cache, cancellation, tracker);
        break;
    case SniffedContainer::Kind::unknown:
        return WriteOutcome::skipped(
            EssenceCacheSkipReason::externalContainerUnsupported("not WAVE, AIFF or MXF: it begins " + container.hex));
    }
    // A writer that skipped leaves nothing to pin, so its own reason goes up unchanged.
    if (!outcome.cached()) return outcome;

    // The file read must still be the file probed: a replacement while staging
    // would pin an identity that no longer matches what was staged.
    const std::optional<FileIdentity> after = regularFileIdentity(source);
    // Device and inode together tell which file a path leads to. If the first probe gave device 1,
    // inode 50 and this one gives device 1, inode 51, another file has taken the path and the
    // essence is skipped.
    if (!after || after->device != before->device || after->inode != before->inode)
        return WriteOutcome::skipped(EssenceCacheSkipReason::mediaChanged(located));

    PinnedExternalSource pinned;
    pinned.essenceIndex = essence.index;
    pinned.url = source;
    pinned.identity = FileIdentity {before->device, before->inode, FileIdentity::Kind::file};
    // Recorded only after the second probe agreed, so an essence skipped above adds no pinned
    // source.
    cache.withRecords([&](EssenceCache::Records& records) { records.externalSources[essence.index] = pinned; });
    return outcome;
}

// Locates the file, stages it, and adds the found path to a skip reason. The missing status is
// left out because its path names a place where nothing was found.
WriteOutcome stageExternalEssence(const TimelineEssence& essence, const TimelineDocument& document,
    const ExternalMediaFolderIndex* folderIndex, EssenceCache& cache, const Cancellation& cancellation,
    ProgressTracker& tracker)
{
    const ExternalEssenceLocation location = locateExternalEssence(essence, document.fileURL, folderIndex);
    WriteOutcome outcome = stageLocatedEssence(essence, location, cache, cancellation, tracker);
    // A file found that did not stage is told where it is, not where the AAF says.
    if (auto* reason = std::get_if<EssenceCacheSkipReason>(&outcome.value);
        reason && location.path && location.status != ExternalEssenceLocation::Status::missing)
        reason->foundAt = *location.path;
    return outcome;
}

WriteOutcome stageOne(const TimelineEssence& essence, const TimelineDocument& document,
    const ExternalMediaFolderIndex* folderIndex, EssenceCache& cache, const Cancellation& cancellation,
    ProgressTracker& tracker, const std::optional<keelson::AAFDocumentToken>& token,
    EmbeddedEssenceSource* embeddedSource, const std::vector<TimelineDescriptorRejection>& rejections)
{
    // isEmbedded has three states. Unset means the description does not say, and the essence is
    // skipped rather than taken for either case.
    if (!essence.isEmbedded)
        return WriteOutcome::skipped(
            EssenceCacheSkipReason::missingMetadata(std::string(EssenceCacheSkipReason::embeddingUnsaid)));
    if (!*essence.isEmbedded) return stageExternalEssence(essence, document, folderIndex, cache, cancellation, tracker);

    // Both parts are needed to read embedded sound. The checks on this flag below are what make
    // dereferencing token and embeddedSource valid.
    const bool hasOrigin = token.has_value() && embeddedSource != nullptr;
    // An absent type name becomes an empty string and so takes the raw PCM path, as does any name
    // other than the two tested. "WAVE" and "Wave" both match "wave".
    const std::string typeName = lowerASCII(essence.typeName.value_or(""));
    if (typeName == "wave" || typeName == "aifc") {
        if (!hasOrigin)
            return WriteOutcome::skipped(
                EssenceCacheSkipReason::ioFailure("no parser origin for WAVE/AIFC essence extraction"));
        return stageEmbeddedStream(essence, *token, *embeddedSource, cache, cancellation, tracker);
    }
    if (!hasOrigin)
        return WriteOutcome::skipped(EssenceCacheSkipReason::ioFailure("no parser origin for raw PCM essence extraction"));
    // Only this writer receives the descriptor rejections; the stream and external paths do
    // without them.
    return writeRawPCMAsWave(essence, *token, *embeddedSource, cache, cancellation, tracker, rejections);
}

// Logs the "stage" line when the run leaves, whichever way, and frees the
// run's copy buffer.
struct StageLine {
    double t0;
    ~StageLine()
    {
        releaseStreamCopyBuffer();
        // Seconds become milliseconds: a run of 1.25 s is logged as 1250. The figure includes
        // activation and the release of the buffer just above.
        logOpenStage("stage", (steadySeconds() - t0) * 1000.0);
    }
};

} // namespace

// lastEmitTime_ is set by calling clock_, which works because clock_ is declared before it and
// members are initialized in declaration order. Starting from the current time means the first
// unforced tick comes no sooner than 0.1 s after construction.
ProgressTracker::ProgressTracker(std::uint64_t total, ProgressCallback onProgress, Clock clock)
    : bytesTotal(total), onProgress_(std::move(onProgress)), clock_(std::move(clock)), lastEmitTime_(clock_())
{
}

void ProgressTracker::report(bool force)
{
    if (!onProgress_) return;
    const double now = clock_();
    const double elapsed = now - lastEmitTime_;
    // A suppressed tick leaves the last time and byte count alone, so the next delivered
    // throughput covers the whole span since the previous delivered tick.
    if (!force && elapsed < kTickInterval) return;
    double throughput = 0;
    // A forced report can come at the same clock reading as the last tick; throughput then stays 0
    // instead of dividing by zero.
    if (elapsed > 0) {
        // The comparison keeps the unsigned subtraction from wrapping if the counter ever went
        // down. With 3,000,000 more bytes after 0.5 s, the throughput is 6,000,000 bytes per
        // second.
        const std::uint64_t delta = bytesProcessed >= lastEmitBytes_ ? bytesProcessed - lastEmitBytes_ : 0;
        throughput = static_cast<double>(delta) / elapsed;
    }
    onProgress_(ExtractorProgressTick {bytesProcessed, bytesTotal, throughput});
    // Uses the time read before the callback, so time spent inside the callback counts towards the
    // next interval.
    lastEmitTime_ = now;
    lastEmitBytes_ = bytesProcessed;
}

std::uint64_t estimatedTotalBytes(const std::vector<TimelineEssence>& essences)
{
    std::uint64_t sum = 0;
    for (const auto& essence : essences) {
        // Lengths below 1 must go before the cast to unsigned further down, which would turn a
        // negative length into a huge one.
        if (!essence.lengthSamplesPerChannel || *essence.lengthSamplesPerChannel < 1) continue;
        if (!essence.channelCount || *essence.channelCount == 0) continue;
        if (!essence.sampleSizeBits || *essence.sampleSizeBits == 0) continue;
        // Bits are rounded up to whole bytes per sample: 2 channels of 20 bits give 2 * ((20 + 7)
        // / 8) = 2 * 3 = 6 bytes.
        const std::uint64_t blockAlign =
            std::uint64_t {*essence.channelCount} * ((std::uint64_t {*essence.sampleSizeBits} + 7) / 8);
        std::uint64_t bytes = 0;
        // The builtin returns true when the product does not fit in 64 bits, and that essence is
        // then left out of the sum.
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(*essence.lengthSamplesPerChannel), blockAlign, &bytes))
            continue;
        sum += bytes; // wraps on purpose: the estimate is modular
    }
    return sum;
}

std::map<std::int64_t, std::vector<std::pair<std::int64_t, TimelineDescriptorRejection>>> groupRejectionsByEssence(
    const std::vector<std::pair<std::int64_t, TimelineDescriptorRejection>>& pairs)
{
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, TimelineDescriptorRejection>>> groups;
    for (const auto& pair : pairs) groups[pair.first].push_back(pair);
    return groups;
}

EssenceCacheExtractionResult extractAll(const TimelineDocument& document, EssenceCache& cache,
    StagingProgress& progress, ProgressCallback onProgress,
    const std::optional<keelson::AAFDocumentToken>& documentToken,
    const std::vector<TimelineDescriptorRejection>& descriptorRejections, EmbeddedEssenceSource* embeddedSource,
    std::stop_token stop)
{
    // Declared before anything that can throw, so its destructor also runs when activation fails.
    const StageLine stageLine{steadySeconds()};
    try {
        cache.activate();
    } catch (const std::exception& error) {
        // Whatever standard exception activation throws is turned into the one error type callers
        // handle; no essence has been touched yet.
        throw EssenceCacheExtractionError::directoryCreationFailed(localizedDescription(error));
    }
    const double t1 = steadySeconds();

    // Rejections without an essence index are dropped here and reach no writer. The rest are
    // grouped, then stripped of the index, which becomes the map key.
    std::vector<std::pair<std::int64_t, TimelineDescriptorRejection>> pairs;
    for (const auto& rejection : descriptorRejections)
        if (rejection.essenceIndex) pairs.emplace_back(*rejection.essenceIndex, rejection);
    std::map<std::int64_t, std::vector<TimelineDescriptorRejection>> rejectionsByEssence;
    for (const auto& [index, group] : groupRejectionsByEssence(pairs))
        for (const auto& pair : group) rejectionsByEssence[index].push_back(pair.second);

    const auto& essences = document.essences;
    // This progress counts essences, while the tracker below counts bytes.
    progress.setTotalUnitCount(static_cast<std::int64_t>(essences.size()));
    progress.setCompletedUnitCount(0);

    std::optional<ExternalMediaFolderIndex> folderIndex;
    // The comparison also holds for an unset isEmbedded, not only for false.
    const bool mayNeedExternal = std::any_of(essences.begin(), essences.end(),
        [](const TimelineEssence& e) { return e.isEmbedded != std::optional<bool>(true); });
    // The index is built once and shared by all essences. Without a document URL it stays empty,
    // and stageOne gets a null pointer.
    if (mayNeedExternal && document.fileURL) folderIndex = indexFilesByName(*document.fileURL, kFolderIndexDepthLimit);

    ProgressTracker tracker(estimatedTotalBytes(essences), std::move(onProgress));
    const Cancellation cancellation {progress, stop};
    // A named empty vector lets the loop bind a reference in both cases instead of copying a
    // group.
    const std::vector<TimelineDescriptorRejection> noRejections;
    std::uint64_t totalBytesWritten = 0;

    for (std::size_t i = 0; i < essences.size(); ++i) {
        // Checked before each essence; what earlier rounds recorded stays in the cache when this
        // throws.
        if (cancellation.isCancelled()) throw EssenceCacheExtractionError::cancelled();
        const TimelineEssence& essence = essences[i];
        const auto found = rejectionsByEssence.find(essence.index);
        const auto& rejections = found == rejectionsByEssence.end() ? noRejections : found->second;

        const WriteOutcome outcome = stageOne(essence, document, folderIndex ? &*folderIndex : nullptr, cache,
            cancellation, tracker, documentToken, embeddedSource, rejections);

        if (const EssenceCacheSkipReason* reason = outcome.skipReason()) {
            cache.withRecords([&](EssenceCache::Records& records) { records.skipReasons[essence.index] = *reason; });
        } else if (const CachedEssence* cached = outcome.cached()) {
            // Probed before entering withRecords, which keeps file system access out of the
            // callback.
            const FileIdentity::Probe probe = FileIdentity::probePath(cached->cacheURL);
            cache.withRecords([&](EssenceCache::Records& records) {
                records.entries[essence.index] = *cached;
                // The entry and its identity change in the same callback. If the staged file
                // cannot be confirmed as a regular file, any older identity is erased so that it
                // is not paired with the new entry.
                if (probe.isPresent() && probe.identity.kind == FileIdentity::Kind::file)
                    records.entryIdentities[essence.index] = probe.identity;
                else
                    records.entryIdentities.erase(essence.index);
            });
            totalBytesWritten += cached->byteCount;
        }
        // Skipped essences count as completed too, so an uncancelled run ends at the total.
        progress.setCompletedUnitCount(static_cast<std::int64_t>(i + 1));
    }
    // Catches a cancellation that arrived during the last essence, after the loop's final check.
    if (cancellation.isCancelled()) throw EssenceCacheExtractionError::cancelled();
    // Forced, so the final byte count is delivered even within 0.1 s of the previous tick.
    tracker.report(true);

    const double t2 = steadySeconds();
    EssenceCacheExtractionResult result;
    result.essenceCount = static_cast<std::int64_t>(essences.size());
    // Counts records and not loop rounds: essences that share an index also share a record, so the
    // two counts need not add up to essenceCount.
    result.cachedEssenceCount = cache.withRecords(
        [](const EssenceCache::Records& records) { return static_cast<std::int64_t>(records.entries.size()); });
    result.skippedEssenceCount = cache.withRecords(
        [](const EssenceCache::Records& records) { return static_cast<std::int64_t>(records.skipReasons.size()); });
    result.totalBytesWritten = totalBytesWritten;
    result.elapsedSeconds = t2 - t1;
    return result;
}

} // namespace turnvale::EssenceCacheExtractor
