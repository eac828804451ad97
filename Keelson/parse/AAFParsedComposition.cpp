/*
 * Decodes the composition together with its start timecode and film edge codes, which it reaches
 * as nested values. Missing values are treated in three ways: a required key must be there, some
 * optional keys fall back to a neutral value, and others stay an empty optional so that absence
 * remains visible. Which way applies is chosen per member, so the same key can differ between
 * types, as "edit_rate" does.
 */
#include "Keelson/parse/AAFParsedComposition.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

namespace {

// Equal to the defaults in the struct declarations, so a missing rate decodes to the same value as
// one never set, and comparison with == treats them alike.
constexpr AAFParsedRational unknownRate{0, 1};

} // namespace

// No key is required here. A map holding only "present" as true gives a timecode that is present
// with fps 0 and rate 0/1, so a caller must check those before dividing by them.
AAFParsedTimecode AAFParsedTimecode::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedTimecode out;
    out.present = keyed.decodeIfPresent<bool>("present"_key).value_or(false);
    out.startEditUnits = keyed.decodeIfPresent<std::int64_t>("start_edit_units"_key).value_or(0);
    out.fps = keyed.decodeIfPresent<std::int64_t>("fps"_key).value_or(0);
    out.isDropFrame = keyed.decodeIfPresent<bool>("is_drop_frame"_key).value_or(false);
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate"_key).value_or(unknownRate);
    return out;
}

AAFParsedEdgeCode AAFParsedEdgeCode::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedEdgeCode out;
    out.slotID = keyed.decode<std::int64_t>("slot_id"_key);
    // Left without the 0/1 fallback, so an edge code with no rate can be told from one whose rate
    // was written as 0/1.
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate"_key);
    out.startEditUnits = keyed.decode<std::int64_t>("start_edit_units"_key);
    out.filmKind = keyed.decodeIfPresent<std::string>("film_kind"_key);
    out.codeFormat = keyed.decodeIfPresent<std::string>("code_format"_key);
    out.header = keyed.decodeIfPresent<std::vector<std::int64_t>>("header"_key);
    out.lengthEditUnits = keyed.decode<std::int64_t>("length_edit_units"_key);
    return out;
}

AAFParsedComposition AAFParsedComposition::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedComposition out;
    // A missing name and an empty one both become "", and the two cannot be told apart afterwards.
    out.name = keyed.decodeIfPresent<std::string>("name"_key).value_or(std::string());
    out.startEditUnits = keyed.decode<std::int64_t>("start_edit_units"_key);
    out.startEditRate = keyed.decodeIfPresent<AAFParsedRational>("start_edit_rate"_key).value_or(unknownRate);
    out.lengthEditUnits = keyed.decode<std::int64_t>("length_edit_units"_key);
    out.lengthEditRate = keyed.decodeIfPresent<AAFParsedRational>("length_edit_rate"_key).value_or(unknownRate);
    out.dominantSampleRateHz = keyed.decode<std::int64_t>("dominant_sample_rate_hz"_key);
    out.dominantSampleRateRational = keyed.decodeIfPresent<AAFParsedRational>("dominant_sample_rate_rational"_key);
    out.dominantSampleSizeBits = keyed.decode<std::int64_t>("dominant_sample_size_bits"_key);
    // The "timecode" key itself is required although everything inside it may be missing: an empty
    // map is accepted, no map is not.
    out.timecode = keyed.decode<AAFParsedTimecode>("timecode"_key);
    out.timelineEditRate = keyed.decodeIfPresent<AAFParsedRational>("timeline_edit_rate"_key);
    // For these lists an absent key gives nullopt and an empty list gives an engaged optional with
    // no elements; == sees them as different.
    out.userComments = keyed.decodeIfPresent<std::vector<AAFParsedUserComment>>("user_comments"_key);
    out.edgeCodes = keyed.decodeIfPresent<std::vector<AAFParsedEdgeCode>>("edge_codes"_key);
    return out;
}

} // namespace keelson
