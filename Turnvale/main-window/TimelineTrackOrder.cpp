/*
 * Reorders the tracks of a document by a list of track ids and tells how one displayed document
 * differs from the next. `moving` works out a new id list after a drag, and `apply` turns such a
 * list into a reordered copy of the document, checking it first with the two predicates. The input
 * document is left untouched.
 */
#include "Turnvale/main-window/TimelineTrackOrder.h"

#include <algorithm>
#include <map>

namespace turnvale {

std::vector<std::int64_t> TimelineTrackOrder::documentTrackIDs(const TimelineDocument& document)
{
    std::vector<std::int64_t> ids;
    ids.reserve(document.tracks.size());
    for (const auto& track : document.tracks)
        ids.push_back(track.id);
    return ids;
}

bool TimelineTrackOrder::matchesDocument(const TimelineDocument& document, const std::vector<std::int64_t>& order)
{
    return order == documentTrackIDs(document);
}

// Both lists are sorted and compared, so repeated ids count as often as they occur. A document
// with duplicate ids can pass here, which is why `apply` checks for them again.
bool TimelineTrackOrder::coversDocument(const TimelineDocument& document, const std::vector<std::int64_t>& order)
{
    if (order.size() != document.tracks.size())
        return false;
    auto ours = order;
    auto theirs = documentTrackIDs(document);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    return ours == theirs;
}

// The offset counts positions in the old list, so moved tracks above it must be discounted. Moving
// 1 to offset 3 in 1, 2, 3, 4 leaves 2, 3, 4; two unmoved ids lie before the offset, and the
// result is 2, 3, 1, 4. Ids absent from the order are ignored, and offsets out of range are
// clamped.
std::vector<std::int64_t> TimelineTrackOrder::moving(const std::set<std::int64_t>& moved, std::int64_t offset,
                                                     const std::vector<std::int64_t>& order)
{
    std::vector<std::int64_t> picked;
    std::vector<std::int64_t> rest;
    for (const auto id : order)
        (moved.count(id) ? picked : rest).push_back(id);
    if (picked.empty())
        return order;
    const auto length = static_cast<std::int64_t>(order.size());
    const auto clamped = std::clamp<std::int64_t>(offset, 0, length);
    std::size_t insertion = 0;
    for (std::int64_t i = 0; i < clamped; ++i)
        if (!moved.count(order[static_cast<std::size_t>(i)]))
            ++insertion;
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(insertion), picked.begin(), picked.end());
    return rest;
}

TimelineDocument TimelineTrackOrder::apply(const std::vector<std::int64_t>& order, const TimelineDocument& document)
{
    if (!coversDocument(document, order) || matchesDocument(document, order))
        return document;
    // The pointers refer to the tracks of the input document, not of `result`, whose tracks are
    // cleared below.
    std::map<std::int64_t, const TimelineTrack*> byID;
    for (const auto& track : document.tracks)
        if (!byID.emplace(track.id, &track).second)
            return document; // duplicate ids: no order can name each track once
    TimelineDocument result = document;
    result.tracks.clear();
    result.tracks.reserve(order.size());
    for (std::size_t position = 0; position < order.size(); ++position) {
        TimelineTrack track = *byID.at(order[position]);
        // Set only when empty, so a document that was already reordered keeps its first source
        // position.
        if (!track.sourceIndex)
            track.sourceIndex = track.index;
        track.index = static_cast<std::int64_t>(position);
        // Clips carry their track's position too and have to be renumbered with it.
        for (auto& clip : track.clips)
            clip.trackIndex = static_cast<std::int64_t>(position);
        result.tracks.push_back(std::move(track));
    }
    return result;
}

DisplayedDocumentChange DisplayedDocumentIdentity::changeKind(
    const std::optional<DisplayedDocumentIdentity>& shown, const std::optional<DisplayedDocumentIdentity>& next)
{
    if (shown.has_value() != next.has_value())
        return DisplayedDocumentChange::session;
    if (!shown)
        return DisplayedDocumentChange::none;
    // From here both values are present: the first test made them agree and the second ruled out
    // two empty ones.
    if (shown->sessionID != next->sessionID)
        return DisplayedDocumentChange::session;
    return shown->trackOrder == next->trackOrder ? DisplayedDocumentChange::none : DisplayedDocumentChange::trackOrder;
}

} // namespace turnvale
