#pragma once

#include "Keelson/parse/AAFParsedGainPoint.h"
#include "Keelson/parse/AAFParsedText.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace keelson {

class DictDecoder;

// A fade at a clip's start or end, or the fade of a crossfade. Lengths and
// positions count in the owning track's edit units.
struct AAFParsedFadeEnvelope {
    bool present = false;
    AAFParsedText kind; // "none", "fade_in", "fade_out", "crossfade"
    std::optional<std::uint32_t> rawFlags;
    std::optional<AAFParsedText> interpolation;
    std::optional<AAFParsedText> interpolationRawName;
    std::optional<std::int64_t> durationEditUnits;
    std::optional<std::int64_t> cutPointEditUnits;      // crossfades
    std::optional<AAFParsedText> curveType;
    std::optional<std::int64_t> previousClipIndex;      // crossfades
    std::optional<std::int64_t> nextClipIndex;          // crossfades
    std::optional<std::int64_t> timelineStartEditUnits; // crossfades
    std::optional<std::vector<AAFParsedGainPoint>> points;
    std::optional<std::vector<AAFParsedGainPoint>> points2;

    bool operator==(const AAFParsedFadeEnvelope&) const = default;

    static AAFParsedFadeEnvelope decode(const DictDecoder& decoder);
};

} // namespace keelson
