#include "Keelson/parse/AAFParsedCompositionInfo.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedCompositionInfo AAFParsedCompositionInfo::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedCompositionInfo out;
    out.name = keyed.decodeIfPresent<std::string>("name");
    out.mobID = keyed.decodeIfPresent<AAFParsedMobID>("mob_id");
    out.usageCode = keyed.decodeIfPresent<std::string>("usage_code");
    out.slotCount = keyed.decode<std::int64_t>("slot_count");
    out.isTopmost = keyed.decode<bool>("is_topmost");
    return out;
}

} // namespace keelson
