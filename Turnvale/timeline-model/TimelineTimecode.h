#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineRational.h"

#include <cstdint>
#include <optional>

namespace turnvale {

// The composition's validated start timecode. Value; any thread.
struct TimelineTimecode {
    std::int64_t startEditUnits = 0; // frames since midnight, below framesPerDay()
    std::uint16_t fps = 0;           // nominal frames per second
    bool isDropFrame = false;
    std::optional<TimelineRational> editRate; // the timecode track's rate, when usable

    // Frames in one timecode day; drop-frame drops 2,592 at 30 fps and 5,184
    // at 60 fps, nothing at other rates.
    [[nodiscard]] std::int64_t framesPerDay() const;

    // One timecode day in seconds: framesPerDay at `editRate`, or at the
    // nominal rate (x1000/1001 for 30 and 60 drop-frame) when `editRate` is
    // absent or has a zero part. None when that rate's numerator is 0 or the
    // product overflows.
    [[nodiscard]] std::optional<RationalTime> dayDuration() const;

    bool operator==(const TimelineTimecode&) const = default;
};

} // namespace turnvale
