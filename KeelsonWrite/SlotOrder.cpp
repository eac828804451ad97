/*
 * Turns a requested order of track slots into what a writer needs: the local keys in new order,
 * the final SlotIDs and the "properties" streams whose PhysicalTrackNumber changes.
 * resolveSlotOrder drives it: it checks the request against the listed slots, gives every kept
 * slot a role, has planSlotPermutation compute the moves, then deals the existing track numbers
 * out again over the moved sound slots. The helpers above it follow references from a slot to its
 * segment, data definition and markers. Items, properties and kept slots are parallel vectors, so
 * one index means the same slot in all three and in the permutation.
 */
#include "KeelsonWrite/SlotOrder.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/LittleEndianStore.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/StrongRefSetIndex.h"
#include "KeelsonWrite/SubsetPlan.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/ByteReaders.h"
#include "KeelsonWrite/StoredForms.h"

#include <fmt/format.h>

#include <algorithm>

namespace keelsonwrite {

namespace {

constexpr std::uint16_t pidPhysicalTrackNumber = 0x4804;
// The value is a packed list of little-endian 32-bit SlotIDs, read by markerDescribedSlot.
constexpr std::uint16_t pidDescribedSlots = 0x6102;
// Read here from a data definition's storage in DataDefinitionNames::resolve, not from a slot.
constexpr std::uint16_t pidSlotName = 0x1B02;
constexpr std::uint16_t formWeakRef = 0x02;

// The tag is an index into the table of referenced property paths, which says which set holds the
// target; the key then picks the member within that set.
struct WeakReference {
    std::uint16_t tag = 0;
    std::vector<std::uint8_t> key; // 16 bytes
};

// No stream or no such property means the slot is unnumbered and gives none. A property that is
// present but is not plain 4-byte data throws instead, so a damaged number is never taken for a
// missing one.
std::optional<std::uint32_t> readPhysicalTrackNumber(const std::optional<RawPropertyStream>& properties, std::uint32_t slotID)
{
    if (!properties)
        return std::nullopt;
    const auto number = properties->uniqueProperty(pidPhysicalTrackNumber);
    if (!number)
        return std::nullopt;
    if (number->format == formData && number->data.size() == 4)
        return keelson::readUInt32LE(number->data, 0);
    throw SourceStructureFailure::malformed(fmt::format("slot {}: PhysicalTrackNumber is {} bytes, format 0x{:X}",
        slotID, number->data.size(), number->format));
}

// Follows the slot's strong reference to its segment. The reference value holds the name of a
// child storage, so the result is looked up among the slot's own children; a missing or
// differently stored property gives none.
std::optional<keelson::DirEntry> slotSegmentEntry(SubsetSource& source, const keelson::DirEntry& slot)
{
    const auto properties = readPropertiesStream(slot, source);
    if (!properties)
        return std::nullopt;
    const auto segment = properties->uniqueProperty(pidSegment);
    if (!segment || segment->format != formStrongRef)
        return std::nullopt;
    return childNamed(source, slot, checkedReferenceName(segment->data, pidSegment));
}

std::optional<WeakReference> segmentDataDefinition(SubsetSource& source, const keelson::DirEntry& slot)
{
    const auto segment = slotSegmentEntry(source, slot);
    if (!segment)
        return std::nullopt;
    const auto properties = readPropertiesStream(*segment, source);
    if (!properties)
        return std::nullopt;
    const auto definition = properties->uniqueProperty(pidDataDefinition);
    // The stored form is a 2-byte tag, 2 bytes not used here, a key size byte at offset 4 and the
    // key from offset 5. A 16-byte key therefore ends at offset 21, and the size test has to come
    // before data[4] is read.
    if (!definition || definition->format != formWeakRef || definition->data.size() <= 20 || definition->data[4] != 16)
        return std::nullopt;
    WeakReference ref;
    ref.tag = keelson::readUInt16LE(definition->data, 0);
    ref.key.assign(definition->data.begin() + 5, definition->data.begin() + 21);
    return ref;
}

std::string stripDefinitionPrefix(std::string name)
{
    // At most one prefix is removed, so "DataDef_Sound" gives "Sound" and a name with neither
    // prefix comes back whole.
    for (const std::string prefix : {"DataDef_", "ContainerDef_"})
        if (name.starts_with(prefix))
            return name.substr(prefix.size());
    return name;
}

// The Name of the data definition a weak reference points to, or none.
class DataDefinitionNames {
public:
    explicit DataDefinitionNames(SubsetSource& source) : source_(source) {}

