#include "Keelson/parse/AAFParsedGainEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedGainEnvelope AAFParsedGainEnvelope::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedGainEnvelope out;
    out.present = keyed.decode<bool>("present");
    out.kind = keyed.decode<std::string>("kind");
    out.role = keyed.decodeIfPresent<std::string>("role");
    out.rawFlags = keyed.decodeIfPresent<std::uint32_t>("raw_flags");
    out.interpolation = keyed.decodeIfPresent<std::string>("interpolation");
    out.interpolationRawName = keyed.decodeIfPresent<std::string>("interpolation_raw_name");
    out.constantValue = keyed.decodeIfPresent<double>("constant_value");
    out.constantValueRational = keyed.decodeIfPresent<AAFParsedRational>("constant_value_rational");
    out.points = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points");
    return out;
}

} // namespace keelson
