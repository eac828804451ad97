#include "Keelson/parse/AAFParsedGainEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

#include <utility>

namespace keelson {

// Built in place (see AAFParsedClip::decode); "role" is read third, ahead of
// its place among the fields.
AAFParsedGainEnvelope AAFParsedGainEnvelope::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    const bool present = keyed.decode<bool>("present"_key);
    AAFParsedText kind = keyed.decode<AAFParsedText>("kind"_key);
    std::optional<AAFParsedText> role = keyed.decodeIfPresent<AAFParsedText>("role"_key);
    return AAFParsedGainEnvelope{
        .present = present,
        .kind = std::move(kind),
        .rawFlags = keyed.decodeIfPresent<std::uint32_t>("raw_flags"_key),
        .interpolation = keyed.decodeIfPresent<AAFParsedText>("interpolation"_key),
        .interpolationRawName = keyed.decodeIfPresent<AAFParsedText>("interpolation_raw_name"_key),
        .constantValue = keyed.decodeIfPresent<double>("constant_value"_key),
        .constantValueRational = keyed.decodeIfPresent<AAFParsedRational>("constant_value_rational"_key),
        .points = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points"_key),
        .role = std::move(role),
    };
}

} // namespace keelson
