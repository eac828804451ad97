#pragma once

#include "Turnvale/timeline-model/ClipEndTree.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineClip.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineTimeRange.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace turnvale {

// One clip as indexed, with its (always present) range and whether it can be
// played today. The clip is a view into the document the index was built
// from, which must outlive the index: a copy of every clip would double the
// document in memory.
struct TimelineIndexedClip {
    std::int64_t trackID = 0;
    std::int64_t trackIndex = 0;
    std::uint32_t trackNumber = 0;
    std::int64_t clipID = 0;
    std::int64_t clipIndex = 0;
    const TimelineClip* clip = nullptr;
    TimelineTimeRange timelineRange;
    bool isCurrentPlaybackCandidate = false;

    bool operator==(const TimelineIndexedClip&) const = default;
};

// Per-track sorted clip lists answering the timeline view's per-frame
// questions. Immutable after building; built and queried on the main thread,
// a copy may be read from any thread. Query results point into the clips of
// the index that was queried (a copy holds its own) and live as long as it.
struct TimelineLookupIndex {
    // Nearest clip ending at or before a window's start, and first clip
    // starting at or after its end.
    struct Neighbours {
        const TimelineIndexedClip* previous = nullptr;
        const TimelineIndexedClip* next = nullptr;
    };

    std::int64_t totalClipCount = 0; // indexed or not
    // Keyed by TimelineTrack::index; each list ascending by start, then clip index.
    std::map<std::int64_t, std::vector<TimelineIndexedClip>> clipsByTrackIndex;
    RationalTime maximumClipDuration; // longest indexed duration, zero when none
    // Built beside each list by buildLookupIndex. A list without a matching
    // tree (an index put together by hand) is answered by a plain scan with
    // the same results.
    std::map<std::int64_t, ClipEndTree> endTreesByTrackIndex;

    // The track's clips that overlap `window` (touching is not overlapping),
    // in index order. Empty for an unknown track or a window without duration.
    [[nodiscard]] std::vector<const TimelineIndexedClip*> clipsIntersecting(std::int64_t trackIndex, const TimelineTimeRange& window) const;

    [[nodiscard]] Neighbours neighbouringClips(std::int64_t trackIndex, const TimelineTimeRange& window) const;

    // Position of the first clip whose start is not less than `time`; the
    // count when every start is less.
    [[nodiscard]] static std::size_t lowerBound(const std::vector<TimelineIndexedClip>& clips, const RationalTime& time);
};

// Never fails. Clips without a range or with a duration of zero or less are
// counted but not indexed. The index points into `document`'s clips.
[[nodiscard]] TimelineLookupIndex buildLookupIndex(const TimelineDocument& document);

} // namespace turnvale
