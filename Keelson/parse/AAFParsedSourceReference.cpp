#include "Keelson/parse/AAFParsedSourceReference.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedSourceReference AAFParsedSourceReference::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedSourceReference out;
    out.essenceIndex = keyed.decodeIfPresent<std::int64_t>("essence_index").value_or(-1);
    out.channel = keyed.decode<std::int64_t>("channel");
    out.sourceMobID = keyed.decodeIfPresent<AAFParsedMobID>("source_mob_id");
    out.masterMobID = keyed.decodeIfPresent<AAFParsedMobID>("master_mob_id");
    out.sourceMobSlotID = keyed.decode<std::int64_t>("source_mob_slot_id");
    out.masterMobSlotID = keyed.decode<std::int64_t>("master_mob_slot_id");
    out.slotEditRate = keyed.decodeIfPresent<AAFParsedRational>("slot_edit_rate");
    out.slotOriginEditUnits = keyed.decode<std::int64_t>("slot_origin_edit_units");
    return out;
}

} // namespace keelson
