#include "Keelson/parse/AAFParsedComposition.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

namespace {

constexpr AAFParsedRational unknownRate{0, 1};

} // namespace

AAFParsedTimecode AAFParsedTimecode::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedTimecode out;
    out.present = keyed.decodeIfPresent<bool>("present").value_or(false);
    out.startEditUnits = keyed.decodeIfPresent<std::int64_t>("start_edit_units").value_or(0);
    out.fps = keyed.decodeIfPresent<std::int64_t>("fps").value_or(0);
    out.isDropFrame = keyed.decodeIfPresent<bool>("is_drop_frame").value_or(false);
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate").value_or(unknownRate);
    return out;
}

AAFParsedEdgeCode AAFParsedEdgeCode::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedEdgeCode out;
    out.slotID = keyed.decode<std::int64_t>("slot_id");
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate");
    out.startEditUnits = keyed.decode<std::int64_t>("start_edit_units");
    out.filmKind = keyed.decodeIfPresent<std::string>("film_kind");
    out.codeFormat = keyed.decodeIfPresent<std::string>("code_format");
    out.header = keyed.decodeIfPresent<std::vector<std::int64_t>>("header");
    out.lengthEditUnits = keyed.decode<std::int64_t>("length_edit_units");
    return out;
}

AAFParsedComposition AAFParsedComposition::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedComposition out;
    out.name = keyed.decodeIfPresent<std::string>("name").value_or(std::string());
    out.startEditUnits = keyed.decode<std::int64_t>("start_edit_units");
    out.startEditRate = keyed.decodeIfPresent<AAFParsedRational>("start_edit_rate").value_or(unknownRate);
    out.lengthEditUnits = keyed.decode<std::int64_t>("length_edit_units");
    out.lengthEditRate = keyed.decodeIfPresent<AAFParsedRational>("length_edit_rate").value_or(unknownRate);
    out.dominantSampleRateHz = keyed.decode<std::int64_t>("dominant_sample_rate_hz");
    out.dominantSampleRateRational = keyed.decodeIfPresent<AAFParsedRational>("dominant_sample_rate_rational");
    out.dominantSampleSizeBits = keyed.decode<std::int64_t>("dominant_sample_size_bits");
    out.timecode = keyed.decode<AAFParsedTimecode>("timecode");
    out.timelineEditRate = keyed.decodeIfPresent<AAFParsedRational>("timeline_edit_rate");
    out.userComments = keyed.decodeIfPresent<std::vector<AAFParsedUserComment>>("user_comments");
    out.edgeCodes = keyed.decodeIfPresent<std::vector<AAFParsedEdgeCode>>("edge_codes");
    return out;
}

} // namespace keelson
