#include "KeelsonWrite/SubsetWriter.h"

#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "KeelsonWrite/EmbedPlan.h"
#include "KeelsonWrite/IdentificationProperties.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/StrongRefSetIndex.h"
#include "KeelsonWrite/SubsetPlan.h"
#include "KeelsonWrite/SubsetPlanFailure.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/model/BareSampleCoding.h"
#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBError.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace keelsonwrite {

namespace {

void report(const ByteProgress& progress, std::uint64_t written, std::uint64_t total)
{
    if (progress)
        progress(written, total);
}

// Reads the supplied media through a plain descriptor, closed on every path.
class MediaFile {
public:
    explicit MediaFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~MediaFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void seek(std::uint64_t offset, const std::filesystem::path& path)
    {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
            throw std::filesystem::filesystem_error("seek", path, std::error_code(errno, std::generic_category()));
    }
    std::size_t read(std::uint8_t* into, std::size_t count, const std::filesystem::path& path)
    {
        for (;;) {
            const ssize_t got = ::read(fd_, into, count);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                throw std::filesystem::filesystem_error("read", path, std::error_code(errno, std::generic_category()));
        }
    }

private:
    int fd_;
};

// Cuts a set down to the kept members: its index is rewritten and the dropped
// members' storages are skipped.
void cutSet(const std::string& contentPath, const std::string& base, const StrongRefSetIndex& index,
    const std::set<std::uint32_t>& kept, SkipSet& skip, ReplacementMap& replacements)
{
    std::vector<StrongRefSetIndex::Entry> keptEntries;
    std::vector<std::uint32_t> dropped;
    for (const auto& entry : index.entries) {
        if (kept.contains(entry.localKey))
            keptEntries.push_back(entry);
        else
            dropped.push_back(entry.localKey);
    }
    replacements[contentPath + "/" + base + " index"]
        = StrongRefSetIndex::serializeSet(index.nextFreeKey, index.lastFreeKey, index.keyPID, index.keySize, keptEntries);
    for (const auto key : dropped)
        skip.insert(contentPath + "/" + memberStorageName(base, key));
}

std::optional<keelson::DirEntry> entryAt(SubsetSource& source, const std::string& path)
{
    auto current = sourceRootEntry(source);
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start) {
            auto next = childNamed(source, current, path.substr(start, end - start));
            if (!next)
                return std::nullopt;
            current = *next;
        }
        start = end + 1;
    }
    return current;
}

// Leaves out of the composition's slot vector the slots not kept (their
// storages are skipped) and lays the rest out in the requested order.
void trimSlotVector(SubsetSource& source, const SubsetPlan& plan, SkipSet& skip, ReplacementMap& replacements)
{
    if (!plan.keptSlotLocalKeys || !plan.slotsBase)
        return;
    const std::string indexPath = plan.compositionPath() + "/" + *plan.slotsBase + " index";
    const auto composition = entryAt(source, plan.compositionPath());
    const auto indexEntry = composition ? childNamed(source, *composition, *plan.slotsBase + " index") : std::nullopt;
    if (!indexEntry)
        throw CFBWriteError::notFound(indexPath);
    const auto vector = StrongRefSetIndex::parseVector(readWholeStream(*indexEntry, source));
    std::vector<std::uint32_t> keptKeys;
    for (const auto key : vector.localKeys) {
        if (plan.keptSlotLocalKeys->contains(key))
            keptKeys.push_back(key);
        else
            skip.insert(plan.compositionPath() + "/" + memberStorageName(*plan.slotsBase, key));
    }
    if (plan.slotVectorLocalKeys) {
        auto requested = *plan.slotVectorLocalKeys;
        auto sortedKept = keptKeys;
        std::sort(requested.begin(), requested.end());
        std::sort(sortedKept.begin(), sortedKept.end());
        if (requested != sortedKept)
            throw CFBWriteError::invalidArgument("slot order is not a permutation of the kept slots");
        keptKeys = *plan.slotVectorLocalKeys;
    }
    replacements[indexPath] = StrongRefSetIndex::serializeVector(vector.nextFreeKey, vector.lastFreeKey, keptKeys);
}

