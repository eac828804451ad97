#pragma once

#include "Turnvale/timeline-model/ClipSoundShortfall.h"
#include "Turnvale/timeline-model/DescribedSoundFormat.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineEssence.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"
#include "Turnvale/timeline-model/TimelineTrack.h"
#include "Turnvale/timeline-view/TimelineSelection.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// How the media of an essence stands: staged (`linked`), or not staged
// (`offline`, with staging's reason and what it found of the media; only
// media that is not there is shown as offline).
struct InspectorMediaStatus {
    enum class Kind { linked, offline };
    Kind kind = Kind::linked;
    std::optional<std::string> resolvedPath;       // linked
    std::string reason;                            // offline
    MediaTrouble trouble = MediaTrouble::notThere; // offline
    std::optional<StagedSoundLength> soundLength;  // linked: what the staged media holds
    std::int64_t playedRateHz = 0;                 // linked: the session's rate, its frames play at
    std::optional<HeldSoundFormat> heldFormat;     // linked: the staged media's own format

    static InspectorMediaStatus linked(std::optional<std::string> path,
        std::optional<StagedSoundLength> length = std::nullopt, std::int64_t playedRateHz = 0,
        std::optional<HeldSoundFormat> heldFormat = std::nullopt)
    {
        return {Kind::linked, std::move(path), {}, MediaTrouble::notThere, length, playedRateHz, heldFormat};
    }
    // `resolvedPath`: where staging found the file that did not play, if it did.
    static InspectorMediaStatus offline(UnstagedEssence why)
    {
        return {
            Kind::offline, std::move(why.foundAt), std::move(why.reason), why.trouble, std::nullopt, 0, std::nullopt};
    }

    bool operator==(const InspectorMediaStatus& other) const
    {
        if (kind != other.kind)
            return false;
        return kind == Kind::linked
            ? resolvedPath == other.resolvedPath && soundLength == other.soundLength
                && playedRateHz == other.playedRateHz && heldFormat == other.heldFormat
            : reason == other.reason && trouble == other.trouble && resolvedPath == other.resolvedPath;
    }
};

using InspectorMediaStatusLookup = std::function<std::optional<InspectorMediaStatus>(std::int64_t essenceIndex)>;

struct InspectorRow {
    std::string label;
    std::string value;
    bool mono = false;
    bool operator==(const InspectorRow&) const = default;
};

struct InspectorSection {
    std::string title;
    std::vector<InspectorRow> rows;
    bool operator==(const InspectorSection&) const = default;
};

// What one inspected item turns into.
struct InspectorContent {
    std::string title;
    std::optional<std::string> subtitle;
    std::vector<InspectorSection> sections;
    bool wrapsTitle = false;
    bool operator==(const InspectorContent&) const = default;
};

// The inspector's content builders: pure, recomputed from the document at
// every build. Main thread (they only read their arguments).
namespace TimelineInspector {

// None without a document or an item, or when the item is not in the document.
std::optional<InspectorContent> inspectedContent(const TimelineDocument* document,
    const std::optional<InspectedItem>& item, const InspectorMediaStatusLookup& mediaStatus);
std::optional<InspectorContent> clipSections(std::int64_t trackID, std::int64_t clipID,
    const TimelineDocument& document, const InspectorMediaStatusLookup& mediaStatus);
std::optional<InspectorContent> markerSection(std::int64_t markerID, const TimelineDocument& document);
InspectorContent breakpointSection(const TimelineBreakpointSelection& breakpoint, const TimelineDocument& document);
InspectorContent videoSections(const VideoInspectorInfo& info, const TimelineDocument& document);

} // namespace TimelineInspector

// An absolute time in the document's timecode (or "12.345s").
std::string inspectorTimecode(const RationalTime& time, const TimelineDocument& document);
// A stored media location as a readable path (file URLs decoded).
std::string displayPath(const std::string& pathOrURL);
// "Embedded"; else as `skip`, the reason every reader gives the clip, has it
// (only media not there is offline); else as `status` has it; else nothing is
// known of the media, and it is not called offline.
std::string externalMediaLabel(const TimelineEssence& essence, const std::optional<InspectorMediaStatus>& status,
    const std::optional<ClipSkip>& skip);
std::string trackLabel(const TimelineTrack& track);
std::optional<std::string> aspectRatioText(std::int64_t width, std::int64_t height);
std::string clockText(double seconds);
std::string videoTimecodeText(double seconds, double framesPerSecond);
std::string wrapperText(const std::string& path);
std::optional<std::string> dataRateText(std::int64_t sizeBytes, double durationSeconds);
// A file size in decimal units, as file managers show it ("1.2 MB").
std::string byteCountText(std::int64_t bytes);

} // namespace turnvale
