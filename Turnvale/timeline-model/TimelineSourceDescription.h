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

// What staging found of the media of an essence it did not stage: the
// essence names no file to look for, the file is there but is not sound this
// program reads, the file is not there, the sound is held in the file but its
// description, its only record, gives no usable format, or none of these
// (its own staging failed).
enum class MediaTrouble : std::uint8_t { noLocation, notSound, notThere, noUsableFormat, notStaged };

// The plain words for each: the open's notice counts clips under them, and
// every reason given for a skipped clip starts with them. Only notThere's may
// lead to an offline drive.
[[nodiscard]] std::string mediaTroubleWords(MediaTrouble trouble);

// Staging's reason for an essence it did not stage, in the words a user is
// told (mediaTroubleWords first), and what it found of the media.
struct UnstagedEssence {
    std::string reason;
    MediaTrouble trouble = MediaTrouble::notStaged;
    // Where staging found the linked file, when it found one.
    std::optional<std::string> foundAt = std::nullopt;

    bool operator==(const UnstagedEssence&) const = default;
};

// Staging's word on an essence index; none when it staged.
using UnstagedEssenceReason = std::function<std::optional<UnstagedEssence>(std::int64_t essenceIndex)>;

// Why a clip that plays `references` gets no playable essence. The one rule
// for every reader: the engine counts `reason`, the open's notice sorts the
// clip by `description` and `media`, the inspector and the exports give the
// same reason.
struct ClipSkip {
    // The plain words every reader gives: the description's
    // (skippedClipReason) or staging's (mediaTroubleWords first).
    std::string reason;
    // Present when the file's description of the source explains the skip;
    // absent when staging's own reason does.
    std::optional<TimelineSourceDescription> description;
    // What staging found of the media, when its reason explains the skip.
    MediaTrouble media = MediaTrouble::notStaged;

    // Only media that is not there may be called missing or offline.
    bool mediaNotThere() const { return !description && media == MediaTrouble::notThere; }

    bool operator==(const ClipSkip&) const = default;
};

// Why essence `index`, which a reference to `referencedSource` names, gives
// no sound; none when it staged. The most specific reason first: the file's
// description of the media does not read (the reader said so, or it names no
// file to look for), then what staging found of the media.
[[nodiscard]] std::optional<ClipSkip> essenceSkip(std::int64_t index,
    const std::optional<std::string>& referencedSource, const TimelineDocument& document,
    const UnstagedEssenceReason& unstagedReason);

// None when the first reference names an essence that staged; else the
// description's reason, or essenceSkip's for the essence it names.
[[nodiscard]] std::optional<ClipSkip> clipSkip(const std::vector<TimelineSourceReference>& references,
    const TimelineDocument& document, const UnstagedEssenceReason& unstagedReason);

} // namespace turnvale
