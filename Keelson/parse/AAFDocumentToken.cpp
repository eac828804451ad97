/*
 * Builds a token from one string, adding no check of its own.
 */
#include "Keelson/parse/AAFDocumentToken.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFDocumentToken AAFDocumentToken::decode(const DictDecoder& decoder) {
    return AAFDocumentToken{decoder.decode<std::string>()};
}

} // namespace keelson
