#pragma once

#include "KeelsonWrite/ComponentPathFailure.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DirEntry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keelsonwrite {

// The storage a component path leads to, and the storage names walked from the
// slot's Segment (first) down to it (last).
struct ResolvedClipComponent {
    keelson::DirEntry terminal;
    std::vector<std::string> storageNames;
};

// Walks `path` from the slot's Segment through Sequences, OperationGroups,
// NestedScopes and Selectors on the source's raw storages. Throws
// ComponentPathFailure.unresolvable (with the whole path) when it leads nowhere;
// property and index parse failures pass on unchanged.
ResolvedClipComponent resolveClipComponent(SubsetSource& source, const keelson::DirEntry& slot, std::uint32_t slotID,
                                           const std::vector<std::int64_t>& path);

// The member storage name at position `index` of the strong-reference vector or
// set whose property value is `value` (stored form `format`), read from its
// " index" stream among `children`.
std::string collectionMemberName(SubsetSource& source, const keelson::CompoundFile::ChildrenTable& children,
                                 std::uint16_t format, const std::vector<std::uint8_t>& value, std::int64_t index,
                                 std::uint32_t slotID, const std::vector<std::int64_t>& path, std::size_t step);

// unresolvable(slotID, path, reason + " at step " + step).
ComponentPathFailure unresolvableAtStep(const std::string& reason, std::uint32_t slotID,
                                        const std::vector<std::int64_t>& path, std::size_t step);

} // namespace keelsonwrite
