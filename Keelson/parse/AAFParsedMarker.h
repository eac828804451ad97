#pragma once

#include "Keelson/parse/AAFParsedRational.h"

#include <cstdint>
#include <optional>
#include <string>

namespace keelson {

class DictDecoder;

// A marker's colour components as the walker reports them; all required.
struct AAFParsedMarkerColor {
    std::int64_t r = 0;
    std::int64_t g = 0;
    std::int64_t b = 0;

    bool operator==(const AAFParsedMarkerColor&) const = default;

    static AAFParsedMarkerColor decode(const DictDecoder& decoder);
};

// A comment marker of the chosen composition, at a position in the edit
// units of `editRate`.
struct AAFParsedMarker {
    std::int64_t positionEditUnits = 0;
    std::optional<AAFParsedRational> editRate;
    std::optional<std::string> comment;
    std::optional<std::string> user;
    std::optional<std::string> track;
    std::optional<AAFParsedMarkerColor> color;

    bool operator==(const AAFParsedMarker&) const = default;

    static AAFParsedMarker decode(const DictDecoder& decoder);
};

} // namespace keelson
