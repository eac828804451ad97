/*
 * Reads the two required texts of a walker problem; a missing, null or non-text entry throws
 * rather than giving an empty string.
 */
#include "Keelson/parse/AAFParsedWalkerError.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedWalkerError AAFParsedWalkerError::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedWalkerError out;
    out.pyaaf2Error = keyed.decode<std::string>("_pyaaf2_error"_key);
    out.at = keyed.decode<std::string>("_at"_key);
    return out;
}

} // namespace keelson