// The source, read through its compound file.
std::unique_ptr<SubsetSource> openSubsetSource(const std::filesystem::path& url)
{
    try {
        return std::make_unique<SubsetSource>(url);
    } catch (const keelson::CFBError& error) {
        throw SubsetSourceError::unreadable(error.description());
    }
}

// The output, with the source's sector size and header fields. `created` turns
// true as soon as the file exists.
std::shared_ptr<CFBWriteFile> createSubsetOutput(
    const std::filesystem::path& destination, const SubsetSource& source, bool& created)
{
    auto output = CFBWriteFile::create(destination, source.cf.sectorSize());
    created = true;
    const auto head = source.cf.data();
    output->transactionSignature = keelson::readUInt32LE(head, 52);
    std::copy_n(head.begin() + 8, 16, output->headerCLSID.begin());
    return output;
}

// Entries left out, streams whose bytes are replaced and storages written with
// another class: the cut sets, the embedding's changes, the trimmed slot vector
// and the kept slots' property streams rewritten by the plan.
void collectTreeEdits(SubsetSource& source, const SubsetPlan& plan, const std::optional<EmbedPlan>& embed,
    const std::string& contentPath, SkipSet& skip, ReplacementMap& replacements, StorageClassMap& storageClasses)
{
    cutSet(contentPath, plan.mobsBase, plan.mobsIndex, plan.keptMobLocalKeys, skip, replacements);
    if (plan.essenceBase && plan.essenceIndex)
        cutSet(contentPath, *plan.essenceBase, *plan.essenceIndex, plan.keptEssenceLocalKeys, skip, replacements);
    // Sound the source already holds is written at whole hertz over 1 too,
    // whether or not the export embeds anything more.
    for (auto& [path, bytes] : heldSoundRateRewrites(source, plan)) replacements[path] = std::move(bytes);
    if (embed) {
        skip.insert(embed->skipPaths.begin(), embed->skipPaths.end());
        for (const auto& [path, bytes] : embed->streamReplacements)
            replacements[path] = bytes;
        storageClasses = embed->storageClasses;
    }

    trimSlotVector(source, plan, skip, replacements);

    for (const auto& [path, bytes] : plan.slotPropertyStreams)
        replacements[path] = bytes;
}

// A new member of the identification list: its index is rewritten with the
// member's key. Answers the member's path.
std::string addIdentificationMember(
    SubsetSource& source, const keelson::DirEntry& root, const SubsetPlan& plan, ReplacementMap& replacements)
{
    const std::string identIndexPath = "/" + plan.headerName + "/" + plan.identListBase + " index";
    const auto headerStorage = childNamed(source, root, plan.headerName);
    const auto identIndex = headerStorage ? childNamed(source, *headerStorage, plan.identListBase + " index") : std::nullopt;
    if (!identIndex)
        throw CFBWriteError::notFound(identIndexPath);
    auto identVector = StrongRefSetIndex::parseVector(readWholeStream(*identIndex, source));
    const std::uint32_t identKey = identVector.allocateLocalKey();
    replacements[identIndexPath]
        = StrongRefSetIndex::serializeVector(identVector.nextFreeKey, identVector.lastFreeKey, identVector.localKeys);
    return "/" + plan.headerName + "/" + memberStorageName(plan.identListBase, identKey);
}

// Streams under the essence set count as essence bytes.
std::optional<std::string> essenceStreamPrefix(const SubsetPlan& plan, const std::string& contentPath)
{
    if (!plan.essenceBase)
        return std::nullopt;
    return contentPath + "/" + *plan.essenceBase + "{";
}

// Sizing: the bytes the kept tree and the additions will write. A version 3 file
// must stay below 2 GiB as a whole, not only stream by stream: refuse before
// anything is copied rather than after gigabytes.
std::uint64_t plannedByteTotal(SubsetSource& source, const keelson::DirEntry& root, const KeptTreeRules& rules,
    std::size_t identificationBytes, const std::optional<EmbedPlan>& embed, const CFBWriteFile& output)
{
    std::string walkPath;
    DirectoryVisitGuard sizingGuard{{}, "byte planning"};
    checkDirectoryVisit(root.dirID(), 0, sizingGuard);
    const std::uint64_t treeBytes = measureKeptTree(root, walkPath, 0, sizingGuard, source, rules);
    std::uint64_t plannedTotal = addByteTotal(treeBytes, identificationBytes, "appended Identification");
    if (embed)
        plannedTotal = addByteTotal(plannedTotal, embed->totalInjectedBytes, "embedded media total");
    if (output.majorVersion() == 3 && plannedTotal > version3StreamLimit)
        throw CFBWriteError::limitExceeded(
            fmt::format("the streams would hold {} bytes, past the 2 GiB limit of version 3 files", plannedTotal));
    return plannedTotal;
}

