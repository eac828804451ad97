#include "Keelson/parse/AAFParsedHeaderInfo.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedHeaderVersion AAFParsedHeaderVersion::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedHeaderVersion out;
    out.major = keyed.decode<std::int64_t>("major");
    out.minor = keyed.decode<std::int64_t>("minor");
    return out;
}

AAFParsedHeaderInfo AAFParsedHeaderInfo::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedHeaderInfo out;
    out.lastModified = keyed.decodeIfPresent<std::string>("last_modified");
    out.version = keyed.decodeIfPresent<AAFParsedHeaderVersion>("version");
    out.objectModelVersion = keyed.decodeIfPresent<std::int64_t>("object_model_version");
    out.operationalPattern = keyed.decodeIfPresent<std::string>("operational_pattern");
    return out;
}

} // namespace keelson
