#include "Keelson/parse/AAFParsedDiagnosticDecoding.h"

namespace keelson {

AAFParsedDiagnostic DictionaryDecodable<AAFParsedDiagnostic>::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedDiagnostic out;
    out.code = keyed.decode<std::string>("code");
    out.layer = keyed.decode<std::string>("layer");
    out.at = keyed.decode<std::string>("at");
    out.message = keyed.decode<std::string>("message");
    out.detail = keyed.decode<std::map<std::string, std::string>>("detail");
    return out;
}

} // namespace keelson
