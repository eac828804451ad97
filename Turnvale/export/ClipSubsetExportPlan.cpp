/*
 * Works out which selected clips an AAF subset can carry, and answers later questions from that
 * result. buildClipSubsetExportPlan turns a selection into a plan whose keptClips map leads from
 * slot to component paths; neededEssenceIndices and collectCarriedSourceMobIDs take that map and
 * find the clips again through forEachKeptClip. Slot and path are the sole link back, so they need
 * the document the plan was built from. Separately, exportedShortClips finds clips lacking sound,
 * keptShortClips narrows them to the plan, and exportedShortClipLines words them.
 */
#include "Turnvale/export/ClipSubsetExportPlan.h"

#include "Turnvale/export/AAFExportRouting.h"
#include "Turnvale/platform/FileURL.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_set>

namespace turnvale {

std::string_view ClipSubsetExclusion::reasonText(Reason reason)
{
    switch (reason) {
    case Reason::noComponentPath:
        return "clip has no component path (reopen the AAF)";
    case Reason::noOriginSlot:
        return "clip has no source slot (reopen the AAF)";
    }
    return "";
}

std::vector<ShortClip> exportedShortClips(
    const TimelineDocument& document, const std::function<EssenceVerdict(std::int64_t essenceIndex)>& verdict)
{
    // Both lookups hold the verdict function by reference, so they must not outlive this call. The
    // verdict itself is kept in a local because the essence pointer comes from it.
    const StagedSoundLookup staged = [&verdict](std::int64_t index) -> std::optional<StagedSoundLength> {
        const EssenceVerdict found = verdict(index);
        if (const CachedEssence* essence = found.cachedEssence())
            return essence->soundLength();
        return std::nullopt;
    };
    const UnstagedEssenceReason unstaged = [&verdict](
                                               std::int64_t index) { return verdict(index).unstagedReason(index); };
    std::vector<ShortClip> out;
    // Clips are tested whether selected or not; narrowing to a selection is left to
    // keptShortClips.
    for (const TimelineTrack& track : document.tracks)
        for (const TimelineClip& clip : track.clips)
            if (auto shortfall =
                    clipMediaShortfall(clip, clip.sourceReferences, clip.sourceStart, document, staged, unstaged))
                out.push_back({track.id, clip.id, std::move(*shortfall)});
    return out;
}

std::vector<ShortClip> keptShortClips(const std::vector<ShortClip>& shortClips,
    const std::vector<ExportClipSelection>& selection, const ClipSubsetExportPlan& plan)
{
    // Selection minus exclusions. A selected entry that matches no clip may stay in the set
    // harmlessly, since the set is only asked about clips already in the short list.
    std::set<ExportClipSelection> kept(selection.begin(), selection.end());
    for (const ClipSubsetExclusion& exclusion : plan.exclusions) kept.erase({exclusion.trackID, exclusion.clipID});
    std::vector<ShortClip> out;
    for (const ShortClip& clip : shortClips)
        if (kept.contains({clip.trackID, clip.clipID}))
            out.push_back(clip);
    return out;
}

std::vector<std::string> exportedShortClipLines(const std::vector<ShortClip>& clips, const TimelineDocument& document)
{
    // Names and clips are paired by position below, so this relies on one name per clip, in the
    // same order.
    std::vector<std::string> lines = shortClipNames(clips, document);
    for (std::size_t i = 0; i < clips.size(); ++i)
        lines[i] += " is exported with the media it has: " + clips[i].shortfall.mediaText() + ".";
    return lines;
}

std::string subsetTrackDisplayName(const TimelineTrack& track)
{
    if (track.name && !track.name->empty())
        return *track.name;
    return "Track " + std::to_string(track.trackNumber);
}

std::optional<std::vector<std::uint32_t>>
subsetSlotOrder(const std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>>& entries)
{
    // Equal positions count as ascending: 2, 2, 5 gives no order, while 3, 1 does. An empty list
    // gives none either.
    const bool ascending = std::is_sorted(entries.begin(), entries.end(),
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
    if (ascending)
        return std::nullopt;
    std::vector<std::uint32_t> order;
    // A slot named by several entries keeps its first place: (3, {7, 8}) then (1, {8, 2}) gives 7,
    // 8, 2.
    std::set<std::uint32_t> seen;
    for (const auto& entry : entries)
        for (const std::uint32_t slot : entry.second)
            if (seen.insert(slot).second)
                order.push_back(slot);
    return order;
}

ClipSubsetExportPlan buildClipSubsetExportPlan(const std::vector<ExportClipSelection>& selection,
                                               const TimelineDocument& document)
{
    // Holds one list per document track, empty ones included, so the same position indexes both.
    const auto byTrack = selectedClipsByTrack(selection, document);
    ClipSubsetExportPlan plan;
    std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>> slotEntries;
    for (std::size_t t = 0; t < document.tracks.size(); ++t) {
        const TimelineTrack& track = document.tracks[t];
        if (byTrack[t].empty())
            continue;
        std::int64_t kept = 0;
        std::vector<std::uint32_t> selectedSlots;
        for (const TimelineClip* selected : byTrack[t]) {
            const TimelineClip& clip = *selected;
            // Noted before the exclusion check, so a clip without a path still names its slot
            // here. The keptClips test further down drops that slot unless some clip has been kept
            // in it by then.
            if (clip.originSlotID)
                selectedSlots.push_back(*clip.originSlotID);
            // A clip lacking both is reported once, with the missing path as its reason.
            if (!clip.componentPath || !clip.originSlotID) {
                plan.exclusions.push_back({track.id, clip.id, clip.displayName(clip.resolvePrimaryEssence(document)),
                                           !clip.componentPath ? ClipSubsetExclusion::Reason::noComponentPath
                                                               : ClipSubsetExclusion::Reason::noOriginSlot});
                continue;
            }
            // Paths form a set, so two clips with the same slot and path share one entry although
            // both are counted as kept. The end hint only saves time; a path that belongs earlier
            // is still placed in order.
            auto& paths = plan.keptClips[*clip.originSlotID];
            paths.emplace_hint(paths.end(), *clip.componentPath); // mostly in order
            ++kept;
        }
        // A track with nothing kept gets no summary and no slot entry, but its exclusions are
        // already in the plan.
        if (kept == 0)
            continue;

        // Slots the track shows come first, in its own order; the rest ascend.
        std::vector<std::uint32_t> ordered;
        std::set<std::uint32_t> rest;
        std::set<std::uint32_t> candidates;
        for (const std::uint32_t slot : selectedSlots)
            if (plan.keptClips.contains(slot))
                candidates.insert(slot);
        // Erasing while copying takes a slot once even if the track lists it twice, and leaves
        // behind those it does not list. Candidates 2, 5, 9 with track slots 9, 4, 2 give 9, 2 and
        // then 5.
        for (const std::uint32_t slot : track.slotIDs)
            if (candidates.erase(slot) > 0)
                ordered.push_back(slot);
        ordered.insert(ordered.end(), candidates.begin(), candidates.end());
        slotEntries.emplace_back(track.sourceIndex.value_or(track.index), std::move(ordered));

        const auto clipCount = static_cast<std::int64_t>(track.clips.size());
        // Dropped covers unselected clips and excluded ones alike: of 10 clips with 4 selected and
        // 1 of those excluded, 3 are kept and 7 dropped.
        plan.tracks.push_back({track.id, track.index, subsetTrackDisplayName(track), track.trackNumber, kept,
                               std::max<std::int64_t>(0, clipCount - kept)});
    }
    // Needs the entries of all tracks, since the order is judged by comparing their source
    // positions in display order.
    plan.slotOrder = subsetSlotOrder(slotEntries);
    return plan;
}

namespace {

// Calls visit for each clip whose slot and component path are in keptClips, in document order.
// Clip ids play no part, so a clip sharing its slot and path with a kept one is visited too.
template <typename Visit>
void forEachKeptClip(const SubsetKeptClips& keptClips, const TimelineDocument& document, Visit&& visit)
{
    // A track's clips mostly follow their slot's paths in order: each is
    // first compared with the path after the last one found.
    for (const TimelineTrack& track : document.tracks) {
        const std::set<SubsetComponentPath>* paths = nullptr;
        std::optional<std::uint32_t> pathsSlot;
        std::set<SubsetComponentPath>::const_iterator next;
        for (const TimelineClip& clip : track.clips) {
            if (!clip.originSlotID || !clip.componentPath)
                continue;
            // A new slot restarts the cursor at that slot's first path. The optional starts empty,
            // so the first usable clip of a track always enters here, and next is set before it is
            // read.
            if (pathsSlot != clip.originSlotID) {
                pathsSlot = clip.originSlotID;
                const auto slot = keptClips.find(*clip.originSlotID);
                paths = slot != keptClips.end() ? &slot->second : nullptr;
                if (paths != nullptr)
                    next = paths->begin();
            }
            if (paths == nullptr)
                continue;
            // The end test must come first, as the cursor may have run past the last path. With
            // paths {0}, {1}, {4}, clips {0} and {1} match directly; clip {3} fails the search and
            // leaves the cursor on {4}, ready for clip {4}.
            if (next == paths->end() || *next != *clip.componentPath) {
                const auto found = paths->find(*clip.componentPath);
                if (found == paths->end())
                    continue;
                next = found;
            }
            ++next;
            visit(clip);
        }
    }
}

template <typename Visit>
void forEachReference(const TimelineClip& clip, Visit&& visit)
{
    for (const auto& reference : clip.sourceReferences)
        visit(reference);
    if (clip.renderedEffect)
        for (const auto& reference : clip.renderedEffect->sourceReferences)
            visit(reference);
}

} // namespace

std::set<std::int64_t> neededEssenceIndices(const SubsetKeptClips& keptClips, const TimelineDocument& document)
{
    std::set<std::int64_t> needed;
    forEachKeptClip(keptClips, document, [&](const TimelineClip& clip) {
        forEachReference(clip, [&](const TimelineSourceReference& reference) {
            if (reference.essenceIndex)
                needed.insert(*reference.essenceIndex);
        });
    });
    return needed;
}

// Gathers views of the ids first and lowercases afterwards. The views point into the document's
// own strings, so the document must stay unchanged until the function returns.
std::set<std::string> collectCarriedSourceMobIDs(const TimelineDocument& document, const SubsetKeptClips& keptClips)
{
    // The identifiers as the document spells them first: a big selection
    // names the same few mobs on every clip, and each is lowercased once.
    std::unordered_set<std::string_view> sources;
    std::unordered_set<std::string_view> masterSpellings;
    // The spellings last met for each essence: one met again is compared,
    // not hashed again.
    const std::size_t essenceCount = document.essences.size();
    std::vector<std::string_view> lastSource(essenceCount);
    std::vector<std::string_view> lastMaster(essenceCount);
    const auto insert = [](std::unordered_set<std::string_view>& into, std::vector<std::string_view>& last,
                            std::optional<std::int64_t> essence, std::string_view id) {
        // An index outside the essence list has no remembered spelling; its id goes straight to
        // the set, which still drops repeats.
        if (essence && *essence >= 0 && static_cast<std::size_t>(*essence) < last.size()) {
            std::string_view& met = last[static_cast<std::size_t>(*essence)];
            // The null test tells a slot not yet used from one that met an empty id. A default
            // view compares equal to an empty string, so without it such an id would never be
            // inserted.
            if (met.data() != nullptr && met == id)
                return;
            met = *into.insert(id).first;
            return;
        }
        into.insert(id);
    };
    forEachKeptClip(keptClips, document, [&](const TimelineClip& clip) {
        forEachReference(clip, [&](const TimelineSourceReference& reference) {
            if (reference.sourceMobID)
                insert(sources, lastSource, reference.essenceIndex, *reference.sourceMobID);
            if (reference.masterMobID)
                insert(masterSpellings, lastMaster, reference.essenceIndex, *reference.masterMobID);
        });
    });
    std::set<std::string> carried;
    std::set<std::string> masters;
    // Spellings that differ only in case become one entry here.
    for (const std::string_view id : sources) carried.insert(lowercasedMobID(std::string(id)));
    for (const std::string_view id : masterSpellings) masters.insert(lowercasedMobID(std::string(id)));
    // Runs once masters is complete. If kept clips name master M with source A, and the document
    // also has source B under M, both A and B are carried. Masters of sources added here are not
    // followed further.
    for (const TimelineEssence& essence : document.essences)
        if (essence.masterMobID && essence.sourceMobID && masters.contains(lowercasedMobID(*essence.masterMobID)))
            carried.insert(lowercasedMobID(*essence.sourceMobID));
    return carried;
}

std::string essenceDisplayName(const TimelineEssence& essence)
{
    if (essence.name && !essence.name->empty())
        return *essence.name;
    if (essence.uniqueName && !essence.uniqueName->empty())
        return *essence.uniqueName;
    if (essence.originalFilePath && !essence.originalFilePath->empty()) {
        // A path ending in a separator has an empty file name, which falls through to the index.
        const std::string fileName = std::filesystem::path(shownLink(*essence.originalFilePath)).filename().string();
        if (!fileName.empty())
            return fileName;
    }
    return "essence " + std::to_string(essence.index);
}

} // namespace turnvale
