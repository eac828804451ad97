#pragma once

#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/staging/EssenceVerdict.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace turnvale {

// Indexes from a slot's segment down to one clip component.
using SubsetComponentPath = std::vector<std::int64_t>;
// Origin slot id -> the component paths of the clips kept in that slot.
using SubsetKeptClips = std::map<std::uint32_t, std::set<SubsetComponentPath>>;

// One track that keeps at least one clip of an AAF export. Plain value.
struct ClipSubsetTrackSummary {
    std::int64_t trackID = 0;
    std::int64_t trackIndex = 0; // display position
    std::string displayName;
    std::uint32_t trackNumber = 0;
    std::int64_t selectedClipCount = 0; // selected and kept
    std::int64_t droppedClipCount = 0;  // the track's other clips

    bool operator==(const ClipSubsetTrackSummary&) const = default;
};

// A selected clip that an AAF subset cannot carry. Plain value.
struct ClipSubsetExclusion {
    enum class Reason { noComponentPath, noOriginSlot };

    std::int64_t trackID = 0;
    std::int64_t clipID = 0;
    std::string clipName;
    Reason reason = Reason::noComponentPath;

    static std::string_view reasonText(Reason reason);
    bool operator==(const ClipSubsetExclusion&) const = default;
};

// What an AAF export keeps of the selection. Plain value built on the main
// thread from the displayed document.
struct ClipSubsetExportPlan {
    std::vector<ClipSubsetTrackSummary> tracks;  // document track order
    std::vector<ClipSubsetExclusion> exclusions; // track order, then clip order
    SubsetKeptClips keptClips;
    // The writer's slot order when the tracks are not in source order.
    std::optional<std::vector<std::uint32_t>> slotOrder;

    bool operator==(const ClipSubsetExportPlan&) const = default;
};

ClipSubsetExportPlan buildClipSubsetExportPlan(const std::vector<ExportClipSelection>& selection,
                                               const TimelineDocument& document);

// The document's clips whose staged media cannot give all of their sound,
// in document order, each told at its media's own rate (clipMediaShortfall).
std::vector<ShortClip> exportedShortClips(
    const TimelineDocument& document, const std::function<EssenceVerdict(std::int64_t essenceIndex)>& verdict);

// Of `shortClips`, in their order, the selected clips the plan keeps.
std::vector<ShortClip> keptShortClips(const std::vector<ShortClip>& shortClips,
    const std::vector<ExportClipSelection>& selection, const ClipSubsetExportPlan& plan);

// The report's line for each: "“dialog” on track 1 is exported with the media
// it has: " + its figure on that media's own clock (mediaText) + ".".
std::vector<std::string> exportedShortClipLines(const std::vector<ShortClip>& clips, const TimelineDocument& document);

// The track's name when not empty, else "Track " + its number.
std::string subsetTrackDisplayName(const TimelineTrack& track);

// Entries of (source position, slot ids) in display order: none when the
// positions already ascend, else the slot ids joined, each kept once.
std::optional<std::vector<std::uint32_t>>
subsetSlotOrder(const std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>>& entries);

// Essence indices referenced (directly or through a rendered effect) by the
// kept clips.
std::set<std::int64_t> neededEssenceIndices(const SubsetKeptClips& keptClips, const TimelineDocument& document);

// Lower-cased source mob ids the kept clips carry, with the source mobs of
// every essence that shares a master mob with them.
std::set<std::string> collectCarriedSourceMobIDs(const TimelineDocument& document, const SubsetKeptClips& keptClips);

// The essence's name, else unique name, else the file name of its original
// path (each when not empty), else "essence " + its index.
std::string essenceDisplayName(const TimelineEssence& essence);

} // namespace turnvale
