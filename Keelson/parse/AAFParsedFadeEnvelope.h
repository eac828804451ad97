#pragma once

#include "Keelson/parse/AAFParsedGainPoint.h"
#include "Keelson/parse/AAFParsedOptional.h"
#include "Keelson/parse/AAFParsedText.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace keelson {

class DictDecoder;

// A fade at a clip's start or end, or the fade of a crossfade. Lengths and
// positions count in the owning track's edit units. Every clip holds two, so
// the fields go by size rather than in the order they are read, which leaves
// no padding between them.
struct AAFParsedFadeEnvelope {
    std::optional<std::vector<AAFParsedGainPoint>> points;
    std::optional<std::vector<AAFParsedGainPoint>> points2;
    AAFParsedOptionalText interpolation;
    AAFParsedOptionalText interpolationRawName;
    AAFParsedOptionalText curveType;
    AAFParsedText kind; // "none", "fade_in", "fade_out", "crossfade"
    AAFParsedOptional<std::int64_t> durationEditUnits;
    AAFParsedOptional<std::int64_t> cutPointEditUnits;      // crossfades
    AAFParsedOptional<std::int64_t> previousClipIndex;      // crossfades
    AAFParsedOptional<std::int64_t> nextClipIndex;          // crossfades
    AAFParsedOptional<std::int64_t> timelineStartEditUnits; // crossfades
    AAFParsedOptional<std::uint32_t> rawFlags;
    bool present = false;

    bool operator==(const AAFParsedFadeEnvelope&) const = default;

    // Reads "present", "kind", "raw_flags", "interpolation",
    // "interpolation_raw_name", "duration_edit_units", "cut_point_edit_units",
    // "curve_type", "previous_clip_index", "next_clip_index",
    // "timeline_start_edit_units", "points", "points_2".
    static AAFParsedFadeEnvelope decode(const DictDecoder& decoder);
};

} // namespace keelson
