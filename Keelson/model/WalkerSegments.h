#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/model/DocumentDictionary.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/ComponentPath.h"
#include "Keelson/storage/MobID.h"

namespace keelson {

class Mob;
class MobSlot;
class OperationGroup;
class Segment;
class Selector;
class SourceClip;
class Walker;

// The segment descent below one track item and the clip records it makes, and
// the source resolution those records need. Parse task only; nothing throws.

// Descents over segments stop below this many levels (depths 0-255).
inline constexpr int segmentDepthLimit = 256;

// Where a SourceClip's chain of CompositionMobs ended.
struct ResolvedSourceTarget {
    Mob* targetMob = nullptr;
    std::uint32_t slotID = 0;
    // StartTimes of the clip and of every SourceClip taken on the way, in edit units.
    std::int64_t accumulatedStart = 0;
    // "CompositionMob:" + usage text per CompositionMob passed.
    std::vector<std::string> hops;
    // The target's MobID, read once; its canonical hex keys the essences.
    std::optional<MobID> targetMobID;
};

// Clip records in timeline order, numbered consecutively from `clipIndex`.
DictValue emitClip(Walker& walker, Segment* segment, std::int64_t timelineStart, MobSlot& slot,
                            std::int64_t clipIndex, const ComponentPath& componentPath, bool muted,
                            int depth);
// The clip records of one track item (emitClip at depth 0, not muted),
// appended to the list `clips`; how many.
std::size_t appendTrackItemClips(Walker& walker, Segment* segment, std::int64_t timelineStart, MobSlot& slot,
                                 std::int64_t clipIndex, const ComponentPath& componentPath,
                                 DictValue& clips);
DictValue emitOperationGroupClips(Walker& walker, OperationGroup& group, std::int64_t timelineStart,
                                           MobSlot& slot, std::int64_t clipIndex,
                                           const ComponentPath& componentPath, int depth);
DictValue buildChannelCombinerClip(Walker& walker, OperationGroup& group, const std::vector<Segment*>& inputs,
                                            const std::string& operationName, std::int64_t timelineStart,
                                            std::int64_t clipIndex, const ComponentPath& componentPath);
DictValue buildClipRecord(Walker& walker, SourceClip& clip, std::int64_t timelineStart,
                                   std::int64_t clipIndex, const ComponentPath& componentPath);
// `target`, when given, is resolveSourceTarget(clip). `about`, when given,
// is set to what the reference was built from.
std::optional<DictValue> buildSourceReference(Walker& walker, SourceClip& clip, std::int64_t channel,
                                              const ResolvedSourceTarget* target,
                                              const Walker::MobSlotReference** about = nullptr);
// Start offset counted in the mixed rate, rescaled to the slot's edit rate
// (nearest unit, halves away from zero). Unchanged when a rate term is 0.
std::int64_t rescaleMixedRateStart(std::int64_t start, AAFRational slotRate, AAFRational mixedRate);

ResolvedSourceTarget resolveSourceTarget(SourceClip& clip);
std::optional<std::string> subclipName(SourceClip& clip, std::uint32_t slotID, const std::vector<std::string>& hops);
SourceClip* firstSourceClipInSlot(Mob& mob, std::uint32_t slotID);
SourceClip* firstSourceClip(Segment* segment, int depth);
// Usage text of a CompositionMob; none for a missing, unusable or empty UsageCode.
std::optional<std::string> compositionUsageText(Mob& mob);

struct SelectorChoice {
    Segment* segment = nullptr;
    bool muted = false;
    std::int64_t pathPosition = 0;
};
SelectorChoice chooseSelectorSegment(Walker& walker, Selector& selector);
std::optional<std::int64_t> disableClipFlag(Walker& walker, Selector& selector);
std::optional<std::int64_t> warpedDuration(Walker& walker, OperationGroup& group);
std::optional<AAFRational> mixMatchRate(Walker& walker, OperationGroup& group);

} // namespace keelson
