#include "Keelson/parse/AAFParsedGainEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

#include <utility>

namespace keelson {

namespace {

enum ParsedGainField : std::size_t {
    gainPresentField,
    gainKindField,
    gainRoleField,
    gainRawFlagsField,
    gainInterpolationField,
    gainInterpolationRawNameField,
    gainConstantValueField,
    gainConstantValueRationalField,
    gainPointsField,
    parsedGainFieldCount
};

const DictFieldTable<parsedGainFieldCount>& parsedGainFields() {
    static const DictFieldTable<parsedGainFieldCount> table({
        "present"_key,
        "kind"_key,
        "role"_key,
        "raw_flags"_key,
        "interpolation"_key,
        "interpolation_raw_name"_key,
        "constant_value"_key,
        "constant_value_rational"_key,
        "points"_key,
    });
    return table;
}

// One return value, so it is made in the caller's place rather than moved
// there.
AAFParsedGainEnvelope absentGainEnvelope(AAFParsedText&& kind, bool present) {
    AAFParsedGainEnvelope out;
    out.kind = std::move(kind);
    out.present = present;
    return out;
}

} // namespace

// Keys are read in their own order (the first missing one is the one
// reported; "role" third, ahead of its place among the keys), then placed by
// field.
AAFParsedGainEnvelope AAFParsedGainEnvelope::decode(const DictDecoder& decoder) {
    // The walker's absent envelope: "present" then "kind", nothing else.
    const DictValue& value = decoder.value();
    if (value.isMap() && value.size() == 2) {
        const std::span<const DictValue::Entry> entries = value.entries();
        if (entries[0].key() == "present"_key && entries[1].key() == "kind"_key && entries[0].value.isBool() &&
            entries[1].value.isText()) {
            return absentGainEnvelope(AAFParsedText::decode(DictDecoder(entries[1].value, decoder.path())),
                                     entries[0].value.asBool());
        }
    }
    const DictFields<parsedGainFieldCount> fields(decoder, parsedGainFields());
    const bool present = fields.decode<bool>(gainPresentField);
    AAFParsedText kind = fields.decode<AAFParsedText>(gainKindField);
    // Most envelopes are absent ones, with these two keys alone (a map's keys
    // are distinct): the optional keys need no decoding.
    if (decoder.value().size() == 2) return absentGainEnvelope(std::move(kind), present);
    AAFParsedOptionalText role(fields.decodeIfPresent<AAFParsedText>(gainRoleField));
    const AAFParsedOptional<std::uint32_t> rawFlags(fields.decodeIfPresent<std::uint32_t>(gainRawFlagsField));
    AAFParsedOptionalText interpolation(fields.decodeIfPresent<AAFParsedText>(gainInterpolationField));
    AAFParsedOptionalText interpolationRawName(fields.decodeIfPresent<AAFParsedText>(gainInterpolationRawNameField));
    const AAFParsedOptional<double> constantValue(fields.decodeIfPresent<double>(gainConstantValueField));
    const AAFParsedOptional<AAFParsedRational> constantValueRational(
        fields.decodeIfPresent<AAFParsedRational>(gainConstantValueRationalField));
    return AAFParsedGainEnvelope{
        .points = fields.decodeIfPresent<std::vector<AAFParsedGainPoint>>(gainPointsField),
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