    // Walks from the root along the path the tag selects, then searches the set at its end for the
    // key. With the path [1, 3] it follows the strong reference in pid 1 and looks in the set
    // stored under pid 3. A step that is absent or has another stored form gives none, which the
    // caller treats as "not known to be Sound".
    std::optional<std::string> resolve(const WeakReference& ref)
    {
        // The table is read on the first call and kept, so a source whose slots never need a name
        // lookup does not pay for it or fail on it.
        if (!table_)
            table_ = readReferencedProperties(source_);
        if (ref.tag >= table_->size() || (*table_)[ref.tag].empty())
            return std::nullopt;
        const auto& path = (*table_)[ref.tag];
        auto current = sourceRootEntry(source_);
        // Stops one short of the end, because the last pid names a set and not a single child. The
        // check for an empty path above keeps path.back() valid later on.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const auto properties = readPropertiesLenient(current, source_);
            if (!properties)
                return std::nullopt;
            const auto property = properties->uniqueProperty(path[i]);
            if (!property || property->format != formStrongRef)
                return std::nullopt;
            const auto next = childNamed(source_, current, checkedReferenceName(property->data, path[i]));
            if (!next)
                return std::nullopt;
            current = *next;
        }
        const auto properties = readPropertiesLenient(current, source_);
        if (!properties)
            return std::nullopt;
        const auto set = properties->uniqueProperty(path.back());
        if (!set || set->format != formStrongRefSet)
            return std::nullopt;
        const std::string base = checkedReferenceName(set->data, path.back());
        const auto indexEntry = childNamed(source_, current, base + " index");
        if (!indexEntry)
            return std::nullopt;
        std::optional<StrongRefSetIndex> index;
        // An index that does not parse counts as an unresolved name, not as a failure of the whole
        // resolution.
        try {
            index = StrongRefSetIndex::parseSet(readWholeStream(*indexEntry, source_));
        } catch (const CFBWriteError&) {
            return std::nullopt;
        }
        for (const auto& entry : index->entries) {
            if (entry.keyBytes != ref.key)
                continue;
            // The index maps the 16-byte key to a local key, and the member's storage name is
            // built from the set name and that local key.
            const auto member = childNamed(source_, current, memberStorageName(base, entry.localKey));
            if (!member)
                return std::nullopt;
            const auto memberProperties = readPropertiesLenient(*member, source_);
            if (!memberProperties)
                return std::nullopt;
            const auto name = memberProperties->uniqueProperty(pidSlotName);
            if (!name || name->format != formData)
                return std::nullopt;
            return stripDefinitionPrefix(decodeStorageName(name->data));
        }
        return std::nullopt;
    }

private:
    SubsetSource& source_;
    // Optional so that a table that was read and is empty differs from one not read yet.
    std::optional<std::vector<std::vector<std::uint16_t>>> table_;
};

// The one listed SlotID an event slot's markers describe, or none.
std::optional<std::uint32_t> markerDescribedSlot(SubsetSource& source, const keelson::DirEntry& slot)
{
    const auto segment = slotSegmentEntry(source, slot);
    if (!segment)
        return std::nullopt;
    const auto segmentProperties = readPropertiesStream(*segment, source);
    if (!segmentProperties)
        return std::nullopt;

    // Gathers the property streams that may carry described slots. A segment without a Components
    // property counts as its own single component; otherwise each member of the vector supplies
    // one.
    std::vector<RawPropertyStream> components;
    const auto list = segmentProperties->property(pidComponents);
    if (!list) {
        components.push_back(*segmentProperties);
    } else if (list->format == formStrongRefVector) {
        const std::string base = checkedReferenceName(list->data, pidComponents);
        const auto indexEntry = childNamed(source, *segment, base + " index");
        if (!indexEntry)
            return std::nullopt;
        const auto index = StrongRefSetIndex::parseVector(readWholeStream(*indexEntry, source));
        for (const auto key : index.localKeys) {
            const auto member = childNamed(source, *segment, memberStorageName(base, key));
            // One member that cannot be found makes the whole answer none, since the remaining
            // ones could point to a single slot only by omission.
            if (!member)
                return std::nullopt;
            const auto& children = source.cf.children(*member);
            const auto stream = children.find("properties");
            if (stream == children.end() || stream->second.isStorage())
                return std::nullopt;
            components.push_back(RawPropertyStream::parse(readWholeStream(stream->second, source)));
        }
    } else {
        return std::nullopt;
    }

    // A set, so markers repeating one SlotID still agree: values [2] and [2] answer 2, while [2]
    // and [3] answer none.
    std::set<std::uint32_t> described;
    for (const auto& component : components) {
        const auto slots = component.uniqueProperty(pidDescribedSlots);
        // Each component must name at least one slot in whole 4-byte units; one that does not
        // leaves the event slot undecided.
        if (!slots || slots->format != formData || slots->data.empty() || slots->data.size() % 4 != 0)
            return std::nullopt;
        for (std::size_t offset = 0; offset < slots->data.size(); offset += 4)
            described.insert(keelson::readUInt32LE(slots->data, offset));
    }
    if (described.size() != 1)
        return std::nullopt;
    return *described.begin();
}

bool isSoundKey(const std::vector<std::uint8_t>& key)
{
    // The four-iterator form also compares lengths, so a key that is not 16 bytes long matches
    // neither constant.
    const auto equals = [&key](const auto& known) { return std::equal(key.begin(), key.end(), known.begin(), known.end()); };
    return equals(soundDataDefinitionKey) || equals(legacySoundDataDefinitionKey);
}

// Runs `examine`, turning an unreadable record into recordUnreadable for `slotID`.
template <typename Examine>
auto asRecordOf(std::uint32_t slotID, Examine&& examine)
{
    // Only the kinds that mean bad stored data are converted; other kinds are rethrown as they
    // are. A SlotOrderFailure thrown inside `examine` matches neither handler and passes through
    // unchanged.
    try {
        return examine();
    } catch (const SourceStructureFailure& failure) {
        if (failure.kind() != SourceStructureFailure::Kind::malformed)
            throw;
        throw SlotOrderFailure::recordUnreadable(slotID, failure.text());
    } catch (const CFBWriteError& error) {
        if (error.kind() != CFBWriteError::Kind::invalidArgument)
            throw;
        throw SlotOrderFailure::recordUnreadable(slotID, error.text());
    }
}

std::vector<std::uint32_t> slotIDsInVectorOrder(const std::vector<KeptSlot>& keptSlots)
{
    std::vector<std::uint32_t> ids;
    for (const auto& slot : keptSlots)
        ids.push_back(slot.slotID);
    return ids;
}

} // namespace

