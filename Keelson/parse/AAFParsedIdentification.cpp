/*
 * Copies the optional texts of one identification record out of a dictionary map, leaving a field
 * empty where its key is missing.
 */
#include "Keelson/parse/AAFParsedIdentification.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedIdentification AAFParsedIdentification::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedIdentification out;
    out.companyName = keyed.decodeIfPresent<std::string>("company_name"_key);
    out.productName = keyed.decodeIfPresent<std::string>("product_name"_key);
    out.productVersionString = keyed.decodeIfPresent<std::string>("product_version_string"_key);
    out.platform = keyed.decodeIfPresent<std::string>("platform"_key);
    // The date and the two identifiers below are kept as plain text; their form is not checked
    // here.
    out.date = keyed.decodeIfPresent<std::string>("date"_key);
    out.productID = keyed.decodeIfPresent<std::string>("product_id"_key);
    out.generationAUID = keyed.decodeIfPresent<std::string>("generation_auid"_key);
    return out;
}

} // namespace keelson
