#pragma once

#include <string>

namespace keelson {

class DictDecoder;

// A problem the walker met and stepped over; the document is still parsed.
struct AAFParsedWalkerError {
    std::string pyaaf2Error; // the problem in words
    std::string at;          // the walker step: "emitClip", "compositions", ...

    bool operator==(const AAFParsedWalkerError&) const = default;

    // Required texts "_pyaaf2_error" and "_at".
    static AAFParsedWalkerError decode(const DictDecoder& decoder);
};

} // namespace keelson
