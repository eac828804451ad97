#pragma once

#include "Keelson/parse/DictDecoder.h"
#include "Keelson/storage/AAFParsedDiagnostic.h"

namespace keelson {

// A diagnostic map as the sink exports it: the required texts "code",
// "layer", "at" and "message", and "detail", a required map whose every value
// is a text (an empty map is valid).
template <>
struct DictionaryDecodable<AAFParsedDiagnostic> {
    static AAFParsedDiagnostic decode(const DictDecoder& decoder);
};

} // namespace keelson
