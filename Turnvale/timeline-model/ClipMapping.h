#pragma once

#include "Keelson/parse/AAFParsedClip.h"
#include "Keelson/parse/AAFParsedSourceReference.h"
#include "Turnvale/timeline-model/TimelineClip.h"
#include "Turnvale/timeline-model/TimelineFade.h"
#include "Turnvale/timeline-model/TimelineRational.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// Where one parsed clip lands: the coalesced output track and the AAF slot it
// came from.
struct ClipTrackContext {
    std::int64_t trackIndex = 0;              // position of the coalesced track
    std::optional<TimelineRational> editRate; // the track rate R; only a usable one converts
    std::uint32_t slotNumber = 0;             // the slot's track number, 0 when it does not fit
    std::optional<std::uint32_t> slotID;
};

// One parsed clip in exact seconds (beyond ten million seconds counts as not
// convertible). `id` and `index` are left 0 for track coalescing to assign.
// Problems become warning texts appended to `warnings`. Never throws.
[[nodiscard]] TimelineClip mapClip(const keelson::AAFParsedClip& clip, const ClipTrackContext& context,
                     std::vector<std::string>& warnings);

// Essence index absent when negative (-1 is "not linked"); an index past the
// essence list is kept and checked by the readers.
[[nodiscard]] TimelineSourceReference mapSourceReference(const keelson::AAFParsedSourceReference& reference);

// A clip's missing fade-in and fade-out derived from the track's crossfades
// (the first crossfade naming a clip wins). `clips` carry their final `index`.
[[nodiscard]] std::vector<TimelineClip> pairCrossfadeFades(std::vector<TimelineClip> clips,
                                             const std::vector<TimelineFade>& crossfades);

} // namespace turnvale
