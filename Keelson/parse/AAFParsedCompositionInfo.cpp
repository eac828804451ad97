/*
 * Decodes the summary of one composition mob. Identity fields may be absent and then stay nullopt,
 * while the slot count and the topmost flag are required, so their struct defaults never stand in
 * for missing keys.
 */
#include "Keelson/parse/AAFParsedCompositionInfo.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedCompositionInfo AAFParsedCompositionInfo::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedCompositionInfo out;
    out.name = keyed.decodeIfPresent<std::string>("name"_key);
    out.mobID = keyed.decodeIfPresent<AAFParsedMobID>("mob_id"_key);
    out.usageCode = keyed.decodeIfPresent<std::string>("usage_code"_key);
    out.slotCount = keyed.decode<std::int64_t>("slot_count"_key);
    out.isTopmost = keyed.decode<bool>("is_topmost"_key);
    return out;
}

} // namespace keelson
