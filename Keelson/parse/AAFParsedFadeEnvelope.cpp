#include "Keelson/parse/AAFParsedFadeEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

// Built in place, in field order (see AAFParsedClip::decode).
AAFParsedFadeEnvelope AAFParsedFadeEnvelope::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedFadeEnvelope{
        .present = keyed.decode<bool>("present"_key),
        .kind = keyed.decode<AAFParsedText>("kind"_key),
        .rawFlags = keyed.decodeIfPresent<std::uint32_t>("raw_flags"_key),
        .interpolation = keyed.decodeIfPresent<AAFParsedText>("interpolation"_key),
        .interpolationRawName = keyed.decodeIfPresent<AAFParsedText>("interpolation_raw_name"_key),
        .durationEditUnits = keyed.decodeIfPresent<std::int64_t>("duration_edit_units"_key),
        .cutPointEditUnits = keyed.decodeIfPresent<std::int64_t>("cut_point_edit_units"_key),
        .curveType = keyed.decodeIfPresent<AAFParsedText>("curve_type"_key),
        .previousClipIndex = keyed.decodeIfPresent<std::int64_t>("previous_clip_index"_key),
        .nextClipIndex = keyed.decodeIfPresent<std::int64_t>("next_clip_index"_key),
        .timelineStartEditUnits = keyed.decodeIfPresent<std::int64_t>("timeline_start_edit_units"_key),
        .points = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points"_key),
        .points2 = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points_2"_key),
    };
}

} // namespace keelson
