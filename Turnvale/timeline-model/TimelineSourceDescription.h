#pragma once

#include "Turnvale/timeline-model/TimelineClip.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

struct TimelineDocument;

// Why the file's description of a clip's source gives it no sound: its media
// is described inside a multiple descriptor, by a descriptor that is not a
// sound descriptor, by no descriptor at all, by one that does not read; or
// the file holds no media for it that the reader could reach.
enum class TimelineSourceDescription : std::uint8_t {
    insideMultipleDescriptor,
    notSoundDescriptor,
    descriptionMissing,
    descriptionUnreadable,
    noMedia
};

// The skipped-clip reason for such a clip: the text the open's notice counts,
// the inspector shows and the exports exclude the clip with.
[[nodiscard]] std::string skippedClipReason(TimelineSourceDescription description);

// What keeps the first of `references` from naming an essence, the most
// specific the document knows (noMedia when it knows nothing); none when it
// names one.
[[nodiscard]] std::optional<TimelineSourceDescription> unplayableDescription(
    const std::vector<TimelineSourceReference>& references, const TimelineDocument& document);

// Why a clip that plays `references` gets no playable essence. The one rule
// for every reader: the engine counts `reason`, the open's notice sorts the
// clip by `description`, the inspector and the exports give the same reason.
struct ClipSkip {
    std::string reason;
    // Present when the file's description of the source explains the skip;
    // absent when staging's own reason does.
    std::optional<TimelineSourceDescription> description;

    bool operator==(const ClipSkip&) const = default;
};

// Staging's reason for an essence index that did not stage; none when it did.
using UnstagedEssenceReason = std::function<std::optional<std::string>(std::int64_t essenceIndex)>;

// None when the first reference names an essence that staged. A source whose
// description does not read and whose essence did not stage gives that
// reason, not staging's (its media is not offline).
[[nodiscard]] std::optional<ClipSkip> clipSkip(const std::vector<TimelineSourceReference>& references,
    const TimelineDocument& document, const UnstagedEssenceReason& unstagedReason);

} // namespace turnvale