// The root entry keeps the source's class and times.
void keepRootClassAndTimes(const keelson::DirEntry& root, CFBWriteFile& output)
{
    const auto rootCLSID = root.clsid();
    output.root().setCLSID(std::span<const std::uint8_t, 16>(rootCLSID));
    putEntryFileTimes(output.root(), entryFileTime(root, 100), entryFileTime(root, 108));
}

// The appended Identification, written through the copy's output and totals.
void appendIdentification(
    const std::string& identPath, const std::vector<std::uint8_t>& identificationBytes, const KeptTreeCopy& writing)
{
    writing.output.addEntry(
        identPath, CFBWriteDirEntry::ObjectType::storage, std::span<const std::uint8_t, 16>(identificationClassID));
    writing.output.openStream(identPath + "/properties").write(identificationBytes);
    writing.totals.streamBytesCopied =
        addByteTotal(writing.totals.streamBytesCopied, identificationBytes.size(), "appended Identification");
    report(writing.progress, writing.totals.streamBytesCopied, writing.plannedTotal);
}

// Of the `held` bytes at stream position `position`, how many end on a whole
// floating-point sample of `injection` (all of them outside its samples), and
// each such sample that is not a number made silence.
std::size_t silenceNotANumber(
    const EssenceInjection& injection, std::uint8_t* bytes, std::size_t held, std::uint64_t position, bool last)
{
    const std::uint32_t size = injection.floatSampleBytes;
    if (size == 0)
        return held;
    const std::uint64_t from = std::max(position, injection.floatSamplesFrom);
    const std::uint64_t end = std::min(position + held, injection.floatSamplesEnd);
    if (from >= end)
        return held;
    std::uint64_t sample = injection.floatSamplesFrom
        + (from - injection.floatSamplesFrom + size - 1) / size * size; // the first to start here
    for (; sample + size <= end; sample += size)
        if (keelson::isNonFiniteFloatLE(bytes + (sample - position), size))
            std::memset(bytes + (sample - position), 0, size);
    // A sample cut by the end of what was read waits for the rest of it.
    if (!last && end == position + held && sample < end)
        return static_cast<std::size_t>(sample - position);
    return held;
}

// One supplied file's bytes as a new EssenceData member, read in pieces of at
// most the chunk size into `buffer`. Adds the media bytes to `embeddedBytes`.
void embedOneMedia(const EssenceInjection& injection, const std::string& contentPath, std::vector<std::uint8_t>& buffer,
    std::uint64_t& embeddedBytes, const KeptTreeCopy& writing)
{
    throwIfCancelled(writing.isCancelled);
    const std::string storagePath = contentPath + "/" + injection.storageName;
    writing.output.addEntry(
        storagePath, CFBWriteDirEntry::ObjectType::storage, std::span<const std::uint8_t, 16>(essenceDataClassID));
    writing.output.openStream(storagePath + "/properties").write(injection.propertiesStream);
    writing.totals.streamBytesCopied = addByteTotal(writing.totals.streamBytesCopied, injection.propertiesStream.size(),
        "EssenceData properties " + injection.mobIDHex);

    MediaFile media(injection.wavURL);
    if (!media.isOpen())
        throw CFBWriteError::notFound("supplied media " + injection.wavURL.string());
    media.seek(injection.streamOffset, injection.wavURL);
    auto stream = writing.output.openStream(storagePath + "/" + injection.dataStreamName);
    std::uint64_t remaining = injection.streamByteCount;
    std::uint64_t position = 0; // of the stream, written
    std::size_t carried = 0;    // read, not yet written: the start of a sample
    const std::string place = "embedded media " + injection.mobIDHex;
    while (remaining > 0) {
        throwIfCancelled(writing.isCancelled);
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, writing.chunkSize));
        buffer.resize(carried + wanted);
        const std::size_t got = media.read(buffer.data() + carried, wanted, injection.wavURL);
        if (got == 0)
            throw CFBWriteError::invalidArgument(
                fmt::format("supplied media {} truncated: {} bytes short", injection.wavURL.string(), remaining));
        remaining -= got;
        const std::size_t held = carried + got;
        const std::size_t ready = silenceNotANumber(injection, buffer.data(), held, position, remaining == 0);
        stream.write(std::span<const std::uint8_t>(buffer.data(), ready));
        position += ready;
        carried = held - ready;
        std::memmove(buffer.data(), buffer.data() + ready, carried);
        writing.totals.streamBytesCopied = addByteTotal(writing.totals.streamBytesCopied, got, place);
        embeddedBytes = addByteTotal(embeddedBytes, got, place);
        writing.totals.essenceStreamBytes = addByteTotal(writing.totals.essenceStreamBytes, got, place);
        report(writing.progress, writing.totals.streamBytesCopied, writing.plannedTotal);
    }
}

