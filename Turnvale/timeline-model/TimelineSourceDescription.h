#pragma once

#include "Turnvale/timeline-model/TimelineClip.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

struct TimelineDocument;

// How the file describes the media of a source that gives no essence: its
// media is linked, but not by a sound descriptor the program reads, so a clip
// of it stays silent and must be counted, not passed over.
enum class TimelineSourceDescription : std::uint8_t { insideMultipleDescriptor, notSoundDescriptor };

// The skipped-clip reason for such a clip, shown by the open's notice and by
// the audio export's exclusion.
[[nodiscard]] std::string skippedClipReason(TimelineSourceDescription description);

// The description that keeps the first of `references` from naming an
// essence: none when it names one, or when the document knows nothing of its
// source.
[[nodiscard]] std::optional<TimelineSourceDescription> unplayableDescription(
    const std::vector<TimelineSourceReference>& references, const TimelineDocument& document);

} // namespace turnvale
