#pragma once

#include "KeelsonWrite/ComponentPathFailure.h"
#include "KeelsonWrite/PropertyStreamView.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DirEntry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace keelsonwrite {

// The storage a component path leads to, and the storage names walked from the
// slot's Segment (first) down to it (last).
struct ResolvedClipComponent {
    keelson::DirEntry terminal;
    std::vector<std::string> storageNames;
};

// What resolving many clips of one source reads again and again: each storage's
// properties and each collection's member keys, kept by directory ID. Only what
// was read without a failure is kept. One resolution at a time.
struct ClipResolutionCache {
    // readPropertiesView(storage, source), read once.
    const std::optional<PropertyStreamView>& propertiesOf(SubsetSource& source, const keelson::DirEntry& storage);

    std::unordered_map<std::uint32_t, std::optional<PropertyStreamView>> propertiesByID;
    // By (stored form << 32 | index stream directory ID).
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> memberKeys;
};

// Walks `path` from the slot's Segment through Sequences, OperationGroups,
// NestedScopes and Selectors on the source's raw storages. Throws
// ComponentPathFailure.unresolvable (with the whole path) when it leads nowhere;
// property and index parse failures pass on unchanged. A cache shared by the
// resolutions of one plan spares re-reading a sequence for each of its clips.
ResolvedClipComponent resolveClipComponent(SubsetSource& source, const keelson::DirEntry& slot, std::uint32_t slotID,
    const std::vector<std::int64_t>& path, ClipResolutionCache* cache = nullptr);

// The member storage name at position `index` of the strong-reference vector or
// set whose property value is `value` (stored form `format`), read from its
// " index" stream among the children of `owner`.
std::string collectionMemberName(SubsetSource& source, const keelson::DirEntry& owner, std::uint16_t format,
    std::span<const std::uint8_t> value, std::int64_t index, std::uint32_t slotID,
    const std::vector<std::int64_t>& path, std::size_t step, ClipResolutionCache* cache = nullptr);

// unresolvable(slotID, path, reason + " at step " + step).
ComponentPathFailure unresolvableAtStep(const std::string& reason, std::uint32_t slotID,
                                        const std::vector<std::int64_t>& path, std::size_t step);

} // namespace keelsonwrite
