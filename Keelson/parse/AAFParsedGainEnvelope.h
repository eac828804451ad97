#pragma once

#include "Keelson/parse/AAFParsedGainPoint.h"
#include "Keelson/parse/AAFParsedOptional.h"
#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/AAFParsedText.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace keelson {

class DictDecoder;

// A level or pan curve of a clip or track. `present` false (kind "none")
// means there is no curve and the optional fields are empty. Every clip
// holds two, so the fields go by size rather than in the order they are
// read, which leaves no padding between them.
struct AAFParsedGainEnvelope {
    std::optional<std::vector<AAFParsedGainPoint>> points; // time normalised to the span
    AAFParsedOptionalText interpolation; // "linear", "log", "constant", "power", "bspline"; "none" when constant
    AAFParsedOptionalText interpolationRawName;
    AAFParsedOptionalText role; // "clip_gain" or "volume_automation"
    AAFParsedText kind;                // "none", "constant", "variable"
    AAFParsedOptional<double> constantValue;
    AAFParsedOptional<AAFParsedRational> constantValueRational;
    AAFParsedOptional<std::uint32_t> rawFlags;
    bool present = false;

    bool operator==(const AAFParsedGainEnvelope&) const = default;

    // Reads "present", "kind", then "role", then "raw_flags",
    // "interpolation", "interpolation_raw_name", "constant_value",
    // "constant_value_rational", "points".
    static AAFParsedGainEnvelope decode(const DictDecoder& decoder);
};

} // namespace keelson