// Counts each requested ID and compares both ways. Order [3, 1, 1, 9] against {1, 2, 3} gives
// missing [2], extra [9] and duplicated [1].
std::optional<SlotOrderFailure> validateSlotOrder(const std::vector<std::uint32_t>& order,
    const std::set<std::uint32_t>& slotIDs)
{
    std::map<std::uint32_t, int> counts;
    for (const auto id : order)
        ++counts[id];
    std::vector<std::uint32_t> missing, extra, duplicated;
    for (const auto id : slotIDs)
        if (!counts.contains(id))
            missing.push_back(id);
    // Walking the map yields ascending IDs, each once, as the failure's lists require. An unknown
    // ID requested twice lands in both extra and duplicated.
    for (const auto& [id, count] : counts) {
        if (!slotIDs.contains(id))
            extra.push_back(id);
        if (count > 1)
            duplicated.push_back(id);
    }
    if (missing.empty() && extra.empty() && duplicated.empty())
        return std::nullopt;
    return SlotOrderFailure::mismatch(std::move(missing), std::move(extra), std::move(duplicated));
}

// Groups items into units, then refills the positions of the movable units in the requested order
// while the others stay between them. For listed 1, a marker describing 1, a fixed slot and listed
// 2, the order [2, 1] gives [3, 2, 0, 1]. The fixed slot keeps its rank among the units, but its
// index shifts from 2 to 1 because the units around it differ in length.
std::optional<std::vector<std::size_t>> planSlotPermutation(const std::vector<SlotOrderItem>& items,
    const std::vector<std::uint32_t>& order)
{
    struct Unit {
        std::vector<std::size_t> members;
        bool movable = false;
    };
    std::vector<Unit> units;
    for (std::size_t i = 0; i < items.size();) {
        Unit unit;
        unit.members.push_back(i);
        if (items[i].role == SlotOrderItem::Role::listed) {
            unit.movable = true;
            std::size_t j = i + 1;
            // Only an unbroken run directly behind the listed slot joins its unit. A marker that
            // stands in front, follows a gap or describes nothing known becomes a unit of its own
            // that does not move.
            while (j < items.size() && items[j].role == SlotOrderItem::Role::marker
                && items[j].describes == items[i].slotID)
                unit.members.push_back(j++);
            i = j;
        } else {
            ++i;
        }
        units.push_back(std::move(unit));
    }

    // The listed SlotIDs as they stand now, with a lookup from each to its unit. Markers and fixed
    // slots are left out, as the requested order names listed slots only.
    std::vector<std::uint32_t> current;
    std::map<std::uint32_t, std::size_t> unitBySlotID;
    for (std::size_t u = 0; u < units.size(); ++u)
        if (units[u].movable) {
            const auto id = items[units[u].members.front()].slotID;
            current.push_back(id);
            unitBySlotID.emplace(id, u);
        }
    if (current == order)
        return std::nullopt;

    std::vector<std::size_t> result;
    std::size_t movablePosition = 0;
    for (const auto& unit : units) {
        const Unit* placed = &unit;
        if (unit.movable) {
            // The resolution has checked that the order is a permutation of the
            // listed SlotIDs, each carried by one slot.
            const auto found = movablePosition < order.size() ? unitBySlotID.find(order[movablePosition])
                                                              : unitBySlotID.end();
            // Reached only when a caller passes an order that was not validated first; the lists
            // are empty because the exact difference is not worked out here.
            if (found == unitBySlotID.end())
                throw SlotOrderFailure::mismatch({}, {}, {});
            placed = &units[found->second];
            ++movablePosition;
        }
        result.insert(result.end(), placed->members.begin(), placed->members.end());
    }
    return result;
}

