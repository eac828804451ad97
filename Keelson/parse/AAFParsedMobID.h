#pragma once

#include <string>

namespace keelson {

class DictDecoder;

// A mob identifier in its two text forms: `raw` as the storage layer prints it
// ("urn:smpte:umid:..."), `hex` its canonical 64 lower-case hexadecimal
// digits, the form that matches identifiers across a document. Immutable; any
// thread.
struct AAFParsedMobID {
    std::string raw;
    std::string hex;

    bool operator==(const AAFParsedMobID&) const = default;

    // From a map with the required texts "raw" and "hex"; the walker writes a
    // null "hex" when it has no canonical form, which fails the decode.
    static AAFParsedMobID decode(const DictDecoder& decoder);
};

} // namespace keelson
