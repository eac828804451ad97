#include "Keelson/parse/AAFParsedSourceReference.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

// Built in place, in field order (see AAFParsedClip::decode).
AAFParsedSourceReference AAFParsedSourceReference::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedSourceReference{
        .essenceIndex = keyed.decodeIfPresent<std::int64_t>("essence_index").value_or(-1),
        .channel = keyed.decode<std::int64_t>("channel"),
        .sourceMobID = keyed.decodeIfPresent<AAFParsedMobID>("source_mob_id"),
        .masterMobID = keyed.decodeIfPresent<AAFParsedMobID>("master_mob_id"),
        .sourceMobSlotID = keyed.decode<std::int64_t>("source_mob_slot_id"),
        .masterMobSlotID = keyed.decode<std::int64_t>("master_mob_slot_id"),
        .slotEditRate = keyed.decodeIfPresent<AAFParsedRational>("slot_edit_rate"),
        .slotOriginEditUnits = keyed.decode<std::int64_t>("slot_origin_edit_units"),
    };
}

} // namespace keelson
