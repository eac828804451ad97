#include "Keelson/parse/AAFParsedTrack.h"

#include "Keelson/parse/DictDecoder.h"
#include "Keelson/storage/HugePageMemory.h"

#include <cstdint>

namespace keelson {

namespace {

// A track's clip list, decoded as a list of clips is (element by element, the
// same paths and errors) into a buffer whose pages are mapped up front.
struct ParsedTrackClipList {
    std::vector<AAFParsedClip> clips;

    static ParsedTrackClipList decode(const DictDecoder& decoder) {
        DictDecoder::Unkeyed list = decoder.unkeyed();
        ParsedTrackClipList out;
        out.clips.reserve(list.count());
        // A track's clips are hundreds of kilobytes: their pages come in one
        // call rather than a fault each.
        populateForWriting(out.clips.data(), out.clips.capacity() * sizeof(AAFParsedClip));
        while (!list.isAtEnd()) out.clips.push_back(list.decode<AAFParsedClip>());
        return out;
    }
};

std::vector<AAFParsedClip> decodeTrackClips(const DictDecoder::Keyed& keyed) {
    // Missing or null fails exactly as a plain list would.
    if (keyed.decodeNil("clips")) return keyed.decode<std::vector<AAFParsedClip>>("clips");
    return keyed.decode<ParsedTrackClipList>("clips").clips;
}

} // namespace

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

// Built in place, in field order (see AAFParsedClip::decode).
AAFParsedTrack AAFParsedTrack::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedTrack{
        .number = keyed.decode<std::int64_t>("number"),
        .name = keyed.decodeIfPresent<std::string>("name"),
        .format = keyed.decode<std::string>("format"),
        .formatCode = keyed.decode<std::int64_t>("format_code"),
        .editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate").value_or(AAFParsedRational(0, 1)),
        .isMuted = keyed.decode<bool>("is_muted"),
        .isSoloed = keyed.decode<bool>("is_soloed"),
        .gain = keyed.decode<AAFParsedGainEnvelope>("gain"),
        .pan = keyed.decode<AAFParsedGainEnvelope>("pan"),
        .clips = decodeTrackClips(keyed),
        .crossfades = keyed.decode<std::vector<AAFParsedCrossfade>>("crossfades"),
        .fillerSegments = keyed.decodeIfPresent<std::vector<AAFParsedFillerSegment>>("filler_segments"),
        .physicalTrackNumber = keyed.decodeIfPresent<std::int64_t>("physical_track_number"),
        .channelCount = keyed.decodeIfPresent<std::int64_t>("channel_count").value_or(1),
        .physicalSlotIndex = keyed.decodeIfPresent<std::int64_t>("physical_slot_index").value_or(-1),
        .slotID = keyed.decodeIfPresent<std::uint32_t>("slot_id"),
    };
}

} // namespace keelson
