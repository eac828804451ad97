#pragma once

#include "Keelson/parse/AAFParsedFadeEnvelope.h"
#include "Keelson/parse/AAFParsedGainEnvelope.h"
#include "Keelson/parse/AAFParsedSourceReference.h"
#include "Keelson/parse/AAFParsedText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

class DictDecoder;

// The media an application rendered for an effect that wraps a clip.
struct AAFParsedRenderedEffect {
    AAFParsedOptionalText operationName;
    std::int64_t sourceStartEditUnits = 0;
    std::vector<AAFParsedSourceReference> sourceReferences; // one per channel

    bool operator==(const AAFParsedRenderedEffect&) const = default;

    static AAFParsedRenderedEffect decode(const DictDecoder& decoder);
};

// A neighbouring component merged into a clip.
struct AAFParsedAbsorbedComponent {
    std::vector<std::int64_t> componentPath;
    std::int64_t timelineStartEditUnits = 0;
    std::int64_t timelineDurationEditUnits = 0;

    bool operator==(const AAFParsedAbsorbedComponent&) const = default;

    static AAFParsedAbsorbedComponent decode(const DictDecoder& decoder);
};

// One clip of an audio track. Positions and lengths on the track count in the
// track's edit units.
struct AAFParsedClip {
    std::int64_t clipIndex = 0; // 1, 2, 3, ... in timeline order within the track
    AAFParsedOptionalText name;
    std::int64_t timelineStartEditUnits = 0;
    std::int64_t timelineDurationEditUnits = 0;
    std::int64_t sourceStartEditUnits = 0;
    std::int64_t channelCount = 0;
    bool isMuted = false;
    AAFParsedGainEnvelope staticGain;
    AAFParsedGainEnvelope gainAutomation;
    AAFParsedFadeEnvelope fadeIn;
    AAFParsedFadeEnvelope fadeOut;
    std::vector<AAFParsedSourceReference> sourceReferences; // one per channel; empty when unresolved
    std::optional<std::vector<std::string>> subclipHops;
    AAFParsedOptionalText pyaaf2Op; // the channel-combiner operation's name
    std::optional<AAFParsedRenderedEffect> renderedEffect;
    std::optional<std::vector<std::int64_t>> componentPath;
    std::optional<std::vector<AAFParsedAbsorbedComponent>> absorbedComponents;

    bool operator==(const AAFParsedClip&) const = default;

    static AAFParsedClip decode(const DictDecoder& decoder);
};

} // namespace keelson
