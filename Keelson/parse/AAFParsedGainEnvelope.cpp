#include "Keelson/parse/AAFParsedGainEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

#include <utility>

namespace keelson {

// Keys are read in their own order (the first missing one is the one
// reported; "role" third, ahead of its place among the keys), then placed by
// field.
AAFParsedGainEnvelope AAFParsedGainEnvelope::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    const bool present = keyed.decode<bool>("present"_key);
    AAFParsedText kind = keyed.decode<AAFParsedText>("kind"_key);
    // Most envelopes are absent ones, with these two keys alone (a map's keys
    // are distinct): the optional keys need no search.
    if (decoder.value().size() == 2) {
        AAFParsedGainEnvelope absent;
        absent.kind = std::move(kind);
        absent.present = present;
        return absent;
    }
    AAFParsedOptionalText role(keyed.decodeIfPresent<AAFParsedText>("role"_key));
    const AAFParsedOptional<std::uint32_t> rawFlags(keyed.decodeIfPresent<std::uint32_t>("raw_flags"_key));
    AAFParsedOptionalText interpolation(keyed.decodeIfPresent<AAFParsedText>("interpolation"_key));
    AAFParsedOptionalText interpolationRawName(keyed.decodeIfPresent<AAFParsedText>("interpolation_raw_name"_key));
    const AAFParsedOptional<double> constantValue(keyed.decodeIfPresent<double>("constant_value"_key));
    const AAFParsedOptional<AAFParsedRational> constantValueRational(
        keyed.decodeIfPresent<AAFParsedRational>("constant_value_rational"_key));
    return AAFParsedGainEnvelope{
        .points = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points"_key),
        .interpolation = std::move(interpolation),
        .interpolationRawName = std::move(interpolationRawName),
        .role = std::move(role),
        .kind = std::move(kind),
        .constantValue = constantValue,
        .constantValueRational = constantValueRational,
        .rawFlags = rawFlags,
        .present = present,
    };
}

} // namespace keelson