// Position decides the number: the existing numbers are sorted and the k-th slot gets the k-th.
// For (7, 4), (5, 1), (6, 9) the sorted numbers are 1, 4, 9, so 7 gets 1, 5 gets 4 and 6 is left
// out because its 9 stays.
std::map<std::uint32_t, std::uint32_t> reassignPhysicalTrackNumbers(
    const std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>>& soundSlots)
{
    std::map<std::uint32_t, std::uint32_t> renumbered;
    const bool anyNumbered = std::any_of(
        soundSlots.begin(), soundSlots.end(), [](const auto& slot) { return slot.second.has_value(); });
    // Sound slots that all lack a number are a valid state, so nothing is invented for them. A mix
    // of numbered and unnumbered slots is refused below.
    if (!anyNumbered)
        return renumbered;

    std::map<std::uint32_t, int> numberCounts;
    for (const auto& slot : soundSlots)
        if (slot.second)
            ++numberCounts[*slot.second];
    // Collects both unnumbered slots and those sharing a number. With numbers 1, none, 1, 2 the
    // first three are reported and the last is not.
    std::set<std::uint32_t> ambiguous;
    for (const auto& [slotID, number] : soundSlots)
        if (!number || numberCounts[*number] > 1)
            ambiguous.insert(slotID);
    if (!ambiguous.empty())
        throw SlotOrderFailure::trackNumberingAmbiguous({ambiguous.begin(), ambiguous.end()});

    std::vector<std::uint32_t> numbers;
    // The dereference relies on the ambiguity check above, which has thrown if a number was
    // absent.
    for (const auto& slot : soundSlots)
        numbers.push_back(*slot.second);
    std::sort(numbers.begin(), numbers.end());
    for (std::size_t k = 0; k < soundSlots.size(); ++k)
        if (*soundSlots[k].second != numbers[k])
            renumbered[soundSlots[k].first] = numbers[k];
    return renumbered;
}

