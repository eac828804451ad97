#pragma once

#include "Turnvale/timeline-model/TimelineClip.h"
#include "Turnvale/timeline-model/TimelineFade.h"
#include "Turnvale/timeline-model/TimelineRational.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// One audio track, possibly merged from several AAF slots of one track number.
struct TimelineTrack {
    std::int64_t id = 0;    // position in the mapped document
    std::int64_t index = 0; // the same at mapping time; the lookup index keys by it (mutable)
    std::uint32_t trackNumber = 0;
    std::optional<std::string> name;
    std::uint16_t format = 0;
    std::optional<TimelineRational> editRate; // the rate of the clips' edit-unit fields
    bool isInitiallyMuted = false;
    bool isInitiallySoloed = false;
    std::vector<TimelineClip> clips;       // timeline order (mutable)
    std::vector<TimelineFade> crossfades;  // clip indices refer to TimelineClip::index here
    std::int64_t channelCount = 1;         // 1 to 64 (mutable)
    std::vector<std::uint32_t> slotIDs;    // merge order (mutable)
    std::optional<std::int64_t> sourceIndex; // mutable

    bool operator==(const TimelineTrack&) const = default;
};

} // namespace turnvale
