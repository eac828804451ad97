/*
 * Answers questions about what is selected on the timeline and turns header clicks and
 * shift-clicks into new clip selections. Nothing is kept between calls: the selection, the anchor
 * and the document come in as arguments, and a changed selection goes back to the caller together
 * with the anchor for the next click. Selections hold only ids, so times and track order are
 * looked up in the document on each call. The resolver functions build on one another, with
 * whole-track sets from clipsOnTrack as the unit that header clicks work in.
 */
#include "Turnvale/timeline-view/TimelineSelection.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

const TimelineTrack* findTrack(const TimelineDocument& document, std::int64_t trackID)
{
    for (const TimelineTrack& track : document.tracks) {
        if (track.id == trackID)
            return &track;
    }
    return nullptr;
}

// Rounds halves away from zero, so 1079.5 gives 1080. NaN, infinities and huge values give 0
// before the cast, because converting a double outside the 64-bit range is undefined; 9.0e18 lies
// just below that limit of about 9.22e18.
std::int64_t wholePixels(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return 0;
    return static_cast<std::int64_t>(std::round(value));
}

} // namespace

VideoInspectorInfo VideoLoadedState::inspectorInfo(const std::optional<std::int64_t>& fileSizeBytes) const
{
    VideoInspectorInfo info;
    info.name = url.filename().string();
    info.path = url.string();
    info.spottedStartSeconds = lane.startSeconds;
    info.fileSizeBytes = fileSizeBytes;
    // A probed duration takes precedence over the lane's. Without a probe the width, height and
    // frame rate keep their 0 defaults and the source timecode stays empty.
    if (probe) {
        info.width = wholePixels(probe->naturalSize.width);
        info.height = wholePixels(probe->naturalSize.height);
        info.fps = probe->nominalFrameRate;
        info.durationSeconds = probe->durationSeconds;
        info.sourceStartTimecodeSeconds = probe->startTimecodeSeconds;
    } else {
        info.durationSeconds = lane.durationSeconds;
    }
    return info;
}

std::optional<InspectedItem> TimelineSelection::inspectedItem() const
{
    if (const auto* clips = std::get_if<ClipSelectionSet>(&value)) {
        // Just one clip can be inspected; an empty set and a set of several both give nothing.
        if (clips->size() == 1)
            return InspectedItem{*clips->begin()};
        return std::nullopt;
    }
    if (const auto* marker = std::get_if<SelectedMarker>(&value))
        return InspectedItem{*marker};
    if (const auto* breakpoint = std::get_if<TimelineBreakpointSelection>(&value))
        return InspectedItem{*breakpoint};
    if (const auto* video = std::get_if<VideoInspectorInfo>(&value))
        return InspectedItem{*video};
    // Reached by a time range and by None, which have no inspector item.
    return std::nullopt;
}

// Reduces a time range or a clip selection to one span, then hands back only its end: a span from
// 2 s to 5 s gives 5 s. The strict comparison rejects empty and reversed spans, so a lone clip of
// zero duration gives nothing.
std::optional<RationalTime> TimelineSelection::timeRange(const TimelineDocument& document) const
{
    std::optional<TimelineTimeSelection> span;
    if (const auto* range = std::get_if<TimelineTimeSelection>(&value))
        span = *range;
    else if (const auto* clips = std::get_if<ClipSelectionSet>(&value))
        span = timeSpanOfClips(*clips, document);
    if (span && span->start < span->end)
        return span->end;
    return std::nullopt;
}

std::optional<TimelineTimeSelection> timeSpanOfClips(const ClipSelectionSet& clips, const TimelineDocument& document)
{
    if (clips.empty())
        return std::nullopt;
    // Grouping the ids by track lets one walk over the document find the selected clips by hash
    // lookup. Entries that name a missing track or clip simply match nothing.
    std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> byTrack;
    for (const TimelineClipSelection& entry : clips)
        byTrack[entry.trackID].insert(entry.clipID);
    std::optional<RationalTime> earliest;
    std::optional<RationalTime> latest;
    for (const TimelineTrack& track : document.tracks) {
        const auto group = byTrack.find(track.id);
        if (group == byTrack.end())
            continue;
        for (const TimelineClip& clip : track.clips) {
            if (!clip.timelineRange || !group->second.contains(clip.id))
                continue;
            const RationalTime start = clip.timelineRange->start;
            const RationalTime end = start + clip.timelineRange->duration;
            // Gaps count as part of the span: clips at 1 to 4 s and 6 to 9 s give 1 to 9 s.
            if (!earliest || start < *earliest)
                earliest = start;
            if (!latest || *latest < end)
                latest = end;
        }
    }
    // Both ends are set by the first clip that matches, so testing one covers the other.
    if (!earliest)
        return std::nullopt;
    return TimelineTimeSelection{*earliest, *latest};
}

