#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineTimeRange.h"
#include "Turnvale/playback/VideoProbe.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace turnvale {

inline std::size_t combineHashes(std::size_t a, std::size_t b)
{
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// One selected clip, named by its track's and its own `id`.
struct TimelineClipSelection {
    std::int64_t trackID = 0;
    std::int64_t clipID = 0;

    bool operator==(const TimelineClipSelection&) const = default;
};

} // namespace turnvale

template <>
struct std::hash<turnvale::TimelineClipSelection> {
    std::size_t operator()(const turnvale::TimelineClipSelection& value) const noexcept
    {
        return turnvale::combineHashes(std::hash<std::int64_t>{}(value.trackID), std::hash<std::int64_t>{}(value.clipID));
    }
};

namespace turnvale {

using ClipSelectionSet = std::unordered_set<TimelineClipSelection>;

struct TimelineTimeSelection {
    RationalTime start;
    RationalTime end;

    bool operator==(const TimelineTimeSelection&) const = default;
};

struct TimelineBreakpointSelection {
    std::int64_t trackID = 0;
    RationalTime position;
    double multiplier = 1;

    bool operator==(const TimelineBreakpointSelection&) const = default;
};

// The reference video as a lane of the timeline.
struct TimelineVideoLane {
    std::string name;
    double startSeconds = 0; // may be negative
    double durationSeconds = 0;

    bool operator==(const TimelineVideoLane&) const = default;
};

struct VideoInspectorInfo {
    std::string name;
    std::string path;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    double durationSeconds = 0;
    std::optional<double> sourceStartTimecodeSeconds;
    double spottedStartSeconds = 0;
    std::optional<std::int64_t> fileSizeBytes;

    bool operator==(const VideoInspectorInfo&) const = default;
};

// A loaded reference video: its file, its lane and what probing found.
struct VideoLoadedState {
    std::filesystem::path url;
    TimelineVideoLane lane;
    std::optional<VideoProbe> probe;

    // What the inspector shows for it; sizes that are not finite numbers of
    // pixels show as 0.
    VideoInspectorInfo inspectorInfo(const std::optional<std::int64_t>& fileSizeBytes) const;

    bool operator==(const VideoLoadedState&) const = default;
};

struct SelectedMarker {
    std::int64_t id = 0;
    bool operator==(const SelectedMarker&) const = default;
};

// What the inspector shows.
struct InspectedItem {
    std::variant<TimelineClipSelection, SelectedMarker, TimelineBreakpointSelection, VideoInspectorInfo> value;
    bool operator==(const InspectedItem&) const = default;
};

enum class InspectorPlaceholder { nothingSelected, multipleItems };

// What is selected on the timeline. Entries are not checked against the
// document; the rules say what they do with one they cannot find.
struct TimelineSelection {
    struct None {
        bool operator==(const None&) const = default;
    };
    std::variant<ClipSelectionSet, TimelineTimeSelection, SelectedMarker, TimelineBreakpointSelection,
        VideoInspectorInfo, None>
        value = None{};

    static TimelineSelection none() { return {}; }
    static TimelineSelection ofClips(ClipSelectionSet clips) { return {std::move(clips)}; }
    static TimelineSelection ofTimeRange(const TimelineTimeSelection& range) { return {range}; }
    static TimelineSelection ofMarker(std::int64_t id) { return {SelectedMarker{id}}; }
    static TimelineSelection ofBreakpoint(const TimelineBreakpointSelection& b) { return {b}; }
    static TimelineSelection ofVideo(VideoInspectorInfo info) { return {std::move(info)}; }

    // One clip, a marker, a breakpoint or the video; none otherwise.
    std::optional<InspectedItem> inspectedItem() const;
    // The end of the selected span when the span is not empty.
    std::optional<RationalTime> timeRange(const TimelineDocument& document) const;

    bool operator==(const TimelineSelection&) const = default;
};

// From the earliest start to the latest end of the selected clips that exist
// and have a range.
std::optional<TimelineTimeSelection> timeSpanOfClips(const ClipSelectionSet& clips, const TimelineDocument& document);

enum class ClipSelectionIntent { replace = 0, toggle = 1, extend = 2, subtract = 3 };

// A track chosen by its header (no clip) or a clicked clip.
struct SelectionAnchor {
    std::int64_t trackID = 0;
    std::optional<TimelineClipSelection> clip;

    bool operator==(const SelectionAnchor&) const = default;
};

struct ClipSelectionOutcome {
    ClipSelectionSet selection;
    std::optional<SelectionAnchor> anchor;

    bool operator==(const ClipSelectionOutcome&) const = default;
};

// The rules that turn clicks into clip selections. Stateless.
namespace ClipSelectionResolver {

enum class TrackSelectionState { none, partial, full };

ClipSelectionSet clipsOnTrack(const TimelineTrack& track);
ClipSelectionSet allClips(const TimelineDocument& document);
// Tracks with at least one selected entry and at least one clip.
std::unordered_map<std::int64_t, TrackSelectionState> trackSelectionStates(
    const ClipSelectionSet& selection, const TimelineDocument& document);
std::optional<TimelineTimeRange> clipTimelineRange(
    std::int64_t trackID, std::int64_t clipID, const TimelineDocument& document);
// A shift-click from the anchor clip to the target clip: every clip of the
// tracks between them that overlaps their joint span.
ClipSelectionSet rangeBetween(std::int64_t anchorTrackID, std::int64_t anchorClipID, std::int64_t targetTrackID,
    std::int64_t targetClipID, const TimelineDocument& document);
ClipSelectionOutcome resolveHeaderClick(ClipSelectionIntent intent, std::int64_t trackID,
    const ClipSelectionSet& current, const std::optional<SelectionAnchor>& anchor, const TimelineDocument& document);
// Every clip of the tracks that hold a selected clip.
ClipSelectionSet expandToTracks(const ClipSelectionSet& selection, const TimelineDocument& document);

} // namespace ClipSelectionResolver

// The timeline's accent colour (its blue) at an alpha; the drawing code resolves
// the accent when it paints.
struct AccentTint {
    double alpha = 1;
    bool operator==(const AccentTint&) const = default;
};

// How a track header and lane show their selection state.
struct TrackSelectionAppearance {
    std::optional<AccentTint> backgroundTint;
    std::optional<AccentTint> borderColor;
    double borderWidth = 0;
    std::optional<std::vector<double>> borderDash;
    double borderInset = 0;
    double cornerRadius = 0;
    std::optional<AccentTint> gutterTint;
    std::optional<AccentTint> laneTint;
    std::optional<AccentTint> labelColor;
    std::optional<int> labelWeight;

    static TrackSelectionAppearance forState(ClipSelectionResolver::TrackSelectionState state);

    bool operator==(const TrackSelectionAppearance&) const = default;
};

} // namespace turnvale

template <>
struct std::hash<turnvale::TimelineTimeSelection> {
    std::size_t operator()(const turnvale::TimelineTimeSelection& value) const noexcept
    {
        return turnvale::combineHashes(
            std::hash<turnvale::RationalTime>{}(value.start), std::hash<turnvale::RationalTime>{}(value.end));
    }
};
