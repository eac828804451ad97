#include "Keelson/parse/AAFParsedGainEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

#include <utility>

namespace keelson {

// Built in place (see AAFParsedClip::decode); "role" is read third, ahead of
// its place among the fields.
AAFParsedGainEnvelope AAFParsedGainEnvelope::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    const bool present = keyed.decode<bool>("present");
    std::string kind = keyed.decode<std::string>("kind");
    std::optional<std::string> role = keyed.decodeIfPresent<std::string>("role");
    return AAFParsedGainEnvelope{
        .present = present,
        .kind = std::move(kind),
        .rawFlags = keyed.decodeIfPresent<std::uint32_t>("raw_flags"),
        .interpolation = keyed.decodeIfPresent<std::string>("interpolation"),
        .interpolationRawName = keyed.decodeIfPresent<std::string>("interpolation_raw_name"),
        .constantValue = keyed.decodeIfPresent<double>("constant_value"),
        .constantValueRational = keyed.decodeIfPresent<AAFParsedRational>("constant_value_rational"),
        .points = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points"),
        .role = std::move(role),
    };
}

} // namespace keelson
