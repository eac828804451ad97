#pragma once

#include "KeelsonWrite/StrongRefSetIndex.h"

#include "Keelson/storage/DirEntry.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace keelsonwrite {

class SubsetSource;

// The Filler written in place of one dropped clip component: a storage of class
// `classID` with these times and one "properties" stream.
struct FillerSubstitution {
    std::array<std::uint8_t, 16> classID{};
    std::vector<std::uint8_t> propertiesStream; // DataDefinition then Length
    std::uint64_t createTime = 0;
    std::uint64_t modifyTime = 0;

    bool operator==(const FillerSubstitution&) const = default;
};

// One kept slot of the composition, in slot-vector order.
struct KeptSlot {
    std::uint32_t localKey = 0;
    std::uint32_t slotID = 0;
    std::string storageName;
    keelson::DirEntry entry;
    std::array<std::uint8_t, 16> classID{};
    // A keep set was given, the slot is a timeline or static slot, and it is named.
    bool listed = false;
};

// What a subset AAF keeps of its source. Paths are absolute ("/" + stored names).
struct SubsetPlan {
    std::string headerName;
    std::string contentName;
    std::string identListBase;
    std::string mobsBase;
    std::optional<std::string> essenceBase;
    std::optional<std::string> slotsBase;
    std::string compStorageName;
    StrongRefSetIndex mobsIndex;
    std::optional<StrongRefSetIndex> essenceIndex;
    std::set<std::uint32_t> keptMobLocalKeys;
    std::set<std::uint32_t> keptEssenceLocalKeys;
    std::optional<std::set<std::uint32_t>> keptSlotLocalKeys;
    std::vector<std::uint32_t> keptSlotIDs;    // ascending
    std::vector<std::uint32_t> droppedSlotIDs; // ascending
    std::vector<std::string> oddballSlotClasses;
    std::map<std::string, FillerSubstitution> fillerSubstitutions;
    std::int64_t droppedClipCount = 0;
    std::optional<std::vector<std::uint32_t>> slotVectorLocalKeys;
    std::vector<std::uint32_t> keptSlotOrder;
    std::map<std::string, std::vector<std::uint8_t>> slotPropertyStreams;

    // "/" + header + "/" + content + "/" + composition storage.
    std::string compositionPath() const { return "/" + headerName + "/" + contentName + "/" + compStorageName; }
};

// Stored CLSIDs (first three AUID groups little-endian) of the classes the writer
// recognises or creates.
inline constexpr std::array<std::uint8_t, 16> eventMobSlotClassID{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x39, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 16> timelineMobSlotClassID{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x3b, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 16> staticMobSlotClassID{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x3a, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 16> timecodeClassID{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x14, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 16> fillerClassID{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x09, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 16> identificationClassID{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x30, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 16> essenceDataClassID{
    0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x23, 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};

// The Header, the ContentStorage and the indexes of its sets, as a plan that
// keeps nothing: what reading the source's Mobs needs. Throws
// SourceStructureFailure and CFBWriteError.
SubsetPlan readSubsetContent(SubsetSource& source);

// Decides what the subset keeps. Throws SubsetPlanFailure, SourceStructureFailure,
// CFBWriteError, ComponentPathFailure and SlotOrderFailure; nothing is written.
SubsetPlan buildSubsetPlan(SubsetSource& source, const std::string& compositionMobIDHex,
    const std::optional<std::set<std::uint32_t>>& keepSlotIDs,
    const std::map<std::uint32_t, std::vector<std::vector<std::int64_t>>>& droppedClips,
    const std::optional<std::vector<std::uint32_t>>& slotOrder, bool clipAddressed);

} // namespace keelsonwrite
