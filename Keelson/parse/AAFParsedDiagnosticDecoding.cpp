/*
 * Supplies decoding for the diagnostic type from outside, through a DictionaryDecodable
 * specialization, so the type itself needs no decode member. All five keys are required, with no
 * fallback for any of them.
 */
#include "Keelson/parse/AAFParsedDiagnosticDecoding.h"

namespace keelson {

AAFParsedDiagnostic DictionaryDecodable<AAFParsedDiagnostic>::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedDiagnostic out;
    out.code = keyed.decode<std::string>("code"_key);
    out.layer = keyed.decode<std::string>("layer"_key);
    out.at = keyed.decode<std::string>("at"_key);
    out.message = keyed.decode<std::string>("message"_key);
    out.detail = keyed.decode<std::map<std::string, std::string>>("detail"_key);
    return out;
}

} // namespace keelson
