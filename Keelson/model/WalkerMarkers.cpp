/*
 * Collects the comment markers on a composition's event slots into a list of records. walkMarkers
 * first maps slot IDs to slots and looks up two property ids by name in the file's meta
 * dictionary, then builds a record for each marker it meets. The track label comes from the slot
 * the marker describes, or failing that from the event slot that holds it; the color is read from
 * either of two stored forms. A missing track or color gives null.
 */
#include "Keelson/model/WalkerMarkers.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerComposition.h"
#include "Keelson/model/WalkerSourcesDetail.h"
#include "Keelson/storage/ByteReaders.h"

namespace keelson {

using namespace walkerdetail;

namespace {

// The pid of the first property definition with one of the names; classes in
// ascending AUID text, definitions in list order.
std::optional<std::uint16_t> metaDictionaryPIDNamed(AAFDocument& document,
                                                    std::initializer_list<std::string_view> names) {
    const std::optional<MetaDictionaryData>& meta = document.metaDictionary();
    if (!meta) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, const std::vector<MetaDictionaryData::PropertyDef>*>> classes;
    classes.reserve(meta->propertyDefsByClass.size());
    for (const auto& [classAUID, defs] : meta->propertyDefsByClass) {
        // Holds pointers to the definition lists instead of copying them, so the entries are valid
        // only as long as meta.
        classes.emplace_back(classAUID.description(), &defs);
    }
    // Fixes the order, so that the same pid is found each time when two classes define a matching
    // name.
    std::sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : classes) {
        for (const MetaDictionaryData::PropertyDef& def : *entry.second) {
            if (std::find(names.begin(), names.end(), std::string_view(def.name)) != names.end()) {
                return def.pid;
            }
        }
    }
    return std::nullopt;
}

// Another integer type counts as no value, which sends markerTrack to its fallback.
std::optional<std::uint32_t> uint32ValueOf(const std::optional<AAFValue>& value) {
    const auto* number = value ? value->get<AAFValue::UInt32>() : nullptr;
    return number ? std::optional<std::uint32_t>(number->value) : std::nullopt;
}

DictValue colorDictionary(std::int64_t r, std::int64_t g, std::int64_t b) {
    DictValue out = DictValue::map();
    out["r"_key] = r;
    out["g"_key] = g;
    out["b"_key] = b;
    return out;
}

DictValue markerRecord(AAFObject& marker, MobSlot& eventSlot, const MarkerSlotMap& slots,
                                std::optional<std::uint16_t> userPID, std::optional<std::uint16_t> colorPID) {
    DictValue out = DictValue::map();
    // A missing or non-integer position is written as 0, the same as a marker at the very start.
    std::int64_t position = 0;
    if (std::optional<AAFValue> value = marker.propertyValue(0x0601)) {
        position = integerValue(*value).value_or(0);
    }
    out["position_edit_units"_key] = position;
    // The rate comes from the event slot, whose edit units the position is counted in.
    out["edit_rate"_key] = rationalOrNull(eventSlot.rationalProperty(0x4901));
    out["comment"_key] = nonEmptyTextOrNull(marker.stringProperty(0x0602));
    out["user"_key] = userPID ? nonEmptyTextOrNull(marker.stringProperty(*userPID)) : DictValue(nullptr);
    out["track"_key] = nonEmptyTextOrNull(markerTrack(marker, eventSlot, slots));
    out["color"_key] = orNull(markerColor(marker, colorPID));
    return out;
}

} // namespace

// Names are compared case-sensitively, so both spellings have to be listed.
std::optional<std::uint16_t> commentMarkerUserPID(AAFDocument& document) {
    return metaDictionaryPIDNamed(document, {"CommentMarkerUSer", "CommentMarkerUser"});
}

std::optional<std::uint16_t> commentMarkerColorPID(AAFDocument& document) {
    return metaDictionaryPIDNamed(document, {"CommentMarkerColor"});
}

