#include "Keelson/parse/AAFParsedTrack.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedCrossfade AAFParsedCrossfade::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedCrossfade out;
    out.previousClipIndex = keyed.decode<std::int64_t>("previous_clip_index");
    out.nextClipIndex = keyed.decode<std::int64_t>("next_clip_index");
    out.fade = keyed.decode<AAFParsedFadeEnvelope>("fade");
    return out;
}

AAFParsedFillerSegment AAFParsedFillerSegment::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedFillerSegment out;
    out.startEditUnits = keyed.decode<std::int64_t>("start_edit_units");
    out.durationEditUnits = keyed.decode<std::int64_t>("duration_edit_units");
    return out;
}

AAFParsedTrack AAFParsedTrack::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedTrack out;
    out.number = keyed.decode<std::int64_t>("number");
    out.name = keyed.decodeIfPresent<std::string>("name");
    out.format = keyed.decode<std::string>("format");
    out.formatCode = keyed.decode<std::int64_t>("format_code");
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate").value_or(AAFParsedRational(0, 1));
    out.isMuted = keyed.decode<bool>("is_muted");
    out.isSoloed = keyed.decode<bool>("is_soloed");
    out.gain = keyed.decode<AAFParsedGainEnvelope>("gain");
    out.pan = keyed.decode<AAFParsedGainEnvelope>("pan");
    out.clips = keyed.decode<std::vector<AAFParsedClip>>("clips");
    out.crossfades = keyed.decode<std::vector<AAFParsedCrossfade>>("crossfades");
    out.fillerSegments = keyed.decodeIfPresent<std::vector<AAFParsedFillerSegment>>("filler_segments");
    out.physicalTrackNumber = keyed.decodeIfPresent<std::int64_t>("physical_track_number");
    out.channelCount = keyed.decodeIfPresent<std::int64_t>("channel_count").value_or(1);
    out.physicalSlotIndex = keyed.decodeIfPresent<std::int64_t>("physical_slot_index").value_or(-1);
    out.slotID = keyed.decodeIfPresent<std::uint32_t>("slot_id");
    return out;
}

} // namespace keelson
