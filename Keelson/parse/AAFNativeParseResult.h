#pragma once

#include "Keelson/parse/AAFDocumentToken.h"
#include "Keelson/parse/AAFParsedDocument.h"

namespace keelson {

// A successful parse: the document, and the token under which the parser keeps
// it for embedded-essence reads. The document's own `documentToken` stays
// empty; the token travels here.
struct AAFNativeParseResult {
    AAFParsedDocument document;
    AAFDocumentToken documentToken;

    bool operator==(const AAFNativeParseResult&) const = default;
};

} // namespace keelson
