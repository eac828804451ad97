#include "Keelson/parse/AAFParsedIdentification.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedIdentification AAFParsedIdentification::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedIdentification out;
    out.companyName = keyed.decodeIfPresent<std::string>("company_name");
    out.productName = keyed.decodeIfPresent<std::string>("product_name");
    out.productVersionString = keyed.decodeIfPresent<std::string>("product_version_string");
    out.platform = keyed.decodeIfPresent<std::string>("platform");
    out.date = keyed.decodeIfPresent<std::string>("date");
    out.productID = keyed.decodeIfPresent<std::string>("product_id");
    out.generationAUID = keyed.decodeIfPresent<std::string>("generation_auid");
    return out;
}

} // namespace keelson
