#pragma once

#include "KeelsonWrite/DirectoryVisitGuard.h"
#include "KeelsonWrite/SubsetPlan.h"

#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DirEntry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace keelsonwrite {

class CFBWriteDirEntry;
class CFBWriteFile;
class SubsetSource;

using CancellationProbe = std::function<bool()>;
using ByteProgress = std::function<void(std::uint64_t bytesWritten, std::uint64_t plannedTotal)>;
using SkipSet = std::set<std::string>;
using ReplacementMap = std::map<std::string, std::vector<std::uint8_t>>;
using FillerMap = std::map<std::string, FillerSubstitution>;
using StorageClassMap = std::map<std::string, std::array<std::uint8_t, 16>>;

// total + amount, or SourceStructureFailure.limitExceeded("byte total overflow adding
// <amount> to <total> at <place>").
std::uint64_t addByteTotal(std::uint64_t total, std::uint64_t amount, const std::string& place);

// Throws CFBWriteError.cancelled when the probe is present and answers true.
void throwIfCancelled(const CancellationProbe& isCancelled);

// The plan's path-keyed skips, fillers and replacements found by directory ID
// in the source, once per export, so that the walks test an entry without
// making its path. An entry matches a rule only at the very path the rule
// names (a damaged directory can reach one entry by two paths).
class KeptTreeRules {
public:
    // The maps must outlive the rules.
    KeptTreeRules(const keelson::CompoundFile& source, const SkipSet& skip, const FillerMap& fillers,
        const ReplacementMap& replacements, const StorageClassMap& storageClasses);

    bool skipped(std::uint32_t dirID, std::string_view path) const
    {
        return named(dirID) && find(skip_, dirID, path) != nullptr;
    }
    const FillerSubstitution* filler(std::uint32_t dirID, std::string_view path) const
    {
        return named(dirID) ? find(fillers_, dirID, path) : nullptr;
    }
    const std::vector<std::uint8_t>* replacement(std::uint32_t dirID, std::string_view path) const
    {
        return named(dirID) ? find(replacements_, dirID, path) : nullptr;
    }
    // The class a kept storage is written with instead of its own, or null.
    const std::array<std::uint8_t, 16>* storageClass(std::uint32_t dirID, std::string_view path) const
    {
        return named(dirID) ? find(storageClasses_, dirID, path) : nullptr;
    }

private:
    // Whether any rule names the entry: most entries are named by none.
    bool named(std::uint32_t dirID) const { return dirID < named_.size() && named_[dirID]; }
    void name(std::uint32_t dirID);
    std::vector<bool> named_;
    template <class Value>
    using ByID = std::unordered_multimap<std::uint32_t, std::pair<const std::string*, const Value*>>;
    template <class Value>
    static const Value* find(const ByID<Value>& rules, std::uint32_t dirID, std::string_view path)
    {
        const auto [first, last] = rules.equal_range(dirID);
        for (auto at = first; at != last; ++at)
            if (*at->second.first == path)
                return at->second.second;
        return nullptr;
    }

    ByID<std::string> skip_; // the value is the path itself
    ByID<FillerSubstitution> fillers_;
    ByID<std::vector<std::uint8_t>> replacements_;
    ByID<std::array<std::uint8_t, 16>> storageClasses_;
};

// Bytes the copy pass will write below `storage`, whose path is `path` ("" for the
// root; restored on return). Reads no stream data. Throws SourceStructureFailure.
std::uint64_t measureKeptTree(const keelson::DirEntry& storage, std::string& path, int depth,
    DirectoryVisitGuard& guard, SubsetSource& source, const KeptTreeRules& rules);

// The running totals the copy pass updates in place.
struct CopyTotals {
    std::uint64_t streamBytesCopied = 0;
    std::uint64_t essenceStreamBytes = 0;
};

// What the copy pass carries through its walk.
struct KeptTreeCopy {
    SubsetSource& source;
    const KeptTreeRules& rules;
    const CancellationProbe& isCancelled;
    DirectoryVisitGuard& guard;
    CFBWriteFile& output;
    CopyTotals& totals;
    const ByteProgress& progress;
    std::uint64_t plannedTotal;
    const std::optional<std::string>& essencePrefix;
    std::size_t chunkSize;
};

// Re-creates every kept entry below `storage` in the output, under `into` (its
// counterpart there), children in ascending name order, a storage before its
// children; streams pass through in pieces of at most `chunkSize` bytes. `path`
// is the path of `storage` ("" for the root), restored on return.
void copyKeptTree(
    const keelson::DirEntry& storage, CFBWriteDirEntry& into, std::string& path, int depth, const KeptTreeCopy& copy);

// The 64-bit FILETIME at `offset` (100 creation, 108 modification) of an entry's
// record; 0 for an entry without one.
std::uint64_t entryFileTime(const keelson::DirEntry& entry, std::size_t offset);
// Stores creation and modification FILETIMEs at bytes 100 and 108 of an output entry.
void putEntryFileTimes(CFBWriteDirEntry& entry, std::uint64_t created, std::uint64_t modified);

} // namespace keelsonwrite