// Media embedded from the supplied files, after the EssenceData index the plan
// created, if any. Answers the media bytes written.
std::uint64_t embedSuppliedMedia(const EmbedPlan& embed, const std::string& contentPath, const KeptTreeCopy& writing)
{
    if (embed.createEssenceIndex) {
        writing.output.openStream(embed.createEssenceIndex->path).write(embed.createEssenceIndex->bytes);
        writing.totals.streamBytesCopied = addByteTotal(
            writing.totals.streamBytesCopied, embed.createEssenceIndex->bytes.size(), "created EssenceData index");
        report(writing.progress, writing.totals.streamBytesCopied, writing.plannedTotal);
    }
    std::uint64_t embeddedBytes = 0;
    std::vector<std::uint8_t> buffer;
    for (const auto& injection : embed.injections)
        embedOneMedia(injection, contentPath, buffer, embeddedBytes, writing);
    return embeddedBytes;
}

// The summary of what was written; the output's size is added once it is closed.
SubsetExportSummary summarizeSubset(const SubsetPlan& plan, const std::optional<EmbedPlan>& embed,
    const CopyTotals& totals, std::uint64_t embeddedBytes, std::vector<SourceLeftLinked> sourcesLeftLinked)
{
    SubsetExportSummary summary;
    summary.keptMobs = static_cast<std::int64_t>(plan.keptMobLocalKeys.size());
    summary.totalMobs = static_cast<std::int64_t>(plan.mobsIndex.entries.size());
    summary.keptEssence = static_cast<std::int64_t>(plan.keptEssenceLocalKeys.size());
    summary.totalEssence = plan.essenceIndex ? static_cast<std::int64_t>(plan.essenceIndex->entries.size()) : 0;
    summary.keptSlotIDs = plan.keptSlotIDs;
    summary.keptSlotOrder = plan.keptSlotOrder;
    summary.droppedSlotIDs = plan.droppedSlotIDs;
    summary.oddballSlotClasses = plan.oddballSlotClasses;
    summary.streamBytesCopied = totals.streamBytesCopied;
    summary.essenceStreamBytes = totals.essenceStreamBytes;
    summary.droppedClipCount = plan.droppedClipCount;
    summary.embeddedEssenceCount = embed ? static_cast<std::int64_t>(embed->injections.size()) : 0;
    summary.embeddedEssenceBytes = embeddedBytes;
    summary.linkedExternalSoundEssenceCount = embed ? embed->linkedExternalSoundCount : 0;
    summary.sourcesLeftLinked = std::move(sourcesLeftLinked);
    if (embed) {
        for (const EssenceInjection& injection : embed->injections)
            if (injection.describedFromMedia)
                summary.describedFromMedia.push_back(injection.mobIDHex);
    }
    return summary;
}

// What one run holds until the output is closed: the source, the plans and the
// rules (tens of thousands of small blocks and a mapping), let go together while
// the device writes the file. The rules refer to the skips and replacements.
struct SubsetWriteRun {
    std::unique_ptr<SubsetSource> source;
    std::unique_ptr<const SubsetPlan> plan;
    std::optional<EmbedPlan> embed;
    SkipSet skip;
    ReplacementMap replacements;
    StorageClassMap storageClasses;
    std::unique_ptr<const KeptTreeRules> rules;

