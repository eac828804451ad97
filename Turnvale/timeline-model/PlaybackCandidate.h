#pragma once

#include "Turnvale/timeline-model/TimelineClip.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

namespace turnvale {

// Whether a source can be played as staged today: embedded PCM or WAVE
// essence, or external WAVE essence with a recorded path (presence counts, not
// content). Type names compare case-insensitively. Any thread.
[[nodiscard]] bool sourceIsPlaybackCandidate(const TimelineSourceReference& source, const TimelineDocument& document);

// True when any of the clip's sources is a candidate.
[[nodiscard]] bool clipIsPlaybackCandidate(const TimelineClip& clip, const TimelineDocument& document);

} // namespace turnvale
