/*
 * Merges clips from several slots into one order by start time and renumbers crossfades to match.
 * merge sorts positions, not clips, then records each clip's new 1-based index under its slot and
 * old index, and looks the crossfades up there.
 */
#include "Turnvale/timeline-model/CoalescedClipIndexer.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace turnvale::CoalescedClipIndexer {

MergeResult merge(const std::vector<Clip>& clips, const std::vector<Crossfade>& crossfades)
{
    MergeResult result;
    result.order.resize(clips.size());
    std::iota(result.order.begin(), result.order.end(), std::size_t{0});
    // Equal starts keep their input order, so the caller must list the lead slot's clips first.
    std::stable_sort(result.order.begin(), result.order.end(), [&](std::size_t a, std::size_t b) {
        return clips[a].timelineStartEditUnits < clips[b].timelineStartEditUnits;
    });

    // A key recorded twice (a slot that repeats a clipIndex) resolves to the
    // clip later in the merged order.
    std::unordered_map<Key, std::int64_t> newIndex;
    newIndex.reserve(clips.size());
    for (std::size_t position = 0; position < result.order.size(); ++position) {
        const Clip& clip = clips[result.order[position]];
        // With starts 0 and 100 in slot 0 and 50 in slot 1, the order is 0, 2, 1, and slot 1's
        // clip gets index 2.
        newIndex[Key{clip.memberOffset, clip.slotClipIndex}] = static_cast<std::int64_t>(position) + 1;
    }

    const auto remap = [&](std::int64_t memberOffset, const std::optional<std::int64_t>& index) {
        std::optional<std::int64_t> out;
        if (index) {
            if (const auto found = newIndex.find(Key{memberOffset, *index}); found != newIndex.end())
                out = found->second;
        }
        return out;
    };
    result.crossfades.reserve(crossfades.size());
    for (const auto& crossfade : crossfades) {
        result.crossfades.push_back(RemappedCrossfade{remap(crossfade.memberOffset, crossfade.previousClipIndex),
                                                      remap(crossfade.memberOffset, crossfade.nextClipIndex)});
    }
    return result;
}

} // namespace turnvale::CoalescedClipIndexer
