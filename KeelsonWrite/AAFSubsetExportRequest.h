#pragma once

#include "KeelsonWrite/AAFWriteIdentification.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace keelsonwrite {

// Indexes from a slot's segment down to one component, as the reading library
// reports a parsed clip's componentPath. Ordered index by index, a prefix first.
using ComponentPath = std::vector<std::int64_t>;

// A subset by whole slots. Plain value: fields are read and written directly.
struct AAFSubsetExportRequest {
    std::filesystem::path sourceURL;
    // Must not exist; its folder must be writable.
    std::filesystem::path destinationURL;
    // Mob-ID hex text, compared without regard to letter case.
    std::string compositionMobID;
    std::set<std::uint32_t> keepSlotIDs;
    AAFWriteIdentification identification;
    // Mob-ID hex of a linked source mob -> a plain RIFF/WAVE file embedded in its
    // place; keys compared without regard to letter case.
    std::optional<std::map<std::string, std::filesystem::path>> embeddedMedia;
    // New order of the kept slots; absent keeps the source's order.
    std::optional<std::vector<std::uint32_t>> slotOrder;

    bool operator==(const AAFSubsetExportRequest&) const = default;
};

// A subset by clips: for each kept slot, the component paths of its kept clips.
// Everything else on a kept slot becomes Filler; slots that are not keys are dropped.
struct AAFClipSubsetExportRequest {
    std::filesystem::path sourceURL;
    std::filesystem::path destinationURL;
    std::string compositionMobID;
    std::map<std::uint32_t, std::set<ComponentPath>> keptClips;
    AAFWriteIdentification identification;
    std::optional<std::map<std::string, std::filesystem::path>> embeddedMedia;
    std::optional<std::vector<std::uint32_t>> slotOrder;
    // Mob-ID hex of the linked source mobs whose media must be embedded (the
    // ones the kept clips play); absent: every linked source mob. A kept one
    // neither required nor supplied stays linked. Keys compared without regard
    // to letter case.
    std::optional<std::set<std::string>> requiredEmbeddedMedia;

    bool operator==(const AAFClipSubsetExportRequest&) const = default;
};

} // namespace keelsonwrite
