/*
 * Fills in timeline structures for tests through small functions that nest: the result of ref goes
 * into clip, and that of clip into track, while essence stands apart and is tied to references by
 * index or mob id. What a function does not take keeps the model's default, so a test sets the
 * rest itself.
 */
#pragma once

// Timeline values for the export plans' tests: references, clips, tracks and
// essences with only the fields the plans read.

#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace turnvale::exporttest {

using Path = SubsetComponentPath;

// A mob id that is left out is not assigned at all.
inline TimelineSourceReference ref(std::int64_t essence, std::string sourceMob = {}, std::string masterMob = {})
{
    TimelineSourceReference r;
    r.essenceIndex = essence;
    if (!sourceMob.empty())
        r.sourceMobID = sourceMob;
    if (!masterMob.empty())
        r.masterMobID = masterMob;
    return r;
}

// The id also serves as the index, so the two cannot be told apart in a test.
inline TimelineClip clip(std::int64_t id, std::optional<std::uint32_t> slot, std::optional<Path> path,
                  std::vector<TimelineSourceReference> refs = {}, std::optional<std::string> name = std::nullopt)
{
    TimelineClip c;
    c.id = id;
    c.index = id;
    c.name = std::move(name);
    c.originSlotID = slot;
    c.componentPath = std::move(path);
    c.sourceReferences = std::move(refs);
    return c;
}

// The slots are not checked against the clips, so a clip can use a slot its track does not list.
inline TimelineTrack track(std::int64_t id, std::int64_t index, std::optional<std::int64_t> sourceIndex,
                    std::vector<std::uint32_t> slots, std::vector<TimelineClip> clips,
                    std::optional<std::string> name = std::nullopt, std::uint32_t number = 1)
{
    TimelineTrack t;
    t.id = id;
    t.index = index;
    t.sourceIndex = sourceIndex;
    t.slotIDs = std::move(slots);
    t.clips = std::move(clips);
    t.name = std::move(name);
    t.trackNumber = number;
    return t;
}

inline TimelineEssence essence(std::int64_t index, std::optional<bool> embedded, std::optional<std::string> sourceMob,
                        std::optional<std::string> name = std::nullopt)
{
    TimelineEssence e;
    e.id = e.index = index;
    e.isEmbedded = embedded;
    e.sourceMobID = std::move(sourceMob);
    e.name = std::move(name);
    return e;
}

} // namespace turnvale::exporttest
