#include "Keelson/parse/AAFParsedFadeEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

// Built in place, in field order (see AAFParsedClip::decode).
AAFParsedFadeEnvelope AAFParsedFadeEnvelope::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedFadeEnvelope{
        .present = keyed.decode<bool>("present"),
        .kind = keyed.decode<std::string>("kind"),
        .rawFlags = keyed.decodeIfPresent<std::uint32_t>("raw_flags"),
        .interpolation = keyed.decodeIfPresent<std::string>("interpolation"),
        .interpolationRawName = keyed.decodeIfPresent<std::string>("interpolation_raw_name"),
        .durationEditUnits = keyed.decodeIfPresent<std::int64_t>("duration_edit_units"),
        .cutPointEditUnits = keyed.decodeIfPresent<std::int64_t>("cut_point_edit_units"),
        .curveType = keyed.decodeIfPresent<std::string>("curve_type"),
        .previousClipIndex = keyed.decodeIfPresent<std::int64_t>("previous_clip_index"),
        .nextClipIndex = keyed.decodeIfPresent<std::int64_t>("next_clip_index"),
        .timelineStartEditUnits = keyed.decodeIfPresent<std::int64_t>("timeline_start_edit_units"),
        .points = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points"),
        .points2 = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points_2"),
    };
}

} // namespace keelson
