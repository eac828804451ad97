#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineTimeRange.h"

#include <cstdint>
#include <optional>

namespace turnvale {

// Where a clip lies in frames at one rate: on the timeline and in its media.
// Plain value.
struct ClipFrameSpan {
    std::int64_t timelineStart = 0; // its first frame on the timeline
    std::int64_t timelineEnd = 0;   // one past its last
    std::int64_t sourceStart = 0;   // the frame of its media it starts on
    std::int64_t frames = 0;        // timelineEnd - timelineStart, saturating

    bool operator==(const ClipFrameSpan&) const = default;
};

// The one placing of a clip in frames, as the engine plays it: its start and
// its end on the timeline are each rounded (so clips that meet in time meet
// in frames) and it lasts the frames between; its media is read from
// `sourceStart` on. The engine places it at the session's rate and reads as
// many frames of its media, whatever the media's own rate; an export that
// writes the media as it is places it at the media's rate. Without a range,
// or at a rate below 1, the clip lies nowhere (no frames).
ClipFrameSpan clipFrameSpan(
    const std::optional<TimelineTimeRange>& range, const RationalTime& sourceStart, double rate);

} // namespace turnvale
