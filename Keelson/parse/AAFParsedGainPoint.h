#pragma once

#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/AAFParsedTangent.h"

#include <optional>

namespace keelson {

class DictDecoder;

// One control point of a gain, pan or fade curve. `time` is normalised to
// the curve's span (0 to 1); `value` is the level as stored in the file.
struct AAFParsedGainPoint {
    AAFParsedRational time;
    AAFParsedRational value;
    std::optional<AAFParsedTangent> inTangent;
    std::optional<AAFParsedTangent> outTangent;

    bool operator==(const AAFParsedGainPoint&) const = default;

    // Accepts alternative keys: time from "time" (a ratio) else "time_norm"
    // (a number); value from "value" (a ratio), else "value_rational", else
    // "value" as a number. Numbers go through AAFParsedRational(double). When
    // no alternative works the error is a key-not-found for "time" or "value"
    // at the point's own path.
    static AAFParsedGainPoint decode(const DictDecoder& decoder);
};

} // namespace keelson
