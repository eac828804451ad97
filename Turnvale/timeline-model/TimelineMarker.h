#pragma once

#include "Turnvale/timeline-model/RationalTime.h"

#include <cstdint>
#include <optional>
#include <string>

namespace turnvale {

// A composition marker. `id` is its position in the reading library's marker
// list, so skipped markers leave gaps.
struct TimelineMarker {
    std::int64_t id = 0;
    RationalTime position; // seconds from the composition start
    std::int64_t positionEditUnits = 0;
    std::optional<std::string> label;
    std::optional<std::string> user;
    std::optional<std::string> track;

    bool operator==(const TimelineMarker&) const = default;
};

} // namespace turnvale
