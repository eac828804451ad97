#pragma once

#include "Turnvale/timeline-model/TimelineRational.h"

#include <cstdint>
#include <optional>
#include <string>

namespace turnvale {

enum class TimelinePCMLikelihood : std::uint8_t { likelyFromDescriptorName, unknown };

// One audio essence of the document. `index` is its position in
// `TimelineDocument::essences`; values the application cannot play are absent
// (and recorded as rejections by the mapping).
struct TimelineEssence {
    std::int64_t id = 0; // equal to `index`
    std::int64_t index = 0;
    std::optional<std::string> name;
    std::optional<std::string> uniqueName;
    std::optional<std::string> originalFilePath;
    std::optional<std::string> usableFilePath;
    std::optional<std::string> sourceMobID; // hexadecimal
    std::optional<std::string> masterMobID; // hexadecimal
    std::optional<bool> isEmbedded;
    std::int32_t type = 0;
    std::optional<std::string> typeName; // "PCM", "WAVE", "AIFC", ...
    std::optional<std::int64_t> lengthSamplesPerChannel;
    std::optional<std::uint32_t> sampleRateHz;
    std::optional<TimelineRational> sampleRate;
    std::optional<std::uint16_t> sampleSizeBits;
    std::optional<std::uint16_t> channelCount;
    std::optional<bool> isFloat;
    std::optional<std::uint32_t> sourceMobSlotID;
    std::optional<TimelineRational> sourceMobSlotEditRate;
    std::optional<std::int64_t> sourceMobSlotOriginEditUnits;
    TimelinePCMLikelihood pcmLikelihood = TimelinePCMLikelihood::unknown;

    bool operator==(const TimelineEssence&) const = default;
};

} // namespace turnvale
