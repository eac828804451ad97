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

} // namespace

namespace {

// The core; `created` turns true once the output file exists, so that a failure
// removes only a file this run made.
SubsetExportSummary writeSubsetFileNoting(const SubsetRequest& request, std::size_t chunkSize,
    const CancellationProbe& isCancelled, const ByteProgress& progress, bool& created)
{
    if (chunkSize == 0)
        throw CFBWriteError::invalidArgument("chunk size must be positive");

    // The source, read through its compound file.
    std::unique_ptr<SubsetSource> sourceHolder;
    try {
        sourceHolder = std::make_unique<SubsetSource>(request.sourceURL);
    } catch (const keelson::CFBError& error) {
        throw SubsetSourceError::unreadable(error.description());
    }
    SubsetSource& source = *sourceHolder;

    // What is kept and dropped, and what media gets embedded.
    auto planHolder = std::make_unique<const SubsetPlan>(buildSubsetPlan(source, request.compositionMobIDHex,
        request.keepSlotIDs, request.droppedClips, request.slotOrder, request.clipAddressed));
    const SubsetPlan& plan = *planHolder;
    std::optional<EmbedPlan> embed;
    if (request.embeddedMedia)
        embed = buildEmbedPlan(source, plan, *request.embeddedMedia, request.requiredEmbedMobIDHexes);

    // The output, with the source's sector size and header fields.
    auto output = CFBWriteFile::create(request.destinationURL, source.cf.sectorSize());
    created = true;
    const auto head = source.cf.data();
    output->transactionSignature = keelson::readUInt32LE(head, 52);
    std::copy_n(head.begin() + 8, 16, output->headerCLSID.begin());

    // Entries left out, and streams whose bytes are replaced.
    SkipSet skip;
    ReplacementMap replacements;
    const std::string contentPath = "/" + plan.headerName + "/" + plan.contentName;
    cutSet(contentPath, plan.mobsBase, plan.mobsIndex, plan.keptMobLocalKeys, skip, replacements);
    if (plan.essenceBase && plan.essenceIndex)
        cutSet(contentPath, *plan.essenceBase, *plan.essenceIndex, plan.keptEssenceLocalKeys, skip, replacements);
    if (embed) {
        skip.insert(embed->skipPaths.begin(), embed->skipPaths.end());
        for (const auto& [path, bytes] : embed->streamReplacements)
            replacements[path] = bytes;
    }

    trimSlotVector(source, plan, skip, replacements);

    // Property streams of the kept slots, rewritten by the plan.
    for (const auto& [path, bytes] : plan.slotPropertyStreams)
        replacements[path] = bytes;

    // A new member of the identification list.
    const std::string identIndexPath = "/" + plan.headerName + "/" + plan.identListBase + " index";
    const auto root = sourceRootEntry(source);
    const auto headerStorage = childNamed(source, root, plan.headerName);
    const auto identIndex = headerStorage ? childNamed(source, *headerStorage, plan.identListBase + " index") : std::nullopt;
    if (!identIndex)
        throw CFBWriteError::notFound(identIndexPath);
    auto identVector = StrongRefSetIndex::parseVector(readWholeStream(*identIndex, source));
    const std::uint32_t identKey = identVector.allocateLocalKey();
    replacements[identIndexPath]
        = StrongRefSetIndex::serializeVector(identVector.nextFreeKey, identVector.lastFreeKey, identVector.localKeys);
    const std::string identPath = "/" + plan.headerName + "/" + memberStorageName(plan.identListBase, identKey);

    // This export's Identification.
    const auto identificationBytes = makeIdentificationProperties(request.identification, request.timestamp,
        request.platform, request.generationAUIDBytesLE)
                                         .serialize();

    // Streams under the essence set count as essence bytes.
    std::optional<std::string> essencePrefix;
    if (plan.essenceBase)
        essencePrefix = contentPath + "/" + *plan.essenceBase + "{";

    // Sizing: the bytes the kept tree and the additions will write.
    auto rulesHolder = std::make_unique<const KeptTreeRules>(source.cf, skip, plan.fillerSubstitutions, replacements);
    const KeptTreeRules& rules = *rulesHolder;
    std::string walkPath;
    DirectoryVisitGuard sizingGuard{{}, "byte planning"};
    checkDirectoryVisit(root.dirID(), 0, sizingGuard);
    const std::uint64_t treeBytes = measureKeptTree(root, walkPath, 0, sizingGuard, source, rules);
    std::uint64_t plannedTotal = addByteTotal(treeBytes, identificationBytes.size(), "appended Identification");
    if (embed)
        plannedTotal = addByteTotal(plannedTotal, embed->totalInjectedBytes, "embedded media total");
    // A version 3 file must stay below 2 GiB as a whole, not only stream by
    // stream: refuse before anything is copied rather than after gigabytes.
    if (output->majorVersion() == 3 && plannedTotal > version3StreamLimit)
        throw CFBWriteError::limitExceeded(
            fmt::format("the streams would hold {} bytes, past the 2 GiB limit of version 3 files", plannedTotal));

    report(progress, 0, plannedTotal);

    // The root entry keeps the source's class and times.
    const auto rootCLSID = root.clsid();
    output->root().setCLSID(std::span<const std::uint8_t, 16>(rootCLSID));
    putEntryFileTimes(output->root(), entryFileTime(root, 100), entryFileTime(root, 108));

    // Copy of the kept tree.
    CopyTotals totals;
    DirectoryVisitGuard copyGuard{{}, "subset copy"};
    checkDirectoryVisit(root.dirID(), 0, copyGuard);
    copyKeptTree(root, output->root(), walkPath, 0,
        KeptTreeCopy{
            source, rules, isCancelled, copyGuard, *output, totals, progress, plannedTotal, essencePrefix, chunkSize});

    // The appended Identification.
    output->addEntry(identPath, CFBWriteDirEntry::ObjectType::storage,
        std::span<const std::uint8_t, 16>(identificationClassID));
    output->openStream(identPath + "/properties").write(identificationBytes);
    totals.streamBytesCopied = addByteTotal(totals.streamBytesCopied, identificationBytes.size(), "appended Identification");
    report(progress, totals.streamBytesCopied, plannedTotal);

    // Media embedded from the supplied files.
    std::uint64_t embeddedBytes = 0;
    if (embed) {
        if (embed->createEssenceIndex) {
            output->openStream(embed->createEssenceIndex->path).write(embed->createEssenceIndex->bytes);
            totals.streamBytesCopied = addByteTotal(
                totals.streamBytesCopied, embed->createEssenceIndex->bytes.size(), "created EssenceData index");
            report(progress, totals.streamBytesCopied, plannedTotal);
        }
        std::vector<std::uint8_t> buffer;
        for (const auto& injection : embed->injections) {
            throwIfCancelled(isCancelled);
            const std::string storagePath = contentPath + "/" + injection.storageName;
            output->addEntry(storagePath, CFBWriteDirEntry::ObjectType::storage,
                std::span<const std::uint8_t, 16>(essenceDataClassID));
            output->openStream(storagePath + "/properties").write(injection.propertiesStream);
            totals.streamBytesCopied = addByteTotal(totals.streamBytesCopied, injection.propertiesStream.size(),
                "EssenceData properties " + injection.mobIDHex);

            MediaFile media(injection.wavURL);
            if (!media.isOpen())
                throw CFBWriteError::notFound("supplied media " + injection.wavURL.string());
            media.seek(injection.streamOffset, injection.wavURL);
            auto stream = output->openStream(storagePath + "/" + injection.dataStreamName);
            std::uint64_t remaining = injection.streamByteCount;
            const std::string place = "embedded media " + injection.mobIDHex;
            while (remaining > 0) {
                if (isCancelled && isCancelled())
                    throw CFBWriteError::cancelled();
                buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize)));
                const std::size_t got = media.read(buffer.data(), buffer.size(), injection.wavURL);
                if (got == 0)
                    throw CFBWriteError::invalidArgument(fmt::format(
                        "supplied media {} truncated: {} bytes short", injection.wavURL.string(), remaining));
                stream.write(std::span<const std::uint8_t>(buffer.data(), got));
                remaining -= got;
                totals.streamBytesCopied = addByteTotal(totals.streamBytesCopied, got, place);
                embeddedBytes = addByteTotal(embeddedBytes, got, place);
                totals.essenceStreamBytes = addByteTotal(totals.essenceStreamBytes, got, place);
                report(progress, totals.streamBytesCopied, plannedTotal);
            }
        }
    }

    // The summary of what was written, and the closing.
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

    // The plan, its rules and the source (tens of thousands of small blocks
    // and a mapping) are let go while the device writes the file.
    output->close([&]() noexcept {
        rulesHolder.reset();
        skip.clear();
        replacements.clear();
        embed.reset();
        planHolder.reset();
        sourceHolder.reset();
    });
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
