#include "Keelson/parse/AAFParsedSourceReference.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

// Built in place, in field order (see AAFParsedClip::decode).
AAFParsedSourceReference AAFParsedSourceReference::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedSourceReference{
        .essenceIndex = keyed.decodeIfPresent<std::int64_t>("essence_index"_key).value_or(-1),
        .channel = keyed.decode<std::int64_t>("channel"_key),
        .sourceMobID = keyed.decodeIfPresent<AAFParsedMobID>("source_mob_id"_key),
        .masterMobID = keyed.decodeIfPresent<AAFParsedMobID>("master_mob_id"_key),
        .sourceMobSlotID = keyed.decode<std::int64_t>("source_mob_slot_id"_key),
        .masterMobSlotID = keyed.decode<std::int64_t>("master_mob_slot_id"_key),
        .slotEditRate = keyed.decodeIfPresent<AAFParsedRational>("slot_edit_rate"_key),
        .slotOriginEditUnits = keyed.decode<std::int64_t>("slot_origin_edit_units"_key),
    };
}

} // namespace keelson
