#include "Keelson/parse/AAFParsedLinkedSource.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedLinkedVideo AAFParsedLinkedVideo::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedLinkedVideo out;
    out.storedWidth = keyed.decodeIfPresent<std::int64_t>("stored_width");
    out.storedHeight = keyed.decodeIfPresent<std::int64_t>("stored_height");
    out.imageAspectRatio = keyed.decodeIfPresent<AAFParsedRational>("image_aspect_ratio");
    out.frameLayout = keyed.decodeIfPresent<std::string>("frame_layout");
    out.compression = keyed.decodeIfPresent<std::string>("compression");
    out.frameRate = keyed.decodeIfPresent<AAFParsedRational>("frame_rate");
    return out;
}

AAFParsedLinkedSource AAFParsedLinkedSource::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedLinkedSource out;
    out.sourceMobID = keyed.decodeIfPresent<AAFParsedMobID>("source_mob_id");
    out.name = keyed.decodeIfPresent<std::string>("name");
    out.kind = keyed.decode<std::string>("kind");
    out.path = keyed.decodeIfPresent<std::string>("path");
    out.container = keyed.decodeIfPresent<std::string>("container");
    out.sampleRateHz = keyed.decodeIfPresent<std::int64_t>("sample_rate_hz");
    out.sampleSizeBits = keyed.decodeIfPresent<std::int64_t>("sample_size_bits");
    out.channelCount = keyed.decodeIfPresent<std::int64_t>("channel_count");
    out.video = keyed.decodeIfPresent<AAFParsedLinkedVideo>("video");
    return out;
}

} // namespace keelson
