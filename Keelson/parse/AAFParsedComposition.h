#pragma once

#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/AAFParsedUserComment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

class DictDecoder;

// The composition's start timecode; every field has a default, so an empty
// map gives a timecode that is not present.
struct AAFParsedTimecode {
    bool present = false;
    std::int64_t startEditUnits = 0;
    std::int64_t fps = 0;
    bool isDropFrame = false;
    AAFParsedRational editRate{0, 1};

    bool operator==(const AAFParsedTimecode&) const = default;

    static AAFParsedTimecode decode(const DictDecoder& decoder);
};

// A film edge-code slot of the composition.
struct AAFParsedEdgeCode {
    std::int64_t slotID = 0;
    std::optional<AAFParsedRational> editRate;
    std::int64_t startEditUnits = 0;
    std::optional<std::string> filmKind;
    std::optional<std::string> codeFormat;
    std::optional<std::vector<std::int64_t>> header; // one integer per header byte
    std::int64_t lengthEditUnits = 0;

    bool operator==(const AAFParsedEdgeCode&) const = default;

    static AAFParsedEdgeCode decode(const DictDecoder& decoder);
};

// The chosen top-level composition. Start and length count in the edit units
// of their own rates (0/1 when unknown).
struct AAFParsedComposition {
    std::string name; // empty when the mob has none
    std::int64_t startEditUnits = 0;
    AAFParsedRational startEditRate{0, 1};
    std::int64_t lengthEditUnits = 0;
    AAFParsedRational lengthEditRate{0, 1};
    std::int64_t dominantSampleRateHz = 0;
    std::optional<AAFParsedRational> dominantSampleRateRational;
    std::int64_t dominantSampleSizeBits = 0;
    AAFParsedTimecode timecode;
    std::optional<AAFParsedRational> timelineEditRate;
    std::optional<std::vector<AAFParsedUserComment>> userComments; // absent stays absent
    std::optional<std::vector<AAFParsedEdgeCode>> edgeCodes;       // absent stays absent

    bool operator==(const AAFParsedComposition&) const = default;

    static AAFParsedComposition decode(const DictDecoder& decoder);
};

} // namespace keelson
