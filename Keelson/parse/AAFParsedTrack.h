#pragma once

#include "Keelson/parse/AAFParsedClip.h"
#include "Keelson/parse/AAFParsedFadeEnvelope.h"
#include "Keelson/parse/AAFParsedGainEnvelope.h"
#include "Keelson/parse/AAFParsedRational.h"
#include "Keelson/parse/AAFParsedText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

class DictDecoder;

// A transition between two clips of one track, named by their clipIndex.
struct AAFParsedCrossfade {
    std::int64_t previousClipIndex = 0;
    std::int64_t nextClipIndex = 0;
    AAFParsedFadeEnvelope fade; // kind "crossfade"

    bool operator==(const AAFParsedCrossfade&) const = default;

    static AAFParsedCrossfade decode(const DictDecoder& decoder);
};

// An empty stretch of a track, in the track's edit units.
struct AAFParsedFillerSegment {
    std::int64_t startEditUnits = 0;
    std::int64_t durationEditUnits = 0;

    bool operator==(const AAFParsedFillerSegment&) const = default;

    static AAFParsedFillerSegment decode(const DictDecoder& decoder);
};

// One sound slot of the chosen composition.
struct AAFParsedTrack {
    std::int64_t number = 0; // 1-based among the composition's sound slots
    AAFParsedOptionalText name;
    AAFParsedText format;    // "mono", "stereo", "multi", "unknown"
    std::int64_t formatCode = 0;
    // 0/1 when the slot stores none: a zero denominator means no rate.
    AAFParsedRational editRate{0, 1};
    bool isMuted = false;
    bool isSoloed = false;
    AAFParsedGainEnvelope gain;
    AAFParsedGainEnvelope pan;
    std::vector<AAFParsedClip> clips;
    std::vector<AAFParsedCrossfade> crossfades;
    std::optional<std::vector<AAFParsedFillerSegment>> fillerSegments;
    std::optional<std::int64_t> physicalTrackNumber;
    std::int64_t channelCount = 1;
    std::int64_t physicalSlotIndex = -1; // 0-based among all slots; -1 unknown
    std::optional<std::uint32_t> slotID;

    bool operator==(const AAFParsedTrack&) const = default;

    static AAFParsedTrack decode(const DictDecoder& decoder);
};

} // namespace keelson