    void release() noexcept
    {
        rules.reset();
        skip.clear();
        replacements.clear();
        storageClasses.clear();
        embed.reset();
        plan.reset();
        source.reset();
    }
};

// The core; `created` turns true once the output file exists, so that a failure
// removes only a file this run made.
SubsetExportSummary writeSubsetFileNoting(const SubsetRequest& request, std::size_t chunkSize,
    const CancellationProbe& isCancelled, const ByteProgress& progress, bool& created)
{
    if (chunkSize == 0)
        throw CFBWriteError::invalidArgument("chunk size must be positive");

    SubsetWriteRun run;
    run.source = openSubsetSource(request.sourceURL);
    SubsetSource& source = *run.source;

    // What is kept and dropped, and what media gets embedded.
    run.plan = std::make_unique<const SubsetPlan>(buildSubsetPlan(source, request.compositionMobIDHex,
        request.keepSlotIDs, request.droppedClips, request.slotOrder, request.clipAddressed));
    const SubsetPlan& plan = *run.plan;
    if (request.embeddedMedia)
        run.embed = buildEmbedPlan(source, plan, *request.embeddedMedia, request.requiredEmbedMobIDHexes);
    const std::optional<EmbedPlan>& embed = run.embed;
    std::vector<SourceLeftLinked> sourcesLeftLinked = findSourcesLeftLinked(source, plan, embed ? &*embed : nullptr);

    const auto output = createSubsetOutput(request.destinationURL, source, created);

    const std::string contentPath = "/" + plan.headerName + "/" + plan.contentName;
    collectTreeEdits(source, plan, embed, contentPath, run.skip, run.replacements, run.storageClasses);
    const auto root = sourceRootEntry(source);
    const std::string identPath = addIdentificationMember(source, root, plan, run.replacements);
    const auto identificationBytes = makeIdentificationProperties(
        request.identification, request.timestamp, request.platform, request.generationAUIDBytesLE)
                                         .serialize();
    const std::optional<std::string> essencePrefix = essenceStreamPrefix(plan, contentPath);

    run.rules = std::make_unique<const KeptTreeRules>(
        source.cf, run.skip, plan.fillerSubstitutions, run.replacements, run.storageClasses);
    const KeptTreeRules& rules = *run.rules;
    const std::uint64_t plannedTotal =
        plannedByteTotal(source, root, rules, identificationBytes.size(), embed, *output);
    report(progress, 0, plannedTotal);

    keepRootClassAndTimes(root, *output);
    CopyTotals totals;
    DirectoryVisitGuard copyGuard{{}, "subset copy"};
    checkDirectoryVisit(root.dirID(), 0, copyGuard);
    const KeptTreeCopy writing{
        source, rules, isCancelled, copyGuard, *output, totals, progress, plannedTotal, essencePrefix, chunkSize};
    std::string walkPath;
    copyKeptTree(root, output->root(), walkPath, 0, writing);
    appendIdentification(identPath, identificationBytes, writing);
    const std::uint64_t embeddedBytes = embed ? embedSuppliedMedia(*embed, contentPath, writing) : 0;

    SubsetExportSummary summary = summarizeSubset(plan, embed, totals, embeddedBytes, std::move(sourcesLeftLinked));
    output->close([&]() noexcept { run.release(); });
    struct stat info {};
    if (::stat(request.destinationURL.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        summary.outputFileBytes = static_cast<std::uint64_t>(info.st_size);
    return summary;
}

} // namespace

SubsetExportSummary writeSubsetFile(const SubsetRequest& request, std::size_t chunkSize,
    const CancellationProbe& isCancelled, const ByteProgress& progress)
{
    bool created = false;
    return writeSubsetFileNoting(request, chunkSize, isCancelled, progress, created);
}

SubsetExportSummary runSubsetExport(const SubsetRequest& request, std::size_t chunkSize,
    const CancellationProbe& isCancelled, const ByteProgress& progress)
{
    // Only a file this run created is removed: a failure before the output exists
    // (or its exclusive creation failing) leaves whatever is at the path alone.
    bool created = false;
    try {
        return writeSubsetFileNoting(request, chunkSize, isCancelled, progress, created);
    } catch (...) {
        if (created) {
            std::error_code ignored;
            std::filesystem::remove(request.destinationURL, ignored);
        }
        throw;
    }
}

} // namespace keelsonwrite
