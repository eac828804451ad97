#include "Keelson/parse/AAFParsedVideoTrack.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedSpeedMapPoint AAFParsedSpeedMapPoint::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedSpeedMapPoint out;
    out.time = keyed.decodeIfPresent<AAFParsedRational>("time").value_or(AAFParsedRational(0, 1));
    out.value = keyed.decodeIfPresent<AAFParsedRational>("value").value_or(AAFParsedRational(0, 1));
    out.inTangent = keyed.decodeIfPresent<AAFParsedTangent>("in_tangent");
    out.outTangent = keyed.decodeIfPresent<AAFParsedTangent>("out_tangent");
    return out;
}

AAFParsedSpeedMap AAFParsedSpeedMap::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedSpeedMap out;
    out.interpolationRawName = keyed.decodeIfPresent<std::string>("interpolation_raw_name");
    out.baseFrame = keyed.decode<double>("base_frame");
    out.points = keyed.decode<std::vector<AAFParsedSpeedMapPoint>>("points");
    return out;
}

AAFParsedVideoClip AAFParsedVideoClip::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedVideoClip out;
    out.layer = keyed.decode<std::int64_t>("layer");
    out.name = keyed.decodeIfPresent<std::string>("name");
    out.timelineStartEditUnits = keyed.decode<std::int64_t>("timeline_start_edit_units");
    out.lengthEditUnits = keyed.decode<std::int64_t>("length_edit_units");
    out.sourceStartEditUnits = keyed.decode<std::int64_t>("source_start_edit_units");
    out.mobID = keyed.decodeIfPresent<AAFParsedMobID>("mob_id");
    out.slotID = keyed.decode<std::int64_t>("slot_id");
    out.operationRawName = keyed.decodeIfPresent<std::string>("operation_raw_name");
    out.speedRatio = keyed.decodeIfPresent<AAFParsedRational>("speed_ratio");
    out.speedMap = keyed.decodeIfPresent<AAFParsedSpeedMap>("speed_map");
    out.transitionInEditUnits = keyed.decodeIfPresent<std::int64_t>("transition_in_edit_units");
    out.transitionOutEditUnits = keyed.decodeIfPresent<std::int64_t>("transition_out_edit_units");
    return out;
}

AAFParsedVideoTrack AAFParsedVideoTrack::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedVideoTrack out;
    out.number = keyed.decode<std::int64_t>("number");
    out.slotID = keyed.decode<std::int64_t>("slot_id");
    out.physicalSlotIndex = keyed.decode<std::int64_t>("physical_slot_index");
    out.name = keyed.decodeIfPresent<std::string>("name");
    out.kind = keyed.decode<std::string>("kind");
    out.lengthEditUnits = keyed.decode<std::int64_t>("length_edit_units");
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate");
    out.clipCount = keyed.decode<std::int64_t>("clip_count");
    out.clips = keyed.decodeIfPresent<std::vector<AAFParsedVideoClip>>("clips");
    return out;
}

} // namespace keelson