// Reads the slot IDs from whichever form the property arrived in, keeping stored order since
// markerTrack uses the first one. A form not handled here gives an empty list.
std::vector<std::uint32_t> describedSlotIDs(AAFObject& marker) {
    std::vector<std::uint32_t> ids;
    const std::optional<AAFValue> value = marker.propertyValue(0x6102);
    if (!value) {
        return ids;
    }
    if (const auto* wide = value->get<AAFValue::Int64Array>()) {
        for (std::int64_t v : wide->values) {
            // Wider values keep their low 32 bits: 4294967298 becomes slot 2.
            ids.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
        }
    } else if (const auto* narrow = value->get<AAFValue::UInt32Array>()) {
        ids = narrow->values;
    } else if (const auto* array = value->get<AAFValue::Array>()) {
        for (const AAFValue& element : array->elements) {
            // Only the listed integer kinds get as far as dereferencing the integerValue result;
            // other elements are skipped.
            switch (element.kind()) {
            case AAFValue::Kind::uint8:
            case AAFValue::Kind::int16:
            case AAFValue::Kind::uint16:
            case AAFValue::Kind::int32:
            case AAFValue::Kind::uint32:
            case AAFValue::Kind::int64:
            case AAFValue::Kind::uint64:
                // int16 as its value; the 32/64-bit cases keep their low 32 bits.
                ids.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*integerValue(element))));
                break;
            default:
                break;
            }
        }
    } else if (const auto* raw = value->get<AAFValue::Raw>()) {
        // The property has no registry decoder and arrives raw: a set of UInt32.
        if (raw->bytes.size() % 4 == 0) {
            // Eight bytes give two IDs, 02 00 00 00 reading as 2; a length that isn't a multiple
            // of four gives none.
            for (std::size_t offset = 0; offset < raw->bytes.size(); offset += 4) {
                ids.push_back(readUInt32LE(raw->bytes, offset));
            }
        }
    }
    return ids;
}

// Only the first described ID counts. A described Picture slot with track number 2 gives "V2". If
// that slot has no number, the event slot's number is used but the letter stays, so 5 there gives
// "V5"; if the described slot isn't found, it gives "A5".
std::optional<std::string> markerTrack(AAFObject& marker, MobSlot& eventSlot, const MarkerSlotMap& slots) {
    char letter = 'A';
    std::optional<std::uint32_t> number;
    const std::vector<std::uint32_t> ids = describedSlotIDs(marker);
    if (!ids.empty()) {
        if (auto it = slots.find(ids.front()); it != slots.end()) {
            MobSlot& described = *it->second;
            number = uint32ValueOf(described.propertyValue(0x4804));
            Segment* segment = described.segment();
            DataDef* definition = segment ? segment->dataDefinition() : nullptr;
            const std::optional<std::string> name = definition ? definition->bareName() : std::nullopt;
            letter = name == std::optional<std::string>("Picture") ? 'V' : 'A';
        }
    }
    if (!number) {
        number = uint32ValueOf(eventSlot.propertyValue(0x4804));
    }
    if (!number) {
        return std::nullopt;
    }
    return fmt::format("{}{}", letter, *number);
}

std::optional<DictValue> markerColor(AAFObject& marker, std::optional<std::uint16_t> pid) {
    if (!pid) {
        return std::nullopt;
    }
    const std::optional<AAFValue> value = marker.propertyValue(*pid);
    if (!value) {
        return std::nullopt;
    }
    // Raw bytes hold three 16-bit channels, passed on unscaled: 00 FF as the first pair gives r =
    // 65280. Bytes after the sixth are ignored.
    if (const auto* raw = value->get<AAFValue::Raw>()) {
        if (raw->bytes.size() < 6) {
            return std::nullopt;
        }
        // Little-endian like every AAF value.
        return colorDictionary(readUInt16LE(raw->bytes, 0), readUInt16LE(raw->bytes, 2), readUInt16LE(raw->bytes, 4));
    }
    if (const auto* record = value->get<AAFValue::Record>()) {
        // Fields are taken by position, and one channel that isn't an integer drops the whole
        // color.
        if (record->fields.size() < 3) {
            return std::nullopt;
        }
        const auto r = integerValue(record->fields[0].value);
        const auto g = integerValue(record->fields[1].value);
        const auto b = integerValue(record->fields[2].value);
        if (r && g && b) {
            return colorDictionary(*r, *g, *b);
        }
    }
    return std::nullopt;
}

DictValue Walker::walkMarkers(CompositionMob& composition) {
    DictValue markers = DictValue::list();
    const std::vector<MobSlot*> slots = composition.slots();
    MarkerSlotMap slotMap;
    // The map must be complete before a marker is read, as a marker may describe a slot that comes
    // later. Of two slots with the same ID, the later one stays.
    for (MobSlot* slot : slots) {
        slotMap[slot->slotID()] = slot;
    }
    // Looked up once per walk, since each lookup sorts the class list again.
    const std::optional<std::uint16_t> userPID = commentMarkerUserPID(document);
    const std::optional<std::uint16_t> colorPID = commentMarkerColorPID(document);
    for (MobSlot* slot : slots) {
        if (slot->classKind() != AAFClassKind::eventMobSlot) {
            continue;
        }
        // Records follow slot order, then component order within the slot; they aren't sorted by
        // position.
        for (AAFObject* component : slotSegmentContributions(*slot)) {
            if (component->isA(AAFClassKind::commentMarker)) {
                markers.append(markerRecord(*component, *slot, slotMap, userPID, colorPID));
            }
        }
    }
    return markers;
}

} // namespace keelson
