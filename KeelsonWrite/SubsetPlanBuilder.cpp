/*
 * Works out what a subset of an AAF file keeps and returns it as a plan; nothing is written here.
 * One plan is filled in stages, each needing names or keys left by the ones before: the Header
 * leads to the ContentStorage, its Mobs index to the composition, and the composition's slot
 * vector to the kept and dropped slots. Dropped clips are then turned into Filler substitutions.
 * After that a scan follows Mob references outward from the composition, passing over dropped
 * slots and replaced components, so that a Mob reached through nothing else stays out. Essence
 * comes last, since it depends on the Mobs reached. Failures leave as exceptions, so a caller gets
 * a finished plan or none.
 */
#include "KeelsonWrite/SubsetPlan.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/ClipComponentResolution.h"
#include "KeelsonWrite/DirectoryVisitGuard.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/SlotOrder.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/SubsetCopyPasses.h"
#include "KeelsonWrite/SubsetPlanFailure.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/ByteReaders.h"
#include "Keelson/storage/MobID.h"
#include "KeelsonWrite/StoredForms.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace keelsonwrite {

namespace {

constexpr std::uint16_t pidRootHeader = 0x0002;
constexpr std::uint16_t pidContent = 0x3B03;
constexpr std::uint16_t pidIdentificationList = 0x3B06;
constexpr std::uint16_t pidMobs = 0x1901;
constexpr std::uint16_t pidEssenceData = 0x1902;
constexpr std::uint16_t pidSlots = 0x4403;
constexpr std::uint16_t pidSlotID = 0x4801;
constexpr std::uint16_t pidComponentLength = 0x0202;

using keelson::DirEntry;

// Two digits per byte in stored order, with no regrouping, so the timeline slot class above reads
// "0101010d0101003b060e2b3402060101".
std::string classHex(const std::array<std::uint8_t, 16>& clsid)
{
    std::string text;
    for (const auto byte : clsid)
        text += fmt::format("{:02x}", byte);
    return text;
}

// The named child that must exist, else CFBWriteError.notFound(text).
DirEntry requireChild(SubsetSource& source, const DirEntry& parent, const std::string& name, const std::string& text)
{
    auto child = childNamed(source, parent, name);
    if (!child)
        throw CFBWriteError::notFound(text);
    return *child;
}

// For storages whose properties the plan cannot do without. Slots and the composition go through
// readPropertiesStream directly instead, because there a missing stream has a fallback.
RawPropertyStream requireProperties(SubsetSource& source, const DirEntry& storage, const std::string& text)
{
    auto properties = readPropertiesStream(storage, source);
    if (!properties)
        throw CFBWriteError::notFound(text);
    return std::move(*properties);
}

// Is there a storage or stream of class `classID` anywhere below `slot`?
bool slotSubtreeContainsClass(SubsetSource& source, const DirEntry& slot, const std::array<std::uint8_t, 16>& classID)
{
    // One guard serves the whole walk. The slot is entered at depth 0 and each child is checked
    // before it is examined, so the check comes ahead of any descent.
    DirectoryVisitGuard guard{{}, "slot subtree scan"};
    checkDirectoryVisit(slot.dirID(), 0, guard);
    struct Walker {
        SubsetSource& source;
        const std::array<std::uint8_t, 16>& classID;
        DirectoryVisitGuard& guard;
        bool examine(const DirEntry& entry, int depth)
        {
            // The class is compared before the kind of entry, so a stream can match as well as a
            // storage, and so can the slot itself. The first match ends the walk.
            if (entry.clsid() == classID)
                return true;
            if (!entry.isStorage())
                return false;
            for (const auto& [name, child] : source.cf.children(entry)) {
                checkDirectoryVisit(child.dirID(), depth + 1, guard);
                if (examine(child, depth + 1))
                    return true;
            }
            return false;
        }
    } walker{source, classID, guard};
    return walker.examine(slot, 0);
}

// Owns a copy of the bytes, because collected keys outlive the stream buffer they were found in.
// MobLocalKeys holds views instead and depends on the index staying alive.
struct MobKey {
    std::vector<std::uint8_t> bytes;
    bool operator==(const MobKey&) const = default;
};
struct MobKeyHash {
    std::size_t operator()(const MobKey& key) const noexcept
    {
        // Hashes the raw bytes as text without copying them. Equality compares the same bytes, so
        // equal keys hash alike, as the unordered set requires.
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
    }
};

// Mob identifiers by their 32 stored bytes (views into the Mobs index).
using MobLocalKeys = std::unordered_map<std::string_view, std::uint32_t>;

// The view owns nothing and is good only while the bytes behind it live. Lookups compare contents,
// so a view into a stream buffer finds the equal key of the index.
std::string_view byteView(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// skipNames applies to the direct children of the first storage alone, as the recursion passes an
// empty set; replacedOffsets applies at every depth. Matches are appended as found, duplicates
// included, and keepReachedMobs sorts those out.
void scanMobReferences(SubsetSource& source, const DirEntry& storage, const std::set<std::string>& skipNames,
    const std::set<std::int64_t>& replacedOffsets, const MobLocalKeys& mobIDs, std::vector<MobKey>& collected,
    int depth, DirectoryVisitGuard& guard)
{
    // Every object of the tree is read: its properties are looked at where
    // they lie, without being copied out.
    if (const auto found = source.cf.findChild(storage, "properties"); found && !found->isStorage()) {
        // Covers the reading of one properties stream and no more. Exceptions from the child loop
        // below, the guard's among them, still reach the caller and end the plan.
        try {
            // Declared outside the branch because the span may point into it: the buffer has to
            // live until forEachProperty has finished.
            std::vector<std::uint8_t> read;
            std::span<const std::uint8_t> bytes;
            if (const auto inPlace = source.cf.streamBytesInPlace(*found)) {
                bytes = *inPlace;
            } else {
                read = readWholeStream(*found, source);
                bytes = read;
            }
            RawPropertyStream::forEachProperty(
                bytes, [&](std::uint16_t, std::uint16_t format, std::span<const std::uint8_t> value) {
                    // The property identifier is ignored: any 32-byte data value equal to a key of
                    // the Mobs index counts as a reference. A Mob's own identifier stored in this
                    // form matches too, which is harmless because that Mob is already marked
                    // visited. Identifiers absent from the index are passed over, so every
                    // collected key has a local key.
                    if (format == formData && value.size() == 32 && mobIDs.contains(byteView(value)))
                        collected.push_back(MobKey{std::vector<std::uint8_t>(value.begin(), value.end())});
                });
        } catch (const std::exception&) {
            // Unreadable properties count as none; the children are still scanned.
        }
    }
    for (const std::uint32_t id : source.childIDs(storage)) {
        const DirEntry& child = source.cf.dirEntries()[id];
        // Replaced components are recognised by the byte offset of their directory entry, since a
        // storage name can recur under different parents. The test for an empty skipNames comes
        // first and saves building a string for each child below the top level.
        if (!child.isStorage() || (!skipNames.empty() && skipNames.contains(std::string(source.cf.entryName(id))))
            || replacedOffsets.contains(child.byteOffset()))
            continue;
        checkDirectoryVisit(child.dirID(), depth + 1, guard);
        scanMobReferences(source, child, {}, replacedOffsets, mobIDs, collected, depth + 1, guard);
    }
}

// Numbers are compared step by step and a prefix sorts first: {1}, {1, 0}, {2}, {10}. A component
// therefore comes before the ones inside it.
bool lexicographicPathLess(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The properties of the root, the Header and the ContentStorage, kept until the
// plan is made. Freed as soon as read, their small blocks came to lie between
// the plan's own and split the heap, and the copy that allocates from it after
// ran 2 % more instructions per export.
struct HeadProperties {
    RawPropertyStream root;
    RawPropertyStream header;
    RawPropertyStream content;
};

// The root's Header.
DirEntry openHeader(SubsetSource& source, HeadProperties& kept, SubsetPlan& plan)
{
    const DirEntry root = sourceRootEntry(source);
    kept.root = requireProperties(source, root, "source root properties stream");
    const auto header = kept.root.property(pidRootHeader);
    if (!header || header->format != formStrongRef)
        throw CFBWriteError::notFound("Root::Header strong reference");
    plan.headerName = checkedReferenceName(header->data, pidRootHeader);
    return requireChild(source, root, plan.headerName, "Header storage " + plan.headerName);
}

// The Header's ContentStorage and identification list.
DirEntry openContentStorage(SubsetSource& source, const DirEntry& headerStorage, HeadProperties& kept, SubsetPlan& plan)
{
    kept.header = requireProperties(source, headerStorage, "Header properties stream");
    const auto content = kept.header.property(pidContent);
    if (!content || content->format != formStrongRef)
        throw CFBWriteError::notFound("Header::Content strong reference");
    plan.contentName = checkedReferenceName(content->data, pidContent);
    const auto identList = kept.header.property(pidIdentificationList);
    if (!identList || identList->format != formStrongRefVector)
        throw CFBWriteError::notFound("Header::IdentificationList");
    // Only the list's base name is recorded; its members are not opened here.
    plan.identListBase = checkedReferenceName(identList->data, pidIdentificationList);
    return requireChild(source, headerStorage, plan.contentName, "ContentStorage storage " + plan.contentName);
}

// The ContentStorage's Mob and EssenceData sets.
void readContentSets(SubsetSource& source, const DirEntry& contentStorage, HeadProperties& kept, SubsetPlan& plan)
{
    kept.content = requireProperties(source, contentStorage, "ContentStorage properties stream");
    const auto mobs = kept.content.property(pidMobs);
    if (!mobs || mobs->format != formStrongRefSet)
        throw CFBWriteError::notFound("ContentStorage::Mobs");
    plan.mobsBase = checkedReferenceName(mobs->data, pidMobs);
    // Unlike Mobs, this set is optional. If it is absent or stored in another form, essenceBase
    // and essenceIndex stay unset and the plan keeps no essence.
    if (const auto essence = kept.content.property(pidEssenceData); essence && essence->format == formStrongRefSet)
        plan.essenceBase = checkedReferenceName(essence->data, pidEssenceData);
}

// The indexes of those sets.
void readContentSetIndexes(SubsetSource& source, const DirEntry& contentStorage, SubsetPlan& plan)
{
    const DirEntry mobsIndexEntry = requireChild(source, contentStorage, plan.mobsBase + " index", "Mobs index stream");
    plan.mobsIndex = StrongRefSetIndex::parseSet(readWholeStream(mobsIndexEntry, source));
    // Once the set has been named, its index must exist: a missing index stream is then an error,
    // not a source without essence.
    if (plan.essenceBase) {
        const DirEntry essenceIndexEntry
            = requireChild(source, contentStorage, *plan.essenceBase + " index", "EssenceData index stream");
        plan.essenceIndex = StrongRefSetIndex::parseSet(readWholeStream(essenceIndexEntry, source));
    }
}

// The composition's member of the Mobs index, found by its MobID.
const StrongRefSetIndex::Entry& findComposition(const SubsetPlan& plan, const std::string& compositionMobIDHex)
{
    // The caller's text is lower-cased and otherwise taken as it is, so it must already have the
    // layout that canonicalMobIDHex produces.
    const std::string wanted = lowerCased(compositionMobIDHex);
    for (const auto& entry : plan.mobsIndex.entries) {
        // Keys of another length are passed over before a MobID is made from them, so one odd
        // entry does not stop the search.
        if (entry.keyBytes.size() != 32)
            continue;
        const auto canonical = keelson::canonicalMobIDHex(keelson::MobID(entry.keyBytes).description());
        if (canonical && *canonical == wanted)
            return entry;
    }
    throw SubsetPlanFailure::compositionNotFound(compositionMobIDHex);
}

// The composition's slot vector; none without a Slots vector or its index.
std::optional<StrongRefSetIndex::VectorIndex> readSlotVector(
    SubsetSource& source, const DirEntry& compositionStorage, SubsetPlan& plan)
{
    // A returned vector implies that plan.slotsBase is set, which selectSlots relies on when it
    // dereferences it. The reverse does not hold: with the index stream missing, slotsBase is set
    // but no vector is returned.
    std::optional<StrongRefSetIndex::VectorIndex> slotVector;
    if (const auto compositionProperties = readPropertiesStream(compositionStorage, source)) {
        const auto slots = compositionProperties->uniqueProperty(pidSlots);
        if (slots && slots->format == formStrongRefVector) {
            plan.slotsBase = checkedReferenceName(slots->data, pidSlots);
            if (const auto index = childNamed(source, compositionStorage, *plan.slotsBase + " index"))
                slotVector = StrongRefSetIndex::parseVector(readWholeStream(*index, source));
        }
    }
    return slotVector;
}

// A slot's SlotID; 0 when it has none that reads.
std::uint32_t storedSlotID(SubsetSource& source, const DirEntry& slot)
{
    // The value must be exactly four bytes, read little-endian: 03 00 00 00 gives 3. The fallback
    // 0 looks the same as a stored 0, so slots without a readable ID are counted together under 0.
    if (const auto properties = readPropertiesStream(slot, source))
        if (const auto id = properties->uniqueProperty(pidSlotID); id && id->data.size() == 4)
            return keelson::readUInt32LE(id->data, 0);
    return 0;
}

// The composition's slots sorted into kept and dropped, in vector order.
struct SlotSelection {
    std::vector<KeptSlot> keptSlots;
    // Local keys identify single slots; SlotIDs would not do, because several slots can carry the
    // same one.
    std::set<std::uint32_t> keptSlotKeys;
    // Storage names, as this set becomes the skipNames of the composition's Mob reference scan.
    std::set<std::string> droppedSlotNames;
    std::map<std::uint32_t, std::string> firstSlotName; // by SlotID
    std::map<std::uint32_t, int> slotCounts;            // slots carrying each SlotID
};

// Which slots are kept, in vector order. With a keep set, a timeline slot that
// carries timecode stays even when it is not listed.
SlotSelection selectSlots(SubsetSource& source, const DirEntry& compositionStorage,
    const StrongRefSetIndex::VectorIndex& slotVector, const std::optional<std::set<std::uint32_t>>& keepSlotIDs,
    SubsetPlan& plan)
{
    SlotSelection selection;
    for (const auto localKey : slotVector.localKeys) {
        const std::string storageName = memberStorageName(*plan.slotsBase, localKey);
        const auto slot = childNamed(source, compositionStorage, storageName);
        // A vector member without a storage lands in neither list, so it cannot satisfy a
        // requested SlotID.
        if (!slot)
            continue;
        const auto classID = slot->clsid();
        const std::uint32_t slotID = storedSlotID(source, *slot);
        // emplace leaves an existing name alone. If two slots carry SlotID 3, firstSlotName[3]
        // stays the earlier one in the vector while slotCounts[3] becomes 2.
        selection.firstSlotName.emplace(slotID, storageName);
        ++selection.slotCounts[slotID];

        // listed is narrower than kept. Without a keep set every slot is kept and none is listed;
        // with one, event slots and slots of unrecognised classes are kept without being listed,
        // while a static slot stays only if it is named.
        bool kept = false;
        bool listed = false;
        if (!keepSlotIDs) {
            kept = true;
        } else if (classID == eventMobSlotClassID) {
            kept = true;
        } else if (classID == timelineMobSlotClassID) {
            listed = keepSlotIDs->contains(slotID);
            // The subtree is walked only for a timeline slot that is not listed, because a listed
            // one is already settled.
            kept = listed || slotSubtreeContainsClass(source, *slot, timecodeClassID);
        } else if (classID == staticMobSlotClassID) {
            listed = keepSlotIDs->contains(slotID);
            kept = listed;
        } else {
            kept = true;
            // Recorded only when there is a keep set, and once per slot, so a class shared by two
            // such slots appears twice.
            plan.oddballSlotClasses.push_back(classHex(classID));
        }
        if (kept) {
            selection.keptSlotKeys.insert(localKey);
            plan.keptSlotIDs.push_back(slotID);
            selection.keptSlots.push_back(KeptSlot{localKey, slotID, storageName, *slot, classID, listed});
        } else {
            plan.droppedSlotIDs.push_back(slotID);
            selection.droppedSlotNames.insert(storageName);
        }
    }
    return selection;
}

// Every requested slot exists, and a clip-addressed slot ID names one slot.
void checkRequestedSlots(const std::set<std::uint32_t>& keepSlotIDs, bool clipAddressed,
    const std::map<std::uint32_t, int>& slotCounts, const SubsetPlan& plan)
{
    // Both lists are still in vector order at this point, hence the linear searches. Without a
    // slot vector they are empty, and every requested ID is reported. All missing IDs are gathered
    // first so that one failure names them together.
    std::vector<std::uint32_t> notFound;
    for (const auto id : keepSlotIDs)
        if (std::find(plan.keptSlotIDs.begin(), plan.keptSlotIDs.end(), id) == plan.keptSlotIDs.end()
            && std::find(plan.droppedSlotIDs.begin(), plan.droppedSlotIDs.end(), id) == plan.droppedSlotIDs.end())
            notFound.push_back(id);
    if (!notFound.empty())
        throw SubsetPlanFailure::slotsNotFound(std::move(notFound));
    // For whole slots a shared SlotID does no harm, since every slot carrying a listed ID is kept.
    // A clip path needs a single slot to start from, so only clip-addressed plans go on to the
    // next check.
    if (!clipAddressed)
        return;
    std::vector<std::string> shared;
    for (const auto id : keepSlotIDs)
        if (const auto count = slotCounts.find(id); count != slotCounts.end() && count->second > 1)
            shared.push_back(fmt::format("{} ({} slots)", id, count->second));
    if (!shared.empty())
        throw SourceStructureFailure::malformed(
            fmt::format("SlotID carried by more than one slot of the composition: {}; its clips cannot be addressed",
                fmt::join(shared, ", ")));
}

// Where a dropped clip's Filler goes: the slot's path, then the storages walked to it.
std::string substitutionKey(const std::string& slotPath, const ResolvedClipComponent& resolved)
{
    // Names are joined with "/", so one holding a "/" would make keys ambiguous: a storage "a/b"
    // and a storage "b" inside "a" would both end in "/a/b". Empty names and NUL are refused as
    // well.
    std::string key = slotPath;
    for (const auto& storageName : resolved.storageNames) {
        if (storageName.empty() || storageName.find('/') != std::string::npos
            || storageName.find('\0') != std::string::npos)
            throw SourceStructureFailure::malformed("component storage name holds \"/\" or NUL: " + storageName);
        key += "/" + storageName;
    }
    return key;
}

// The Filler in place of a dropped component: its Length, and the DataDefinition
// of the component holding it where that has one, else its own.
FillerSubstitution fillerInPlaceOf(SubsetSource& source, const DirEntry& slot, std::uint32_t slotID,
    const std::vector<std::int64_t>& path, const ResolvedClipComponent& resolved, ClipResolutionCache& reads)
{
    const auto& properties = reads.propertiesOf(source, resolved.terminal);
    const auto* dataDefinition = properties ? properties->find(pidDataDefinition) : nullptr;
    const auto* length = properties ? properties->find(pidComponentLength) : nullptr;
    if (!dataDefinition || !length)
        throw ComponentPathFailure::unresolvable(
            slotID, path, "component lacks DataDefinition/Length \u2014 cannot substitute a Filler");

    const PropertyStreamView::Property* definition = dataDefinition;
    // With a single storage name the component lies directly in the slot, and its own
    // DataDefinition is used.
    if (resolved.storageNames.size() >= 2) {
        std::optional<DirEntry> parent = slot;
        // Stops one name short of the component. For names a, b, c it opens a, then b, and b is
        // the holder of c. A step that finds no child ends the walk, and the component's own
        // definition stands.
        for (std::size_t i = 0; parent && i + 1 < resolved.storageNames.size(); ++i)
            parent = childNamed(source, *parent, resolved.storageNames[i]);
        if (parent)
            if (const auto& parentProperties = reads.propertiesOf(source, *parent))
                if (const auto* parentDefinition = parentProperties->find(pidDataDefinition))
                    definition = parentDefinition;
    }
    FillerSubstitution filler;
    filler.classID = fillerClassID;
    // The values are copied unchanged, so the stream also takes over the byte order and version of
    // the component they came from. The order is fixed: DataDefinition, then Length.
    filler.propertiesStream = RawPropertyStream::serialize(properties->byteOrder(), properties->version(),
        {RawProperty{definition->pid, definition->format, {definition->data.begin(), definition->data.end()}},
            RawProperty{length->pid, length->format, {length->data.begin(), length->data.end()}}});
    // The Filler inherits the times of the component it replaces. In a compound file directory
    // entry the creation time lies at byte 100 and the modification time at byte 108.
    filler.createTime = entryFileTime(resolved.terminal, 100);
    filler.modifyTime = entryFileTime(resolved.terminal, 108);
    return filler;
}

// Dropped clips become Fillers of the same data definition and length. Answers
// the byte offsets of the components replaced, whose references no longer count.
std::set<std::int64_t> substituteDroppedClips(SubsetSource& source, const DirEntry& compositionStorage,
    const std::map<std::uint32_t, std::vector<std::vector<std::int64_t>>>& droppedClips,
    const std::map<std::uint32_t, std::string>& firstSlotName, SubsetPlan& plan)
{
    std::set<std::int64_t> replacedOffsets;
    ClipResolutionCache reads;
    for (const auto& [slotID, paths] : droppedClips) {
        const auto name = firstSlotName.find(slotID);
        const auto slot = name == firstSlotName.end() ? std::nullopt : childNamed(source, compositionStorage, name->second);
        if (!slot)
            throw SubsetPlanFailure::slotsNotFound({slotID});
        // A dropped slot is not part of the subset, so a Filler inside it would have no place to
        // go; the contradictory request is refused.
        if (std::find(plan.droppedSlotIDs.begin(), plan.droppedSlotIDs.end(), slotID) != plan.droppedSlotIDs.end())
            throw ComponentPathFailure::unresolvable(slotID, {}, "clip drops requested on a slot that is itself dropped");
        // Counts the paths asked for before any is resolved. In a finished plan this equals the
        // number of substitutions, since each path adds exactly one or throws.
        plan.droppedClipCount += static_cast<std::int64_t>(paths.size());
        // Sorting a copy makes the order of work, and so which failure is reported first,
        // independent of the order the caller gave the paths in.
        auto sorted = paths;
        std::sort(sorted.begin(), sorted.end(), lexicographicPathLess);
        const std::string slotPath = plan.compositionPath() + "/" + name->second;
        for (const auto& path : sorted) {
            const auto resolved = resolveClipComponent(source, *slot, slotID, path, &reads);
            std::string key = substitutionKey(slotPath, resolved);
            // Two paths that lead to the same storage, such as one path given twice, would need
            // two Fillers in one place. Checking before the insert turns this into an error where
            // emplace would silently keep the first.
            if (plan.fillerSubstitutions.contains(key))
                throw ComponentPathFailure::unresolvable(slotID, path, "substitution collision at " + key);
            plan.fillerSubstitutions.emplace(key, fillerInPlaceOf(source, *slot, slotID, path, resolved, reads));
            replacedOffsets.insert(resolved.terminal.byteOffset());
        }
    }
    return replacedOffsets;
}

// The kept slots' order.
void orderKeptSlots(SubsetSource& source, const std::vector<KeptSlot>& keptSlots,
    const std::optional<std::vector<std::uint32_t>>& slotOrder, SubsetPlan& plan)
{
    auto resolution = resolveSlotOrder(source, keptSlots, slotOrder);
    plan.slotVectorLocalKeys = std::move(resolution.slotVectorLocalKeys);
    plan.keptSlotOrder = std::move(resolution.keptSlotOrder);
    // Keys are absolute stream paths, so this must run after compStorageName is set. A slot stored
    // as X gets compositionPath() + "/X/properties".
    for (auto& [storageName, bytes] : resolution.rewrittenStreams)
        plan.slotPropertyStreams.emplace(plan.compositionPath() + "/" + storageName + "/properties", std::move(bytes));
}

using MobKeySet = std::unordered_set<MobKey, MobKeyHash>;

// A storage whose tree is still to be scanned for Mob references, and the names
// of its children to leave out (the dropped slots of the composition).
struct MobScanItem {
    DirEntry storage;
    std::set<std::string> skipNames;
};

// The Mobs the composition reaches, directly or through other Mobs. Answers the
// keys of every Mob reached, the composition's among them.
MobKeySet keepReachedMobs(SubsetSource& source, const DirEntry& contentStorage, const DirEntry& compositionStorage,
    const StrongRefSetIndex::Entry& composition, const std::set<std::string>& droppedSlotNames,
    const std::set<std::int64_t>& replacedOffsets, SubsetPlan& plan)
{
    // The keys are views into plan.mobsIndex, so its entries must not change while this map is in
    // use; the loop below adds only to keptMobLocalKeys.
    MobLocalKeys mobIDs;
    for (const auto& entry : plan.mobsIndex.entries) mobIDs[byteView(entry.keyBytes)] = entry.localKey;
    plan.keptMobLocalKeys.insert(composition.localKey);
    // The composition counts as visited from the start. A Mob referring back to it would otherwise
    // queue it again with no names to skip, and the references of its dropped slots would be
    // followed after all.
    MobKeySet visited{MobKey{composition.keyBytes}};
    std::vector<MobScanItem> worklist{MobScanItem{compositionStorage, droppedSlotNames}};
    // If the composition refers to A, and A to B and back to the composition, three trees are
    // scanned: the composition, A and B. The loop ends because each key is queued at most once,
    // and the order of work does not alter the resulting sets.
    while (!worklist.empty()) {
        const MobScanItem item = std::move(worklist.back());
        worklist.pop_back();
        // Each Mob's tree gets a guard of its own, seeded with its top storage, which the scan
        // does not check itself.
        DirectoryVisitGuard guard{{item.storage.dirID()}, "mob reference scan"};
        std::vector<MobKey> collected;
        scanMobReferences(source, item.storage, item.skipNames, replacedOffsets, mobIDs, collected, 0, guard);
        for (auto& key : collected) {
            if (!visited.insert(key).second)
                continue;
            // The lookup cannot fail, because the scan collects only keys present in this map.
            const auto localKey = mobIDs.at(byteView(key.bytes));
            plan.keptMobLocalKeys.insert(localKey);
            // A Mob listed in the index but lacking a storage still has its local key kept; there
            // is just no tree to scan.
            if (const auto mob = childNamed(source, contentStorage, memberStorageName(plan.mobsBase, localKey)))
                worklist.push_back(MobScanItem{*mob, {}});
        }
    }
    return visited;
}

// The essence of the kept Mobs.
void keepEssenceOf(const MobKeySet& keptMobs, SubsetPlan& plan)
{
    // EssenceData entries are matched by their key bytes against the identifiers of the Mobs
    // reached, so essence belonging to any other Mob is left out.
    if (plan.essenceIndex)
        for (const auto& entry : plan.essenceIndex->entries)
            if (keptMobs.contains(MobKey{entry.keyBytes}))
                plan.keptEssenceLocalKeys.insert(entry.localKey);
}

// The header, the content storage and its sets with their indexes: what every
// plan starts from. Returns the content storage.
DirEntry readContent(SubsetSource& source, SubsetPlan& plan)
{
    HeadProperties kept;
    // The order is fixed: each storage is opened from the one before it, and the indexes are found
    // by the set names that readContentSets puts into the plan.
    const DirEntry headerStorage = openHeader(source, kept, plan);
    const DirEntry contentStorage = openContentStorage(source, headerStorage, kept, plan);
    readContentSets(source, contentStorage, kept, plan);
    readContentSetIndexes(source, contentStorage, plan);
    return contentStorage;
}

} // namespace

SubsetPlan readSubsetContent(SubsetSource& source)
{
    // compStorageName stays empty here, so compositionPath() does not name a composition for this
    // plan.
    SubsetPlan plan;
    readContent(source, plan);
    return plan;
}

SubsetPlan buildSubsetPlan(SubsetSource& source, const std::string& compositionMobIDHex,
    const std::optional<std::set<std::uint32_t>>& keepSlotIDs,
    const std::map<std::uint32_t, std::vector<std::vector<std::int64_t>>>& droppedClips,
    const std::optional<std::vector<std::uint32_t>>& slotOrder, bool clipAddressed)
{
    SubsetPlan plan;
    const DirEntry contentStorage = readContent(source, plan);

    // Points into plan.mobsIndex, which stays put until the plan is returned.
    const StrongRefSetIndex::Entry& composition = findComposition(plan, compositionMobIDHex);
    // Must be set before dropped clips and slot order are handled, since both build their keys
    // from compositionPath().
    plan.compStorageName = memberStorageName(plan.mobsBase, composition.localKey);
    const DirEntry compositionStorage =
        requireChild(source, contentStorage, plan.compStorageName, "composition storage " + plan.compStorageName);

    // A composition without a readable vector gives an empty selection. Any slot ID then
    // requested, or any clip drop, fails as not found.
    const auto slotVector = readSlotVector(source, compositionStorage, plan);
    const SlotSelection slots =
        slotVector ? selectSlots(source, compositionStorage, *slotVector, keepSlotIDs, plan) : SlotSelection{};
    if (keepSlotIDs) {
        checkRequestedSlots(*keepSlotIDs, clipAddressed, slots.slotCounts, plan);
        // Left unset when there is no keep set, which tells "no selection was made" apart from a
        // selection that happens to be empty.
        if (slotVector)
            plan.keptSlotLocalKeys = slots.keptSlotKeys;
    } else if (slotOrder) {
        throw CFBWriteError::invalidArgument("slot order given without a keep set");
    }

    // Has to come before keepReachedMobs, which needs these offsets to pass over the replaced
    // components.
    const std::set<std::int64_t> replacedOffsets =
        substituteDroppedClips(source, compositionStorage, droppedClips, slots.firstSlotName, plan);
    orderKeptSlots(source, slots.keptSlots, slotOrder, plan);
    const MobKeySet keptMobs = keepReachedMobs(
        source, contentStorage, compositionStorage, composition, slots.droppedSlotNames, replacedOffsets, plan);
    keepEssenceOf(keptMobs, plan);

    // Sorted only now, to give the ascending order the plan promises. The vector order needed for
    // slot ordering is held separately in slots.keptSlots. An ID carried by two kept slots appears
    // twice.
    std::sort(plan.keptSlotIDs.begin(), plan.keptSlotIDs.end());
    std::sort(plan.droppedSlotIDs.begin(), plan.droppedSlotIDs.end());
    return plan;
}

} // namespace keelsonwrite
