/*
 * Builds the header record and its nested version pair from dictionary maps, reading keys in
 * member order.
 */
#include "Keelson/parse/AAFParsedHeaderInfo.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedHeaderVersion AAFParsedHeaderVersion::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedHeaderVersion out;
    out.major = keyed.decode<std::int64_t>("major"_key);
    out.minor = keyed.decode<std::int64_t>("minor"_key);
    return out;
}

AAFParsedHeaderInfo AAFParsedHeaderInfo::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedHeaderInfo out;
    out.lastModified = keyed.decodeIfPresent<std::string>("last_modified"_key);
    // The version as a whole may be missing, but one that is present needs both "major" and
    // "minor"; with only one of them the whole header fails to decode.
    out.version = keyed.decodeIfPresent<AAFParsedHeaderVersion>("version"_key);
    out.objectModelVersion = keyed.decodeIfPresent<std::int64_t>("object_model_version"_key);
    out.operationalPattern = keyed.decodeIfPresent<std::string>("operational_pattern"_key);
    return out;
}

} // namespace keelson
