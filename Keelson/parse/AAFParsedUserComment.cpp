/*
 * Builds a user comment from a map; a missing or null entry leaves its member empty, while a
 * non-text one throws.
 */
#include "Keelson/parse/AAFParsedUserComment.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedUserComment AAFParsedUserComment::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedUserComment out;
    out.name = keyed.decodeIfPresent<std::string>("name"_key);
    out.value = keyed.decodeIfPresent<std::string>("value"_key);
    return out;
}

} // namespace keelson
