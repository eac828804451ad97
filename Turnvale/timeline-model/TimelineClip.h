#pragma once

#include "Turnvale/timeline-model/OutOfLine.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineEssence.h"
#include "Turnvale/timeline-model/TimelineFade.h"
#include "Turnvale/timeline-model/TimelineGain.h"
#include "Turnvale/timeline-model/TimelineRational.h"
#include "Turnvale/timeline-model/TimelineTimeRange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

struct TimelineDocument;

// Where one channel of a clip's audio comes from.
struct TimelineSourceReference {
    std::optional<std::int64_t> essenceIndex;    // position in TimelineDocument::essences (unchecked)
    std::optional<std::uint32_t> essenceChannel; // from 1
    std::optional<std::string> essenceName;
    std::optional<std::string> essenceUniqueName;
    std::optional<std::string> sourceMobID; // hexadecimal
    std::optional<std::string> masterMobID; // hexadecimal
    std::optional<std::uint32_t> sourceMobSlotID;
    std::optional<std::uint32_t> masterMobSlotID;
    std::optional<TimelineRational> sourceMobSlotEditRate;
    std::optional<std::int64_t> sourceMobSlotOriginEditUnits;

    bool operator==(const TimelineSourceReference&) const = default;
};

// Pre-rendered effect media that may replace a clip's dry source.
struct TimelineRenderedEffect {
    std::optional<std::string> operationName;
    std::int64_t sourceStartEditUnits = 0;
    std::optional<RationalTime> sourceStart;
    std::vector<TimelineSourceReference> sourceReferences;

    bool operator==(const TimelineRenderedEffect&) const = default;
};

// One clip on a track. Edit-unit fields count in the track's edit rate; the
// seconds fields are absent when they cannot be converted.
struct TimelineClip {
    std::int64_t id = 0;         // unique in the document
    std::int64_t index = 0;      // 1-based position on its track
    std::int64_t trackIndex = 0; // the owning track's `index` at mapping time (mutable)
    std::uint32_t trackNumber = 0;
    std::optional<std::string> name;
    std::int64_t timelineStartEditUnits = 0;
    std::int64_t timelineDurationEditUnits = 0;
    std::optional<TimelineTimeRange> timelineRange;
    std::int64_t sourceStartEditUnits = 0;
    std::int64_t sourceDurationEditUnits = 0;
    std::optional<RationalTime> sourceStart;
    std::optional<RationalTime> sourceDuration;
    std::optional<std::int64_t> channelCount;
    bool isMuted = false;
    std::vector<TimelineSourceReference> sourceReferences;
    OutOfLine<TimelineGain> staticGain;
    OutOfLine<TimelineGain> gainAutomation;
    OutOfLine<TimelineFade> fadeIn;
    OutOfLine<TimelineFade> fadeOut;
    OutOfLine<TimelineRenderedEffect> renderedEffect;
    std::optional<std::vector<std::int64_t>> componentPath; // mutable
    std::optional<std::uint32_t> originSlotID;              // mutable

    // The essence named by the first source reference when its index lies in
    // the document's essence list; later references are not consulted.
    [[nodiscard]] std::optional<TimelineEssence> resolvePrimaryEssence(const TimelineDocument& document) const;
    // The same essence read in place (null when there is none).
    [[nodiscard]] const TimelineEssence* primaryEssenceIn(const TimelineDocument& document) const;

    // The clip's name, else the essence's unique name, else its name (each
    // when not empty), else "Clip " and the 1-based index.
    [[nodiscard]] std::string displayName(const std::optional<TimelineEssence>& primaryEssence) const;
    [[nodiscard]] std::string displayName(const TimelineEssence* primaryEssence) const;

    bool operator==(const TimelineClip&) const = default;
};

} // namespace turnvale
