#include "Keelson/parse/AAFParsedFadeEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

#include <utility>

namespace keelson {

// Keys are read in their own order (the first missing one is the one
// reported), then placed by field.
AAFParsedFadeEnvelope AAFParsedFadeEnvelope::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    const bool present = keyed.decode<bool>("present"_key);
    AAFParsedText kind = keyed.decode<AAFParsedText>("kind"_key);
    // Most envelopes are absent ones, with these two keys alone (a map's keys
    // are distinct): the optional keys need no search.
    if (decoder.value().size() == 2) {
        AAFParsedFadeEnvelope absent;
        absent.kind = std::move(kind);
        absent.present = present;
        return absent;
    }
    const AAFParsedOptional<std::uint32_t> rawFlags(keyed.decodeIfPresent<std::uint32_t>("raw_flags"_key));
    AAFParsedOptionalText interpolation(keyed.decodeIfPresent<AAFParsedText>("interpolation"_key));
    AAFParsedOptionalText interpolationRawName(keyed.decodeIfPresent<AAFParsedText>("interpolation_raw_name"_key));
    const AAFParsedOptional<std::int64_t> duration(keyed.decodeIfPresent<std::int64_t>("duration_edit_units"_key));
    const AAFParsedOptional<std::int64_t> cutPoint(keyed.decodeIfPresent<std::int64_t>("cut_point_edit_units"_key));
    AAFParsedOptionalText curveType(keyed.decodeIfPresent<AAFParsedText>("curve_type"_key));
    const AAFParsedOptional<std::int64_t> previous(keyed.decodeIfPresent<std::int64_t>("previous_clip_index"_key));
    const AAFParsedOptional<std::int64_t> next(keyed.decodeIfPresent<std::int64_t>("next_clip_index"_key));
    const AAFParsedOptional<std::int64_t> start(keyed.decodeIfPresent<std::int64_t>("timeline_start_edit_units"_key));
    return AAFParsedFadeEnvelope{
        .points = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points"_key),
        .points2 = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points_2"_key),
        .interpolation = std::move(interpolation),
        .interpolationRawName = std::move(interpolationRawName),
        .curveType = std::move(curveType),
        .kind = std::move(kind),
        .durationEditUnits = duration,
        .cutPointEditUnits = cutPoint,
        .previousClipIndex = previous,
        .nextClipIndex = next,
        .timelineStartEditUnits = start,
        .rawFlags = rawFlags,
        .present = present,
    };
}

} // namespace keelson
