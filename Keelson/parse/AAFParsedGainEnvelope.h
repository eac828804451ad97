#pragma once

#include "Keelson/parse/AAFParsedGainPoint.h"
#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/AAFParsedText.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace keelson {

class DictDecoder;

// A level or pan curve of a clip or track. `present` false (kind "none")
// means there is no curve and the optional fields are empty.
struct AAFParsedGainEnvelope {
    bool present = false;
    AAFParsedText kind;                        // "none", "constant", "variable"
    std::optional<std::uint32_t> rawFlags;
    std::optional<AAFParsedText> interpolation; // "linear", "log", "constant", "power", "bspline"; "none" when constant
    std::optional<AAFParsedText> interpolationRawName;
    std::optional<double> constantValue;
    std::optional<AAFParsedRational> constantValueRational;
    std::optional<std::vector<AAFParsedGainPoint>> points; // time normalised to the span
    std::optional<AAFParsedText> role;         // "clip_gain" or "volume_automation"

    bool operator==(const AAFParsedGainEnvelope&) const = default;

    // Reads "present", "kind", then "role", then the remaining keys.
    static AAFParsedGainEnvelope decode(const DictDecoder& decoder);
};

} // namespace keelson
