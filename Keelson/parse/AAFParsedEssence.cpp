/*
 * Decodes an audio essence with its optional source timecode and physical source, and answers
 * whether a format property was really in the file. The numeric format fields are required in the
 * dictionary and hold 0 when the file had no value. The missingFormat list is what separates such
 * a 0 from a written one, and carries() is the query on it. Read the numbers and that list
 * together.
 */
#include "Keelson/parse/AAFParsedEssence.h"

#include "Keelson/parse/DictDecoder.h"

#include <algorithm>

namespace keelson {

// Every key may be absent, so an empty map still gives an object with three empty optionals; its
// presence in an essence says only that a source was recorded, not that it can be identified.
AAFParsedPhysicalSource AAFParsedPhysicalSource::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedPhysicalSource out;
    out.mobID = keyed.decodeIfPresent<AAFParsedMobID>("mob_id"_key);
    out.name = keyed.decodeIfPresent<std::string>("name"_key);
    out.descriptor = keyed.decodeIfPresent<std::string>("descriptor"_key);
    return out;
}

// Apart from the edit rate, every key is required. A source without a timecode is expressed by
// leaving out the whole map in the essence, not by a flag inside it as in AAFParsedTimecode.
AAFParsedSourceTimecode AAFParsedSourceTimecode::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedSourceTimecode out;
    out.startEditUnits = keyed.decode<std::int64_t>("start_edit_units"_key);
    out.fps = keyed.decode<std::int64_t>("fps"_key);
    out.isDropFrame = keyed.decode<bool>("is_drop_frame"_key);
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate"_key);
    out.sourceOffsetEditUnits = keyed.decode<std::int64_t>("source_offset_edit_units"_key);
    return out;
}

AAFParsedEssence AAFParsedEssence::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedEssence out;
    out.index = keyed.decode<std::int64_t>("index"_key);
    out.name = keyed.decodeIfPresent<std::string>("name"_key);
    out.uniqueName = keyed.decodeIfPresent<std::string>("unique_name"_key);
    out.originalFilePath = keyed.decodeIfPresent<std::string>("original_file_path"_key);
    out.usableFilePath = keyed.decodeIfPresent<std::string>("usable_file_path"_key);
    out.isEmbedded = keyed.decode<bool>("is_embedded"_key);
    out.type = keyed.decode<std::string>("type"_key);
    out.sourceMobID = keyed.decodeIfPresent<AAFParsedMobID>("source_mob_id"_key);
    out.masterMobID = keyed.decodeIfPresent<AAFParsedMobID>("master_mob_id"_key);
    out.sampleRateHz = keyed.decode<std::int64_t>("sample_rate_hz"_key);
    // Falls back to 0/1, unlike the slot edit rate below, which stays nullopt. Check the numerator
    // before using this rate as a divisor.
    out.sampleRateRational =
        keyed.decodeIfPresent<AAFParsedRational>("sample_rate_rational"_key).value_or(AAFParsedRational(0, 1));
    out.sampleSizeBits = keyed.decode<std::int64_t>("sample_size_bits"_key);
    out.channelCount = keyed.decode<std::int64_t>("channel_count"_key);
    out.blockAlign = keyed.decodeIfPresent<std::int64_t>("block_align"_key);
    out.lengthSamplesPerChannel = keyed.decode<std::int64_t>("length_samples_per_channel"_key);
    out.sourceMobSlotID = keyed.decode<std::int64_t>("source_mob_slot_id"_key);
    out.masterMobSlotID = keyed.decode<std::int64_t>("master_mob_slot_id"_key);
    out.sourceMobSlotEditRate = keyed.decodeIfPresent<AAFParsedRational>("source_mob_slot_edit_rate"_key);
    out.sourceMobSlotOriginEditUnits = keyed.decode<std::int64_t>("source_mob_slot_origin_edit_units"_key);
    out.sourceOriginSamples = keyed.decodeIfPresent<std::int64_t>("source_origin_samples"_key);
    // Kept as an optional bool: replacing it with value_or(false) would turn "unknown" into
    // "integer samples".
    out.isFloat = keyed.decodeIfPresent<bool>("is_float"_key);
    out.hasBext = keyed.decodeIfPresent<bool>("has_bext"_key);
    out.userComments = keyed.decodeIfPresent<std::vector<AAFParsedUserComment>>("user_comments"_key);
    out.sourceTimecode = keyed.decodeIfPresent<AAFParsedSourceTimecode>("source_timecode"_key);
    out.physicalSource = keyed.decodeIfPresent<AAFParsedPhysicalSource>("physical_source"_key);
    // A missing list becomes empty, which carries() reads as nothing missing, so dictionaries
    // without this key have all their format values taken as written.
    out.missingFormat = keyed.decodeIfPresent<std::vector<std::string>>("missing_format"_key).value_or(
        std::vector<std::string>{});
    return out;
}

// Searches the list of missing names and inverts the result. With missingFormat holding only
// "length", carries("length") is false and carries("sample_rate") is true. A name that is misspelt
// or is not a format property also gives true, so callers must pass the exact strings used in the
// list.
bool AAFParsedEssence::carries(std::string_view property) const {
    return std::find(missingFormat.begin(), missingFormat.end(), property) == missingFormat.end();
}

} // namespace keelson
