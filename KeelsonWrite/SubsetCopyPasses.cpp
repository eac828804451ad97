#include "KeelsonWrite/SubsetCopyPasses.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBSectorValues.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/CFBStream.h"

#include <fmt/format.h>

#include <algorithm>

namespace keelsonwrite {

namespace {

void report(const ByteProgress& progress, std::uint64_t written, std::uint64_t total)
{
    if (progress)
        progress(written, total);
}

} // namespace

std::uint64_t addByteTotal(std::uint64_t total, std::uint64_t amount, const std::string& place)
{
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(total, amount, &sum))
        throw SourceStructureFailure::limitExceeded(
            fmt::format("byte total overflow adding {} to {} at {}", amount, total, place));
    return sum;
}

void throwIfCancelled(const CancellationProbe& isCancelled)
{
    if (isCancelled && isCancelled())
        throw CFBWriteError::cancelled();
}

void putEntryFileTimes(CFBWriteDirEntry& entry, std::uint64_t created, std::uint64_t modified)
{
    auto image = entry.data();
    for (std::size_t i = 0; i < 8; ++i) {
        image[100 + i] = static_cast<std::uint8_t>(created >> (8 * i));
        image[108 + i] = static_cast<std::uint8_t>(modified >> (8 * i));
    }
}

std::uint64_t entryFileTime(const keelson::DirEntry& entry, std::size_t offset)
{
    if (entry.byteOffset() < 0)
        return 0;
    const auto file = entry.data();
    const auto at = static_cast<std::size_t>(entry.byteOffset()) + offset;
    if (at + 8 > file.size())
        return 0;
    return keelson::readUInt64LE(file, at);
}

std::uint64_t measureKeptTree(const keelson::DirEntry& storage, const std::string& path, int depth,
    DirectoryVisitGuard& guard, const keelson::CompoundFile& source, const SkipSet& skip, const FillerMap& fillers,
    const ReplacementMap& replacements)
{
    std::uint64_t total = 0;
    for (const auto& [name, child] : source.children(storage)) {
        const std::string childPath = path + "/" + checkedEntryName(child);
        if (skip.contains(childPath))
            continue;
        checkDirectoryVisit(child.dirID(), depth + 1, guard);
        std::uint64_t contribution = 0;
        if (child.isStorage()) {
            if (const auto filler = fillers.find(childPath); filler != fillers.end())
                contribution = filler->second.propertiesStream.size();
            else
                contribution = measureKeptTree(child, childPath, depth + 1, guard, source, skip, fillers, replacements);
        } else if (const auto replacement = replacements.find(childPath); replacement != replacements.end()) {
            contribution = replacement->second.size();
        } else {
            contribution = keelson::CFBStream(source, child).size();
        }
        total = addByteTotal(total, contribution, childPath);
    }
    return total;
}

