/*
 * Turns the map of a picture slot into a track with its clips, and a clip's optional speed map
 * into points. Decoding descends from the track: the reader converts nested maps and lists by
 * calling the decode of the element type, so each function here handles one level. Required fields
 * throw on a missing key or a null, optional ones come back empty, and a value of the wrong kind
 * throws in both. A throw at any depth abandons the whole track.
 */
#include "Keelson/parse/AAFParsedVideoTrack.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedSpeedMapPoint AAFParsedSpeedMapPoint::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedSpeedMapPoint out;
    // value_or replaces only an empty result: a value of the wrong kind throws before it is
    // reached.
    out.time = keyed.decodeIfPresent<AAFParsedRational>("time"_key).value_or(AAFParsedRational(0, 1));
    out.value = keyed.decodeIfPresent<AAFParsedRational>("value"_key).value_or(AAFParsedRational(0, 1));
    out.inTangent = keyed.decodeIfPresent<AAFParsedTangent>("in_tangent"_key);
    out.outTangent = keyed.decodeIfPresent<AAFParsedTangent>("out_tangent"_key);
    return out;
}

AAFParsedSpeedMap AAFParsedSpeedMap::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedSpeedMap out;
    out.interpolationRawName = keyed.decodeIfPresent<std::string>("interpolation_raw_name"_key);
    out.baseFrame = keyed.decode<double>("base_frame"_key);
    // An empty list is accepted here, but a missing or null one throws.
    out.points = keyed.decode<std::vector<AAFParsedSpeedMapPoint>>("points"_key);
    return out;
}

AAFParsedVideoClip AAFParsedVideoClip::decode(const DictDecoder& decoder) {
    // Reading keys in the order they were written lets the reader hit at its cursor; another order
    // gives the same result with more searching.
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedVideoClip out;
    out.layer = keyed.decode<std::int64_t>("layer"_key);
    out.name = keyed.decodeIfPresent<std::string>("name"_key);
    out.timelineStartEditUnits = keyed.decode<std::int64_t>("timeline_start_edit_units"_key);
    out.lengthEditUnits = keyed.decode<std::int64_t>("length_edit_units"_key);
    out.sourceStartEditUnits = keyed.decode<std::int64_t>("source_start_edit_units"_key);
    out.mobID = keyed.decodeIfPresent<AAFParsedMobID>("mob_id"_key);
    out.slotID = keyed.decode<std::int64_t>("slot_id"_key);
    out.operationRawName = keyed.decodeIfPresent<std::string>("operation_raw_name"_key);
    out.speedRatio = keyed.decodeIfPresent<AAFParsedRational>("speed_ratio"_key);
    out.speedMap = keyed.decodeIfPresent<AAFParsedSpeedMap>("speed_map"_key);
    out.transitionInEditUnits = keyed.decodeIfPresent<std::int64_t>("transition_in_edit_units"_key);
    out.transitionOutEditUnits = keyed.decodeIfPresent<std::int64_t>("transition_out_edit_units"_key);
    return out;
}

AAFParsedVideoTrack AAFParsedVideoTrack::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedVideoTrack out;
    out.number = keyed.decode<std::int64_t>("number"_key);
    out.slotID = keyed.decode<std::int64_t>("slot_id"_key);
    out.physicalSlotIndex = keyed.decode<std::int64_t>("physical_slot_index"_key);
    out.name = keyed.decodeIfPresent<std::string>("name"_key);
    out.kind = keyed.decode<std::string>("kind"_key);
    out.lengthEditUnits = keyed.decode<std::int64_t>("length_edit_units"_key);
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate"_key);
    // Taken from the map as it stands; nothing here compares it with the size of the clips list.
    out.clipCount = keyed.decode<std::int64_t>("clip_count"_key);
    out.clips = keyed.decodeIfPresent<std::vector<AAFParsedVideoClip>>("clips"_key);
    return out;
}

} // namespace keelson
