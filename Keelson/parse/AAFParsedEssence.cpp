#include "Keelson/parse/AAFParsedEssence.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedPhysicalSource AAFParsedPhysicalSource::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedPhysicalSource out;
    out.mobID = keyed.decodeIfPresent<AAFParsedMobID>("mob_id");
    out.name = keyed.decodeIfPresent<std::string>("name");
    out.descriptor = keyed.decodeIfPresent<std::string>("descriptor");
    return out;
}

AAFParsedSourceTimecode AAFParsedSourceTimecode::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedSourceTimecode out;
    out.startEditUnits = keyed.decode<std::int64_t>("start_edit_units");
    out.fps = keyed.decode<std::int64_t>("fps");
    out.isDropFrame = keyed.decode<bool>("is_drop_frame");
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate");
    out.sourceOffsetEditUnits = keyed.decode<std::int64_t>("source_offset_edit_units");
    return out;
}

AAFParsedEssence AAFParsedEssence::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedEssence out;
    out.index = keyed.decode<std::int64_t>("index");
    out.name = keyed.decodeIfPresent<std::string>("name");
    out.uniqueName = keyed.decodeIfPresent<std::string>("unique_name");
    out.originalFilePath = keyed.decodeIfPresent<std::string>("original_file_path");
    out.usableFilePath = keyed.decodeIfPresent<std::string>("usable_file_path");
    out.isEmbedded = keyed.decode<bool>("is_embedded");
    out.type = keyed.decode<std::string>("type");
    out.sourceMobID = keyed.decodeIfPresent<AAFParsedMobID>("source_mob_id");
    out.masterMobID = keyed.decodeIfPresent<AAFParsedMobID>("master_mob_id");
    out.sampleRateHz = keyed.decode<std::int64_t>("sample_rate_hz");
    out.sampleRateRational =
        keyed.decodeIfPresent<AAFParsedRational>("sample_rate_rational").value_or(AAFParsedRational(0, 1));
    out.sampleSizeBits = keyed.decode<std::int64_t>("sample_size_bits");
    out.channelCount = keyed.decode<std::int64_t>("channel_count");
    out.lengthSamplesPerChannel = keyed.decode<std::int64_t>("length_samples_per_channel");
    out.sourceMobSlotID = keyed.decode<std::int64_t>("source_mob_slot_id");
    out.masterMobSlotID = keyed.decode<std::int64_t>("master_mob_slot_id");
    out.sourceMobSlotEditRate = keyed.decodeIfPresent<AAFParsedRational>("source_mob_slot_edit_rate");
    out.sourceMobSlotOriginEditUnits = keyed.decode<std::int64_t>("source_mob_slot_origin_edit_units");
    out.sourceOriginSamples = keyed.decodeIfPresent<std::int64_t>("source_origin_samples");
    out.isFloat = keyed.decodeIfPresent<bool>("is_float");
    out.hasBext = keyed.decodeIfPresent<bool>("has_bext");
    out.userComments = keyed.decodeIfPresent<std::vector<AAFParsedUserComment>>("user_comments");
    out.sourceTimecode = keyed.decodeIfPresent<AAFParsedSourceTimecode>("source_timecode");
    out.physicalSource = keyed.decodeIfPresent<AAFParsedPhysicalSource>("physical_source");
    return out;
}

} // namespace keelson