std::string decodeStorageName(const std::vector<std::uint8_t>& bytes)
{
    return keelson::decodeUTF16LE(bytes);
}

SlotOrderResolution resolveSlotOrder(SubsetSource& source, const std::vector<KeptSlot>& keptSlots,
    const std::optional<std::vector<std::uint32_t>>& order)
{
    // The answer for both "no order requested" and "already in that order": no local keys, no
    // rewritten streams, and the SlotIDs as they stand.
    SlotOrderResolution unchanged{std::nullopt, slotIDsInVectorOrder(keptSlots), {}};
    if (!order)
        return unchanged;

    // Counts listed slots per SlotID, because two slots carrying the same ID could not be told
    // apart in a requested order.
    std::map<std::uint32_t, int> listedCounts;
    for (const auto& slot : keptSlots)
        if (slot.listed)
            ++listedCounts[slot.slotID];
    std::set<std::uint32_t> notListed, shared;
    for (const auto id : *order) {
        const auto found = listedCounts.find(id);
        if (found == listedCounts.end())
            notListed.insert(id);
        else if (found->second > 1)
            shared.insert(id);
    }
    // The checks run from most to least specific. Once this one has passed, every requested ID is
    // a listed one, so the mismatch check further down can only find missing or duplicated IDs.
    if (!notListed.empty())
        throw SlotOrderFailure::notReorderable({notListed.begin(), notListed.end()});
    if (!shared.empty())
        throw SlotOrderFailure::slotIDShared({shared.begin(), shared.end()});
    std::set<std::uint32_t> listedIDs;
    for (const auto& [id, count] : listedCounts)
        listedIDs.insert(id);
    // Together with the shared check, this proves that every listed SlotID is requested once and
    // carried by one slot, which planSlotPermutation depends on.
    if (auto mismatch = validateSlotOrder(*order, listedIDs))
        throw *mismatch;

    std::vector<SlotOrderItem> items;
    for (const auto& slot : keptSlots) {
        SlotOrderItem item{slot.slotID, SlotOrderItem::Role::fixed, std::nullopt};
        if (slot.listed) {
            item.role = SlotOrderItem::Role::listed;
        } else if (slot.classID == eventMobSlotClassID) {
            item.role = SlotOrderItem::Role::marker;
            try {
                const auto described = markerDescribedSlot(source, slot.entry);
                // A marker tied to a slot that is not listed keeps `describes` empty, so it
                // neither travels nor takes part in renumbering.
                if (described && listedIDs.contains(*described))
                    item.describes = described;
            } catch (const std::exception&) {
                // An event slot whose markers cannot be read stays where it is.
            }
        }
        items.push_back(item);
    }

    // Read once for all kept slots, fixed ones included, and before it is known whether anything
    // moves. The same objects are later edited and serialised.
    std::vector<std::optional<RawPropertyStream>> properties;
    for (const auto& slot : keptSlots)
        properties.push_back(readPropertiesStream(slot.entry, source));

    const auto permutation = planSlotPermutation(items, *order);
    if (!permutation)
        return unchanged;

    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> soundSlots;
    std::map<std::uint32_t, std::uint32_t> oldNumbers;
    std::set<std::uint32_t> namedSound;
    DataDefinitionNames names(source);
    // Goes through the slots in their new order, because reassignPhysicalTrackNumbers deals the
    // numbers out by position in soundSlots.
    for (const auto index : *permutation) {
        const auto& slot = keptSlots[index];
        if (!slot.listed)
            continue;
        // The 0 returned on each path is unused; it only gives the lambda one return type.
        asRecordOf(slot.slotID, [&] {
            const auto definition = segmentDataDefinition(source, slot.entry);
            const auto number = readPhysicalTrackNumber(properties[index], slot.slotID);
            if (!definition) {
                // With a number but no definition it cannot be told whether the slot belongs to
                // the sound numbering, so the order is refused. Without a number the slot has no
                // part in it and is passed over.
                if (number)
                    throw SlotOrderFailure::recordUnreadable(slot.slotID, "segment DataDefinition unreadable");
                return 0;
            }
            if (isSoundKey(definition->key)) {
                // Unnumbered sound slots are added too, so that a mix of numbered and unnumbered
                // ones is noticed.
                soundSlots.emplace_back(slot.slotID, number);
                if (number)
                    oldNumbers[slot.slotID] = *number;
                return 0;
            }
            // A numbered slot whose key is neither known Sound key but whose definition is named
            // "Sound" cannot be classed with confidence. It is collected, not thrown at once, so
            // that the failure lists every such slot.
            if (number && names.resolve(*definition) == std::optional<std::string>("Sound"))
                namedSound.insert(slot.slotID);
            return 0;
        });
    }
    if (!namedSound.empty())
        throw SlotOrderFailure::dataKindUnknown({namedSound.begin(), namedSound.end()});

    // May throw; it runs before any stream is edited, so an ambiguous numbering leaves no
    // half-built result.
    const auto newNumbers = reassignPhysicalTrackNumbers(soundSlots);

    SlotOrderResolution resolution;
    for (std::size_t i = 0; i < keptSlots.size(); ++i) {
        const auto& slot = keptSlots[i];
        std::optional<std::uint32_t> newNumber;
        if (items[i].role == SlotOrderItem::Role::listed) {
            if (const auto found = newNumbers.find(slot.slotID); found != newNumbers.end())
                newNumber = found->second;
        } else if (items[i].role == SlotOrderItem::Role::marker && items[i].describes) {
            // An event slot follows the renumbering of the slot it describes, even when it does
            // not stand right behind it, but only if it carried the same old number. When the
            // described slot goes from 1 to 2, an event slot numbered 1 becomes 2, while one
            // numbered 5 or without a number is left alone.
            const auto described = *items[i].describes;
            const auto renumbered = newNumbers.find(described);
            const auto old = oldNumbers.find(described);
            if (renumbered != newNumbers.end() && old != oldNumbers.end()) {
                const auto own = asRecordOf(described, [&] { return readPhysicalTrackNumber(properties[i], slot.slotID); });
                if (own == old->second)
                    newNumber = renumbered->second;
            }
        }
        if (!newNumber)
            continue;
        auto& stream = properties[i];
        // Looks up the property inside the stream itself, since the edit must land in the object
        // that is serialised below.
        RawProperty* property = nullptr;
        if (stream)
            for (auto& candidate : stream->properties)
                if (candidate.pid == pidPhysicalTrackNumber) {
                    property = &candidate;
                    break;
                }
        if (property == nullptr)
            throw CFBWriteError::invalidArgument(
                fmt::format("slot {}: PhysicalTrackNumber vanished between read and rewrite", slot.slotID));
        // Emptied first because the new value is appended. The number 2 is stored as 02 00 00 00,
        // and the property keeps its pid and stored form.
        property->data.clear();
        appendUInt32LE(*newNumber, property->data);
        // The complete stream is written again with its own byte order and version, so the other
        // properties are carried along with the changed one.
        resolution.rewrittenStreams[slot.storageName]
            = RawPropertyStream::serialize(stream->byteOrder, stream->version, stream->properties);
    }

    std::vector<std::uint32_t> localKeys;
    // Both lists are filled from the same permutation, so a position in one names the same slot in
    // the other. Setting slotVectorLocalKeys at all is what tells the caller that slots move, even
    // if no number changed.
    for (const auto index : *permutation) {
        localKeys.push_back(keptSlots[index].localKey);
        resolution.keptSlotOrder.push_back(keptSlots[index].slotID);
    }
    resolution.slotVectorLocalKeys = std::move(localKeys);
    return resolution;
}

} // namespace keelsonwrite