namespace ClipSelectionResolver {

ClipSelectionSet clipsOnTrack(const TimelineTrack& track)
{
    ClipSelectionSet set;
    set.reserve(track.clips.size());
    for (const TimelineClip& clip : track.clips)
        set.insert({track.id, clip.id});
    return set;
}

ClipSelectionSet allClips(const TimelineDocument& document)
{
    ClipSelectionSet set;
    for (const TimelineTrack& track : document.tracks)
        set.merge(clipsOnTrack(track));
    return set;
}

std::unordered_map<std::int64_t, TrackSelectionState> trackSelectionStates(
    const ClipSelectionSet& selection, const TimelineDocument& document)
{
    std::unordered_map<std::int64_t, TrackSelectionState> states;
    if (selection.empty())
        return states;
    std::unordered_map<std::int64_t, std::size_t> counts;
    for (const TimelineClipSelection& entry : selection)
        ++counts[entry.trackID];
    states.reserve(counts.size());
    for (const TimelineTrack& track : document.tracks) {
        const auto count = counts.find(track.id);
        if (count == counts.end() || track.clips.empty())
            continue;
        // With 3 of a track's 4 clips selected the state is partial, with 4 it is full. Tracks
        // without a selected entry are left out of the map, so a caller must read a missing key as
        // none.
        states[track.id] = count->second < track.clips.size() ? TrackSelectionState::partial : TrackSelectionState::full;
    }
    return states;
}

// An empty result means either that the track or clip was not found or that the clip has no range;
// rangeBetween treats these alike.
std::optional<TimelineTimeRange> clipTimelineRange(
    std::int64_t trackID, std::int64_t clipID, const TimelineDocument& document)
{
    const TimelineTrack* track = findTrack(document, trackID);
    if (track == nullptr)
        return std::nullopt;
    for (const TimelineClip& clip : track->clips) {
        if (clip.id == clipID)
            return clip.timelineRange;
    }
    return std::nullopt;
}

ClipSelectionSet rangeBetween(std::int64_t anchorTrackID, std::int64_t anchorClipID, std::int64_t targetTrackID,
    std::int64_t targetClipID, const TimelineDocument& document)
{
    const auto anchorRange = clipTimelineRange(anchorTrackID, anchorClipID, document);
    const auto targetRange = clipTimelineRange(targetTrackID, targetClipID, document);
    if (!anchorRange || !targetRange)
        return {};
    const auto anchorIndex = document.findTrackIndex(anchorTrackID);
    const auto targetIndex = document.findTrackIndex(targetTrackID);
    if (!anchorIndex || !targetIndex)
        return {};
    // The clicks may come in either order, so the lower track index and the earlier start are
    // worked out apart from which clip was the anchor.
    const std::int64_t lo = std::min(*anchorIndex, *targetIndex);
    const std::int64_t hi = std::max(*anchorIndex, *targetIndex);
    const RationalTime anchorEnd = anchorRange->start + anchorRange->duration;
    const RationalTime targetEnd = targetRange->start + targetRange->duration;
    const RationalTime spanStart = targetRange->start < anchorRange->start ? targetRange->start : anchorRange->start;
    const RationalTime spanEnd = targetEnd < anchorEnd ? anchorEnd : targetEnd;

    ClipSelectionSet result;
    for (const TimelineTrack& track : document.tracks) {
        if (track.index < lo || track.index > hi)
            continue;
        for (const TimelineClip& clip : track.clips) {
            if (!clip.timelineRange)
                continue;
            const RationalTime start = clip.timelineRange->start;
            // Ordinary clips must overlap the span, and touching an edge is not enough: for a span
            // of 2 to 5 s, clips at 0 to 2 s and 5 to 7 s stay out. A clip of zero duration at 2 s
            // would fail that test, so such clips are taken anywhere from 2 to 5 s, both edges
            // included.
            const bool taken = clip.timelineRange->duration == RationalTime::zero
                ? spanStart <= start && start <= spanEnd
                : start < spanEnd && start + clip.timelineRange->duration > spanStart;
            if (taken)
                result.insert({track.id, clip.id});
        }
    }
    return result;
}

ClipSelectionOutcome resolveHeaderClick(ClipSelectionIntent intent, std::int64_t trackID,
    const ClipSelectionSet& current, const std::optional<SelectionAnchor>& anchor, const TimelineDocument& document)
{
    const TimelineTrack* track = findTrack(document, trackID);
    if (track == nullptr)
        return {current, anchor};
    // Works on the whole document, not just the clicked track: a full track clears the selection,
    // any other state selects every clip. It comes before the check for an empty track, which has
    // no state and therefore selects everything. The anchor is dropped either way.
    if (intent == ClipSelectionIntent::subtract) {
        const auto states = trackSelectionStates(current, document);
        const auto state = states.find(trackID);
        const bool full = state != states.end() && state->second == TrackSelectionState::full;
        return {full ? ClipSelectionSet{} : allClips(document), std::nullopt};
    }
    const ClipSelectionSet trackClips = clipsOnTrack(*track);
    if (trackClips.empty())
        return {current, anchor};
    const SelectionAnchor onTrack{trackID, std::nullopt};
    switch (intent) {
    case ClipSelectionIntent::toggle: {
        // A partly selected track is completed first and emptied by the next click: with 2 of 3
        // clips selected, one click adds the third and another removes all three. Entries on other
        // tracks stay as they are.
        const bool holdsAll = std::all_of(
            trackClips.begin(), trackClips.end(), [&](const TimelineClipSelection& e) { return current.contains(e); });
        ClipSelectionSet next = current;
        for (const TimelineClipSelection& entry : trackClips) {
            if (holdsAll)
                next.erase(entry);
            else
                next.insert(entry);
        }
        return {std::move(next), onTrack};
    }
    case ClipSelectionIntent::extend:
        // The old selection is replaced and the anchor kept, so repeated clicks pivot on the same
        // track: from an anchor at index 2, clicking 5 takes tracks 2 to 5, and then clicking 1
        // takes 1 to 2. With no anchor, or one whose track is gone, the click acts as a replace
        // and sets a new anchor.
        if (anchor) {
            if (const auto anchorIndex = document.findTrackIndex(anchor->trackID)) {
                const std::int64_t lo = std::min(*anchorIndex, track->index);
                const std::int64_t hi = std::max(*anchorIndex, track->index);
                ClipSelectionSet next;
                for (const TimelineTrack& other : document.tracks) {
                    if (other.index >= lo && other.index <= hi)
                        next.merge(clipsOnTrack(other));
                }
                return {std::move(next), anchor};
            }
        }
        return {trackClips, onTrack};
    case ClipSelectionIntent::replace:
    // Already answered above the switch; the label keeps every intent covered.
    case ClipSelectionIntent::subtract:
        break;
    }
    return {trackClips, onTrack};
}

ClipSelectionSet expandToTracks(const ClipSelectionSet& selection, const TimelineDocument& document)
{
    if (selection.empty())
        return selection;
    std::unordered_set<std::int64_t> trackIDs;
    for (const TimelineClipSelection& entry : selection)
        trackIDs.insert(entry.trackID);
    ClipSelectionSet result;
    for (const TimelineTrack& track : document.tracks) {
        if (trackIDs.contains(track.id))
            result.merge(clipsOnTrack(track));
    }
    // When no selected entry's track is found with clips, the selection comes back unchanged, so a
    // non-empty selection does not turn into an empty one here.
    return result.empty() ? selection : result;
}

} // namespace ClipSelectionResolver

// Only a full track gets a lane tint; a partial one gets weaker background and gutter tints.
// Fields left unset here keep their empty or zero defaults, as all of them do for none.
TrackSelectionAppearance TrackSelectionAppearance::forState(ClipSelectionResolver::TrackSelectionState state)
{
    TrackSelectionAppearance appearance;
    switch (state) {
    case ClipSelectionResolver::TrackSelectionState::none:
        break;
    case ClipSelectionResolver::TrackSelectionState::partial:
        appearance.backgroundTint = AccentTint{0.18};
        appearance.gutterTint = AccentTint{0.28};
        break;
    case ClipSelectionResolver::TrackSelectionState::full:
        appearance.backgroundTint = AccentTint{0.48};
        appearance.gutterTint = AccentTint{0.72};
        appearance.laneTint = AccentTint{0.25};
        break;
    }
    return appearance;
}

} // namespace turnvale
