#pragma once

#include "Keelson/parse/AAFParsedMobID.h"
#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/AAFParsedTangent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

class DictDecoder;

// One point of a speed map. Unlike a gain point it has no alternative keys
// and no conversion from a plain number: "time" and "value" are ratios, 0/1
// when absent or null.
struct AAFParsedSpeedMapPoint {
    AAFParsedRational time{0, 1};
    AAFParsedRational value{0, 1};
    std::optional<AAFParsedTangent> inTangent;
    std::optional<AAFParsedTangent> outTangent;

    bool operator==(const AAFParsedSpeedMapPoint&) const = default;

    static AAFParsedSpeedMapPoint decode(const DictDecoder& decoder);
};

// A varying playback speed of a picture clip.
struct AAFParsedSpeedMap {
    std::optional<std::string> interpolationRawName;
    double baseFrame = 0; // the parameter's "PP_BASE_FRAME_U" attribute
    std::vector<AAFParsedSpeedMapPoint> points;

    bool operator==(const AAFParsedSpeedMap&) const = default;

    static AAFParsedSpeedMap decode(const DictDecoder& decoder);
};

// One picture clip; positions and lengths in the track's edit units.
struct AAFParsedVideoClip {
    std::int64_t layer = 0; // 0-based stacked sequence of the slot's segment
    std::optional<std::string> name;
    std::int64_t timelineStartEditUnits = 0;
    std::int64_t lengthEditUnits = 0;
    std::int64_t sourceStartEditUnits = 0;
    std::optional<AAFParsedMobID> mobID;
    std::int64_t slotID = 0;
    std::optional<std::string> operationRawName;
    std::optional<AAFParsedRational> speedRatio;
    std::optional<AAFParsedSpeedMap> speedMap;
    std::optional<std::int64_t> transitionInEditUnits;
    std::optional<std::int64_t> transitionOutEditUnits;

    bool operator==(const AAFParsedVideoClip&) const = default;

    static AAFParsedVideoClip decode(const DictDecoder& decoder);
};

// One picture slot of the chosen composition.
struct AAFParsedVideoTrack {
    std::int64_t number = 0;            // 1-based among the picture slots
    std::int64_t slotID = 0;
    std::int64_t physicalSlotIndex = 0; // 0-based among all slots
    std::optional<std::string> name;
    std::string kind;                   // "video"
    std::int64_t lengthEditUnits = 0;
    std::optional<AAFParsedRational> editRate;
    std::int64_t clipCount = 0;         // kept even when "clips" is absent
    std::optional<std::vector<AAFParsedVideoClip>> clips; // layer by layer, each in timeline order

    bool operator==(const AAFParsedVideoTrack&) const = default;

    static AAFParsedVideoTrack decode(const DictDecoder& decoder);
};

} // namespace keelson
