#pragma once

#include "KeelsonWrite/DirectoryVisitGuard.h"
#include "KeelsonWrite/SubsetPlan.h"

#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DirEntry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace keelsonwrite {

class CFBWriteDirEntry;
class CFBWriteFile;

using CancellationProbe = std::function<bool()>;
using ByteProgress = std::function<void(std::uint64_t bytesWritten, std::uint64_t plannedTotal)>;
using SkipSet = std::set<std::string>;
using ReplacementMap = std::map<std::string, std::vector<std::uint8_t>>;
using FillerMap = std::map<std::string, FillerSubstitution>;

// total + amount, or SourceStructureFailure.limitExceeded("byte total overflow adding
// <amount> to <total> at <place>").
std::uint64_t addByteTotal(std::uint64_t total, std::uint64_t amount, const std::string& place);

// Throws CFBWriteError.cancelled when the probe is present and answers true.
void throwIfCancelled(const CancellationProbe& isCancelled);

// Bytes the copy pass will write below `storage` (its path "" for the root). Reads
// no stream data. Throws SourceStructureFailure.
std::uint64_t measureKeptTree(const keelson::DirEntry& storage, const std::string& path, int depth,
    DirectoryVisitGuard& guard, const keelson::CompoundFile& source, const SkipSet& skip, const FillerMap& fillers,
    const ReplacementMap& replacements);

// The running totals the copy pass updates in place.
struct CopyTotals {
    std::uint64_t streamBytesCopied = 0;
    std::uint64_t essenceStreamBytes = 0;
};

// Re-creates every kept entry below `storage` in `output` (whose counterpart of
// `storage` already exists), children in ascending name order, a storage before its
// children; streams pass through in pieces of at most `chunkSize` bytes.
void copyKeptTree(const keelson::DirEntry& storage, const std::string& path, int depth,
    const keelson::CompoundFile& source, const SkipSet& skip, const CancellationProbe& isCancelled,
    DirectoryVisitGuard& guard, const FillerMap& fillers, CFBWriteFile& output, CopyTotals& totals,
    const ByteProgress& progress, const std::uint64_t& plannedTotal, const ReplacementMap& replacements,
    const std::optional<std::string>& essencePrefix, std::size_t chunkSize);

// The 64-bit FILETIME at `offset` (100 creation, 108 modification) of an entry's
// record; 0 for an entry without one.
std::uint64_t entryFileTime(const keelson::DirEntry& entry, std::size_t offset);
// Stores creation and modification FILETIMEs at bytes 100 and 108 of an output entry.
void putEntryFileTimes(CFBWriteDirEntry& entry, std::uint64_t created, std::uint64_t modified);

} // namespace keelsonwrite
