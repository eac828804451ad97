#pragma once

#include "Keelson/parse/AAFParsedText.h"

namespace keelson {

class DictDecoder;

// A mob identifier in its two text forms: `raw` as the storage layer prints it
// ("urn:smpte:umid:..."), `hex` its canonical 64 lower-case hexadecimal
// digits, the form that matches identifiers across a document. Immutable; any
// thread. The texts are shared: every reference to a mob holds the same two.
struct AAFParsedMobID {
    AAFParsedText raw;
    AAFParsedText hex;

    bool operator==(const AAFParsedMobID&) const = default;

    // From a map with the required texts "raw" and "hex"; the walker writes a
    // null "hex" when it has no canonical form, which fails the decode.
    static AAFParsedMobID decode(const DictDecoder& decoder);
};

} // namespace keelson