void copyKeptTree(const keelson::DirEntry& storage, const std::string& path, int depth,
    const keelson::CompoundFile& source, const SkipSet& skip, const CancellationProbe& isCancelled,
    DirectoryVisitGuard& guard, const FillerMap& fillers, CFBWriteFile& output, CopyTotals& totals,
    const ByteProgress& progress, const std::uint64_t& plannedTotal, const ReplacementMap& replacements,
    const std::optional<std::string>& essencePrefix, std::size_t chunkSize)
{
    // Plain code-unit order of the names (the children table's own order).
    std::vector<std::pair<std::string, keelson::DirEntry>> children;
    for (const auto& [name, child] : source.children(storage))
        children.emplace_back(checkedEntryName(child), child);
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [name, child] : children) {
        const std::string childPath = path + "/" + name;
        if (skip.contains(childPath))
            continue;
        throwIfCancelled(isCancelled);
        checkDirectoryVisit(child.dirID(), depth + 1, guard);

        if (child.isStorage()) {
            if (const auto filler = fillers.find(childPath); filler != fillers.end()) {
                auto& entry = output.addEntry(childPath, CFBWriteDirEntry::ObjectType::storage,
                    std::span<const std::uint8_t, 16>(filler->second.classID));
                putEntryFileTimes(entry, filler->second.createTime, filler->second.modifyTime);
                auto stream = output.openStream(childPath + "/properties");
                stream.write(filler->second.propertiesStream);
                totals.streamBytesCopied
                    = addByteTotal(totals.streamBytesCopied, filler->second.propertiesStream.size(), childPath);
                report(progress, totals.streamBytesCopied, plannedTotal);
                continue;
            }
            const auto clsid = child.clsid();
            auto& entry = output.addEntry(
                childPath, CFBWriteDirEntry::ObjectType::storage, std::span<const std::uint8_t, 16>(clsid));
            putEntryFileTimes(entry, entryFileTime(child, 100), entryFileTime(child, 108));
            copyKeptTree(child, childPath, depth + 1, source, skip, isCancelled, guard, fillers, output, totals,
                progress, plannedTotal, replacements, essencePrefix, chunkSize);
            continue;
        }

        auto stream = output.openStream(childPath);
        const auto clsid = child.clsid();
        if (std::any_of(clsid.begin(), clsid.end(), [](std::uint8_t b) { return b != 0; }))
            stream.entry().setCLSID(std::span<const std::uint8_t, 16>(clsid));
        putEntryFileTimes(stream.entry(), entryFileTime(child, 100), entryFileTime(child, 108));

        if (const auto replacement = replacements.find(childPath); replacement != replacements.end()) {
            stream.write(replacement->second);
            totals.streamBytesCopied = addByteTotal(totals.streamBytesCopied, replacement->second.size(), childPath);
            report(progress, totals.streamBytesCopied, plannedTotal);
            continue;
        }

        keelson::CFBStream reader(source, child);
        const std::uint64_t size = reader.size();
        if (output.majorVersion() == 3 && size > version3StreamLimit)
            throw CFBWriteError::limitExceeded(
                fmt::format("stream size {} exceeds the 2 GiB limit of version 3 files", size));
        const bool isEssence = essencePrefix && childPath.starts_with(*essencePrefix);
        std::uint64_t remaining = size;
        const auto account = [&](std::size_t count) {
            remaining -= count;
            totals.streamBytesCopied = addByteTotal(totals.streamBytesCopied, count, childPath);
            if (isEssence)
                totals.essenceStreamBytes = addByteTotal(totals.essenceStreamBytes, count, childPath);
            report(progress, totals.streamBytesCopied, plannedTotal);
        };
        // Regular-sector streams are read a run of consecutive sectors at a time
        // and written as they are; the reader takes over where a run would leave
        // the file. The runs are read from the file into one buffer, as a copy
        // does: writing straight from the mapping made the kernel fault in and
        // walk every 4 KiB page of it, which cost twice the copy.
        if (!reader.isMiniStream()) {
            const auto file = source.data();
            std::vector<std::uint8_t> buffer;
            const auto sectorBytes = static_cast<std::uint64_t>(source.sectorSize());
            const auto& chain = reader.chain();
            std::size_t index = 0;
            while (remaining > 0 && index < chain.size()) {
                std::size_t run = 1;
                while (index + run < chain.size() && chain[index + run] == chain[index] + run
                    && (run + 1) * sectorBytes <= chunkSize)
                    ++run;
                const std::uint64_t offset = (std::uint64_t{chain[index]} + 1) * sectorBytes;
                const std::uint64_t length = std::min<std::uint64_t>(run * sectorBytes, remaining);
                if (offset > file.size() || length > file.size() - offset)
                    break;
                throwIfCancelled(isCancelled);
                if (buffer.size() < length)
                    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize)));
                const std::size_t got =
                    source.buffer()->readAt(offset, buffer.data(), static_cast<std::size_t>(length));
                if (got < length)
                    break;
                stream.write(std::span<const std::uint8_t>(buffer.data(), got));
                index += run;
                account(static_cast<std::size_t>(length));
            }
            reader.seek(size - remaining);
        }
        while (remaining > 0) {
            throwIfCancelled(isCancelled);
            const auto piece = reader.read(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize)));
            if (piece.empty())
                break;
            stream.write(piece);
            account(piece.size());
        }
        // Version 3 readers ignore the size field's upper half.
        const std::uint64_t declared
            = source.sectorSize() == 512 ? (child.byteSize() & 0xFFFFFFFFu) : child.byteSize();
        const std::uint64_t yielded = size - remaining;
        if (yielded < declared)
            throw SourceStructureFailure::malformed(fmt::format(
                "source stream {} yielded {} of its {} bytes: {} bytes missing", childPath, yielded, declared,
                declared - yielded));
    }
}

} // namespace keelsonwrite
