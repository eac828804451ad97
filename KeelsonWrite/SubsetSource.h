#pragma once

#include "KeelsonWrite/CFBTableAllocator.h"
#include "KeelsonWrite/PropertyStreamView.h"
#include "KeelsonWrite/RawPropertyStream.h"

#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DirEntry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace keelsonwrite {

// The source of one export, opened as a raw compound file without a diagnostics
// sink. Single owner: the writer core, for the length of one run.
class SubsetSource {
public:
    // Throws the reader's CFBError.
    explicit SubsetSource(const std::filesystem::path& path) : cf(path) {}

    SubsetSource(const SubsetSource&) = delete;
    SubsetSource& operator=(const SubsetSource&) = delete;

    // cf.childIDsInNameOrder(storage), listed once: the plan's scan, the
    // sizing and the copy each walk most of the tree. A list stays where it
    // is while others are made.
    const std::vector<std::uint32_t>& childIDs(const keelson::DirEntry& storage)
    {
        const std::uint32_t id = storage.dirID();
        if (childIDs_.empty())
            childIDs_.resize(cf.dirEntries().size());
        auto& listed = id < childIDs_.size() ? childIDs_[id] : otherChildIDs_[id];
        if (!listed)
            listed = cf.childIDsInNameOrder(storage);
        return *listed;
    }

    // checkedEntryName(cf, entry of `id`), checked once: the sizing and the
    // copy each meet every kept entry.
    std::string_view checkedName(std::uint32_t id);

    keelson::CompoundFile cf;

private:
    // By directory ID; one huge page up to some 60,000 entries.
    std::vector<std::optional<std::vector<std::uint32_t>>, CFBTableAllocator<std::optional<std::vector<std::uint32_t>>>>
        childIDs_;
    std::unordered_map<std::uint32_t, std::optional<std::vector<std::uint32_t>>> otherChildIDs_; // none in a sound file
    std::vector<bool> nameChecked_;
};

// The parsed "properties" stream of a storage; none when it has no such stream (or
// the child of that name is a storage). Parse failures (CFBWriteError) propagate.
std::optional<RawPropertyStream> readPropertiesStream(const keelson::DirEntry& storage, SubsetSource& source);
// The same as views into the stream's bytes.
std::optional<PropertyStreamView> readPropertiesView(const keelson::DirEntry& storage, SubsetSource& source);
// The same, but none for a stream that does not parse; a SourceStructureFailure
// still propagates.
std::optional<RawPropertyStream> readPropertiesLenient(const keelson::DirEntry& storage, SubsetSource& source);
// The property paths (pids, terminators removed) of the root's "referenced
// properties" stream; empty when there is none usable. Throws CFBWriteError.notFound
// ("source root entry") when the root is missing.
std::vector<std::vector<std::uint16_t>> readReferencedProperties(SubsetSource& source);

// The whole of a stream entry.
std::vector<std::uint8_t> readWholeStream(const keelson::DirEntry& stream, SubsetSource& source);

// The name of `entry` for use in a path. A stored name holding "/" or a NUL before
// its end could re-target which entry a path names, so it is refused
// (SourceStructureFailure.malformed).
std::string checkedEntryName(const keelson::DirEntry& entry);
// The same with the name the file decoded at its open (a view into `file`).
std::string_view checkedEntryName(const keelson::CompoundFile& file, const keelson::DirEntry& entry);
// Throws as checkedEntryName() for `entry` named `name`.
void checkEntryName(const keelson::DirEntry& entry, std::string_view name);
// The storage name held by a strong reference, vector or set value (UTF-16LE,
// trailing NULs dropped), refused like checkedEntryName when it holds "/" or NUL.
std::string checkedReferenceName(const std::vector<std::uint8_t>& value, std::uint16_t pid);

// The root entry; CFBWriteError.notFound("source root entry") when missing.
keelson::DirEntry sourceRootEntry(SubsetSource& source);
// The child of that name, or none.
std::optional<keelson::DirEntry> childNamed(SubsetSource& source, const keelson::DirEntry& parent, const std::string& name);

} // namespace keelsonwrite
