#include "Keelson/parse/AAFParsedFadeEnvelope.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedFadeEnvelope AAFParsedFadeEnvelope::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedFadeEnvelope out;
    out.present = keyed.decode<bool>("present");
    out.kind = keyed.decode<std::string>("kind");
    out.rawFlags = keyed.decodeIfPresent<std::uint32_t>("raw_flags");
    out.interpolation = keyed.decodeIfPresent<std::string>("interpolation");
    out.interpolationRawName = keyed.decodeIfPresent<std::string>("interpolation_raw_name");
    out.durationEditUnits = keyed.decodeIfPresent<std::int64_t>("duration_edit_units");
    out.cutPointEditUnits = keyed.decodeIfPresent<std::int64_t>("cut_point_edit_units");
    out.curveType = keyed.decodeIfPresent<std::string>("curve_type");
    out.previousClipIndex = keyed.decodeIfPresent<std::int64_t>("previous_clip_index");
    out.nextClipIndex = keyed.decodeIfPresent<std::int64_t>("next_clip_index");
    out.timelineStartEditUnits = keyed.decodeIfPresent<std::int64_t>("timeline_start_edit_units");
    out.points = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points");
    out.points2 = keyed.decodeIfPresent<std::vector<AAFParsedGainPoint>>("points_2");
    return out;
}

} // namespace keelson
