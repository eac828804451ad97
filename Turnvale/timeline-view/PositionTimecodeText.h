#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineTimecode.h"

#include <optional>
#include <string>

namespace turnvale {

// An absolute time (composition start + position) as the marker tooltips and
// the inspector show it: "12.345s" without a usable timecode, drop-frame
// timecode at 30 and 60, else "HH:MM:SS:FF" (";" before the frames for a
// drop-frame flag at other rates) counted at the timecode's rate, negative
// times as zero, wrapping at 24 hours. C locale.
std::string positionTimecodeText(const RationalTime& time, const std::optional<TimelineTimecode>& timecode);

} // namespace turnvale
