/*
 * Turns one dictionary record into a source reference: an enum numbers the fields, a key table
 * shared by all calls lists their names in the same order, and decode asks for each field by its
 * number.
 */
#include "Keelson/parse/AAFParsedSourceReference.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

namespace {

// The last enumerator counts the ones before it, 8 here, and so sizes the table; a new field goes
// ahead of it.
enum ParsedReferenceField : std::size_t {
    referenceEssenceIndexField,
    referenceChannelField,
    referenceSourceMobField,
    referenceMasterMobField,
    referenceSourceSlotField,
    referenceMasterSlotField,
    referenceSlotEditRateField,
    referenceSlotOriginField,
    parsedReferenceFieldCount
};

const DictFieldTable<parsedReferenceFieldCount>& parsedReferenceFields() {
    // Entry order must follow the enum: "channel" is entry 1, as is referenceChannelField.
    // Swapping the two mob keys would still compile, as both decode to the same type, but would
    // exchange the mobs.
    static const DictFieldTable<parsedReferenceFieldCount> table({
        "essence_index"_key,
        "channel"_key,
        "source_mob_id"_key,
        "master_mob_id"_key,
        "source_mob_slot_id"_key,
        "master_mob_slot_id"_key,
        "slot_edit_rate"_key,
        "slot_origin_edit_units"_key,
    });
    return table;
}

} // namespace

// Built in place, in field order (see AAFParsedClip::decode).
AAFParsedSourceReference AAFParsedSourceReference::decode(const DictDecoder& decoder) {
    const DictFields<parsedReferenceFieldCount> fields(decoder, parsedReferenceFields());
    // Mob IDs and edit rate may be absent and stay empty; channel, slot IDs and origin get no
    // fallback here.
    return AAFParsedSourceReference{
        .essenceIndex = fields.decodeIfPresent<std::int64_t>(referenceEssenceIndexField).value_or(-1),
        .channel = fields.decode<std::int64_t>(referenceChannelField),
        .sourceMobID = fields.decodeIfPresent<AAFParsedMobID>(referenceSourceMobField),
        .masterMobID = fields.decodeIfPresent<AAFParsedMobID>(referenceMasterMobField),
        .sourceMobSlotID = fields.decode<std::int64_t>(referenceSourceSlotField),
        .masterMobSlotID = fields.decode<std::int64_t>(referenceMasterSlotField),
        .slotEditRate = fields.decodeIfPresent<AAFParsedRational>(referenceSlotEditRateField),
        .slotOriginEditUnits = fields.decode<std::int64_t>(referenceSlotOriginField),
    };
}

} // namespace keelson
