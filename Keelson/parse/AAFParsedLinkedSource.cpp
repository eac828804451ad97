/*
 * Decodes a linked source and, nested in it, its picture format from dictionary maps. Nearly all
 * keys are optional, so a partly described source still gives a record.
 */
#include "Keelson/parse/AAFParsedLinkedSource.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedLinkedVideo AAFParsedLinkedVideo::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedLinkedVideo out;
    out.storedWidth = keyed.decodeIfPresent<std::int64_t>("stored_width"_key);
    out.storedHeight = keyed.decodeIfPresent<std::int64_t>("stored_height"_key);
    // Ratios are taken as written, here and for the frame rate, so a zero denominator can reach
    // the caller.
    out.imageAspectRatio = keyed.decodeIfPresent<AAFParsedRational>("image_aspect_ratio"_key);
    out.frameLayout = keyed.decodeIfPresent<std::string>("frame_layout"_key);
    out.compression = keyed.decodeIfPresent<std::string>("compression"_key);
    out.frameRate = keyed.decodeIfPresent<AAFParsedRational>("frame_rate"_key);
    return out;
}

AAFParsedLinkedSource AAFParsedLinkedSource::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedLinkedSource out;
    out.sourceMobID = keyed.decodeIfPresent<AAFParsedMobID>("source_mob_id"_key);
    out.name = keyed.decodeIfPresent<std::string>("name"_key);
    // The one required key of a source: without it the decode fails. The text is not compared with
    // the known kinds.
    out.kind = keyed.decode<std::string>("kind"_key);
    out.path = keyed.decodeIfPresent<std::string>("path"_key);
    out.container = keyed.decodeIfPresent<std::string>("container"_key);
    out.sampleRateHz = keyed.decodeIfPresent<std::int64_t>("sample_rate_hz"_key);
    out.sampleSizeBits = keyed.decodeIfPresent<std::int64_t>("sample_size_bits"_key);
    out.channelCount = keyed.decodeIfPresent<std::int64_t>("channel_count"_key);
    // An empty video map gives a present record with empty fields, which is distinct from no video
    // at all.
    out.video = keyed.decodeIfPresent<AAFParsedLinkedVideo>("video"_key);
    return out;
}

} // namespace keelson
