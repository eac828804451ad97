/*
 * Builds sorted clip lists per track and searches them for the clips that overlap a time window
 * and for its nearest neighbours. buildLookupIndex fills the lists, their end trees and the
 * longest clip duration together, and the queries rely on the start order and that duration to
 * bound their search. A query binary-searches the starts, then asks the tree about the ends, or
 * scans the list when no tree of the same size is found. The index is a snapshot, so it has to be
 * built again after clips change.
 */
#include "Turnvale/timeline-model/TimelineLookupIndex.h"

#include "Turnvale/timeline-model/PlaybackCandidate.h"

#include <algorithm>

namespace turnvale {

namespace {

const std::vector<TimelineIndexedClip>* listFor(const TimelineLookupIndex& index, std::int64_t trackIndex)
{
    const auto found = index.clipsByTrackIndex.find(trackIndex);
    if (found == index.clipsByTrackIndex.end() || found->second.empty())
        return nullptr;
    return &found->second;
}

// A tree of another size would yield positions that do not belong to the list, so it counts as
// absent and the caller scans instead.
const ClipEndTree* treeFor(const TimelineLookupIndex& index, std::int64_t trackIndex, std::size_t clipCount)
{
    const auto found = index.endTreesByTrackIndex.find(trackIndex);
    if (found == index.endTreesByTrackIndex.end() || found->second.size() != clipCount)
        return nullptr;
    return &found->second;
}

} // namespace

TimelineLookupIndex buildLookupIndex(const TimelineDocument& document)
{
    TimelineLookupIndex index;
    for (const auto& track : document.tracks) {
        std::vector<TimelineIndexedClip> list;
        list.reserve(track.clips.size());
        for (const auto& clip : track.clips) {
            ++index.totalClipCount;
            if (!clip.timelineRange || !(clip.timelineRange->duration > RationalTime::zero))
                continue;
            // The maximum runs over all tracks, so it bounds each of them. A value that is too
            // large only widens a search; one that is too small would lose clips.
            if (clip.timelineRange->duration > index.maximumClipDuration)
                index.maximumClipDuration = clip.timelineRange->duration;
            // The pointer goes into the document's own clip vector, so adding or removing clips
            // there can leave it dangling. The candidate flag is worked out once and does not
            // follow later changes.
            list.push_back(TimelineIndexedClip{
                .trackID = track.id,
                .trackIndex = track.index,
                .trackNumber = track.trackNumber,
                .clipID = clip.id,
                .clipIndex = clip.index,
                .clip = &clip,
                .timelineRange = *clip.timelineRange,
                .isCurrentPlaybackCandidate = clipIsPlaybackCandidate(clip, document),
            });
        }
        std::stable_sort(list.begin(), list.end(), [](const TimelineIndexedClip& a, const TimelineIndexedClip& b) {
            if (a.timelineRange.start == b.timelineRange.start)
                return a.clipIndex < b.clipIndex;
            return a.timelineRange.start < b.timelineRange.start;
        });
        // A later track with the same index replaces the earlier list.
        index.endTreesByTrackIndex[track.index] = ClipEndTree(list);
        index.clipsByTrackIndex[track.index] = std::move(list);
    }
    return index;
}

std::size_t TimelineLookupIndex::lowerBound(const std::vector<TimelineIndexedClip>& clips, const RationalTime& time)
{
    // Starts before low are less than time and those from high on are not; the loop ends where the
    // two meet. For starts 0, 5, 5, 9 and time 5 the result is 1.
    std::size_t low = 0;
    std::size_t high = clips.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (clips[middle].timelineRange.start < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::vector<const TimelineIndexedClip*> TimelineLookupIndex::clipsIntersecting(
    std::int64_t trackIndex, const TimelineTimeRange& window) const
{
    std::vector<const TimelineIndexedClip*> result;
    const auto* list = listFor(*this, trackIndex);
    if (list == nullptr || !(window.duration > RationalTime::zero))
        return result;
    // No clip starting before this can reach the window.
    const std::size_t first = lowerBound(*list, window.start - maximumClipDuration);
    // With a longest clip of 10 s and a window from 100 s, the search begins at starts of 90 s. A
    // clip from 90 s to 100 s is examined but only touches the window, so the test on its end
    // drops it.
    const RationalTime windowEnd = window.end();
    if (const auto* tree = treeFor(*this, trackIndex, list->size())) {
        std::vector<std::size_t> positions;
        tree->appendEndingAfter(first, lowerBound(*list, windowEnd), window.start, positions);
        result.reserve(positions.size());
        for (const std::size_t position : positions)
            result.push_back(&(*list)[position]);
        return result;
    }
    for (std::size_t position = first; position < list->size(); ++position) {
        const TimelineIndexedClip& candidate = (*list)[position];
        // Starts ascend, so no later clip can reach the window either. Ends need not ascend, which
        // is why the next test skips a clip rather than stopping.
        if (!(candidate.timelineRange.start < windowEnd))
            break;
        if (candidate.timelineRange.end() > window.start)
            result.push_back(&candidate);
    }
    return result;
}

TimelineLookupIndex::Neighbours TimelineLookupIndex::neighbouringClips(
    std::int64_t trackIndex, const TimelineTimeRange& window) const
{
    Neighbours neighbours;
    const auto* list = listFor(*this, trackIndex);
    if (list == nullptr || !(window.duration > RationalTime::zero))
        return neighbours;

    const std::size_t nextPosition = lowerBound(*list, window.end());
    if (nextPosition < list->size())
        neighbours.next = &(*list)[nextPosition];

    // Indexed clips have a positive duration, so one starting at or after the window's start
    // cannot end by then. The previous clip must lie before this position.
    const std::size_t startPosition = lowerBound(*list, window.start);
    if (const auto* tree = treeFor(*this, trackIndex, list->size())) {
        if (const auto position = tree->latestEndingBy(startPosition, window.start))
            neighbours.previous = &(*list)[*position];
        return neighbours;
    }
    const TimelineIndexedClip* best = nullptr;
    RationalTime bestEnd;
    // The latest start need not have the latest end. With clips at 0-9 s and 2-4 s and a window
    // from 10 s, the walk meets the second clip first, yet the first one is nearer.
    for (std::size_t position = startPosition; position-- > 0;) {
        const TimelineIndexedClip& candidate = (*list)[position];
        // Every earlier clip starts no later, so none can end after this bound.
        if (best != nullptr && bestEnd >= candidate.timelineRange.start + maximumClipDuration)
            break;
        const RationalTime end = candidate.timelineRange.end();
        if (end <= window.start && (best == nullptr || end > bestEnd)) {
            best = &candidate;
            bestEnd = end;
        }
    }
    neighbours.previous = best;
    return neighbours;
}

} // namespace turnvale
