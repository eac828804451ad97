#pragma once

#include "Turnvale/timeline-model/TimelineRational.h"

#include <cstdint>
#include <optional>
#include <string>

namespace turnvale {

enum class TimelinePCMLikelihood : std::uint8_t { likelyFromDescriptorName, unknown };

// A sample rate as the file writes it, denominator 0 included.
struct TimelineWrittenRate {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;

    bool operator==(const TimelineWrittenRate&) const = default;
};

// An essence's format values as its description writes them, usable or not;
// each absent where the file does not carry the property at all, so that a
// value left out is told "missing" and never as a written 0.
struct TimelineWrittenFormat {
    std::optional<TimelineWrittenRate> sampleRate;
    std::optional<std::int64_t> channelCount;
    std::optional<std::int64_t> sampleSizeBits;
    std::optional<std::int64_t> lengthSamplesPerChannel;

    bool operator==(const TimelineWrittenFormat&) const = default;
};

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
    // The bytes of a frame of bare embedded samples, where the description
    // gives them (a PCMDescriptor's BlockAlign), as the file writes it.
    std::optional<std::int64_t> blockAlign;
    std::optional<bool> isFloat;
    std::optional<std::uint32_t> sourceMobSlotID;
    std::optional<TimelineRational> sourceMobSlotEditRate;
    std::optional<std::int64_t> sourceMobSlotOriginEditUnits;
    TimelinePCMLikelihood pcmLikelihood = TimelinePCMLikelihood::unknown;
    TimelineWrittenFormat written;

    bool operator==(const TimelineEssence&) const = default;
};

} // namespace turnvale
