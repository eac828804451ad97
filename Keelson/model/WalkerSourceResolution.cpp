/*
 * Follows a SourceClip through nested CompositionMobs to the mob where its chain ends, and settles
 * the segment choices that clip building needs: the branch of a Selector, its muting, a warped
 * duration and a mixed rate. resolveSourceTarget and subclipName both step from mob to mob with
 * firstSourceClipInSlot, so they take the same route. The hops collected by the first are handed
 * to the second and bound its walk. The tag lookups read component attributes through the Walker
 * and report a missing answer as an empty optional.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cctype>
#include <new>
#include <type_traits>
#include <unordered_set>

#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerSegments.h"
#include "Keelson/model/WrappingArithmetic.h"

namespace keelson {

namespace {

std::string upperASCII(std::string text) {
    // Bytes are taken as unsigned char because toupper is undefined for negative values, which a
    // plain char above 127 may have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Matches part of a name and ignores case, so "_MixMatch_Rate_Num" counts. That is wider than the
// exact names mixMatchRate reads afterwards, so true here does not promise a usable rate.
bool hasMixMatchTag(Walker& walker, AAFObject& object) {
    for (TaggedValue* tag : walker.componentAttributes(object)) {
        std::optional<std::string> name = tag->name();
        if (name && !name->empty() && upperASCII(*name).find("MIXMATCH_RATE") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The integer of the first tag named exactly `name`; none when there is no such
// tag or its value has no integer.
std::optional<std::int64_t> integerOfFirstTag(const std::vector<TaggedValue*>& tags, std::string_view name) {
    for (TaggedValue* tag : tags) {
        // An absent name compares unequal to the text, so nameless tags need no test of their own.
        if (tag->name() == name) {
            std::optional<AAFValue> value = tag->value();
            return value ? integerValue(*value) : std::nullopt;
        }
    }
    return std::nullopt;
}

bool isSoundDataDef(Segment* segment) {
    if (segment == nullptr) {
        return false;
    }
    auto* dataDef = exactCast<DataDef>(segment->dataDefinition());
    return dataDef != nullptr && dataDef->bareName() == "Sound";
}

} // namespace

// Folds an empty usage code into none, so callers have one absent case: resolveSourceTarget writes
// "(no usage code)" for both.
std::optional<std::string> compositionUsageText(Mob& mob) {
    std::optional<std::string> usage = mob.usageCode();
    if (!usage || usage->empty()) {
        return std::nullopt;
    }
    return usage;
}

// Starts from the clip's own mob, slot and start, then repeatedly replaces mob and slot with those
// of the first SourceClip found inside. The chain ends at a mob that is not a CompositionMob, at
// one without a clip to follow, at a repeated mob, or at null. With a clip start of 100 and inner
// starts of 20 and 5, accumulatedStart is 125.
ResolvedSourceTarget resolveSourceTarget(SourceClip& clip) {
    ResolvedSourceTarget result;
    Mob* mob = clip.sourceMob();
    std::uint32_t slot = clip.sourceMobSlotID();
    std::int64_t start = clip.startTime();
    // Chains are short: the ids met are searched in line, and only a long
    // (damaged) chain gets a hash set. The in-line ids are left unmade until
    // written: most chains end at their first mob.
    static_assert(std::is_trivially_destructible_v<MobID> && std::is_trivially_copyable_v<MobID>);
    // The empty constructor makes no MobID. Leaving the union without destroying its entries
    // relies on the trivial destructor asserted above.
    union InLineIDs {
        InLineIDs() {}
        MobID ids[16];
    } inLine;
    MobID* const visitedInLine = inLine.ids;
    constexpr std::size_t inLineCapacity = 16;
    std::size_t inLineCount = 0;
    std::unordered_set<MobID> visited;
    // The id read last is the id of the mob the chain ends at.
    std::optional<MobID> lastID;
    while (mob != nullptr) {
        lastID = mob->mobID();
        if (const std::optional<MobID>& mobID = lastID) {
            bool seen = false;
            // An empty set means the in-line array is still in use. When a 17th distinct id
            // arrives, the 16 stored ones are copied into the set, which then takes over for the
            // rest of the chain.
            if (visited.empty()) {
                MobID* const end = visitedInLine + inLineCount;
                seen = std::find(visitedInLine, end, *mobID) != end;
                if (!seen && inLineCount == inLineCapacity) {
                    visited.insert(visitedInLine, end);
                }
            }
            if (!visited.empty()) {
                // insert() reports false for an id already held, so one call both tests and
                // records it.
                seen = !visited.insert(*mobID).second;
            } else if (!seen) {
                new (visitedInLine + inLineCount++) MobID(*mobID);
            }
            if (seen) {
                break; // a cycle: the chain ends at the mob met twice
            }
        }
        if (mob->classKind() != AAFClassKind::compositionMob) {
            break;
        }
        // The hop is noted before the search for a clip, so a CompositionMob without one is both
        // the last hop and the target. A mob met twice has left the loop by now and adds no second
        // hop.
        result.hops.push_back("CompositionMob:" + compositionUsageText(*mob).value_or("(no usage code)"));
        SourceClip* next = firstSourceClipInSlot(*mob, slot);
        if (next == nullptr) {
            break;
        }
        // The next mob may be null. The loop then ends without a target, but slot and start still
        // describe the last clip taken.
        mob = next->sourceMob();
        slot = next->sourceMobSlotID();
        if (std::optional<std::int64_t> nextStart = next->optionalIntegerProperty(0x1201)) {
            start = wrappingAdd(start, *nextStart);
        }
    }
    result.targetMob = mob;
    result.slotID = slot;
    result.accumulatedStart = start;
    // With a null mob, lastID still holds the id of the mob before it, so it must not be reported
    // as the target's.
    if (mob != nullptr) {
        // Outside the walk a mob that fails to read reports each read, so
        // the id is read again as it always was.
        if (!clip.document().sequenceWalkActive()) lastID = mob->mobID();
        if (lastID) {
            result.targetMobID = *lastID;
        }
    }
    return result;
}

// The first slot with the wanted ID wins, whatever its data kind. Without such a slot, the first
// sound slot stands in. A matching slot that holds no SourceClip gives null and does not fall
// back.
SourceClip* firstSourceClipInSlot(Mob& mob, std::uint32_t slotID) {
    const std::vector<MobSlot*> slots = mob.slots();
    MobSlot* chosen = nullptr;
    for (MobSlot* slot : slots) {
        if (slot->slotID() == slotID) {
            chosen = slot;
            break;
        }
    }
    if (chosen == nullptr) {
        for (MobSlot* slot : slots) {
            if (isSoundDataDef(slot->segment())) {
                chosen = slot;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return nullptr;
    }
    Segment* segment = chosen->segment();
    return segment != nullptr ? firstSourceClip(segment, 0) : nullptr;
}

namespace {

// Searches depth first in stored order and enters just OperationGroups and Sequences; other kinds,
// such as a Selector, end their branch. The visit set is shared by the whole search, so a storage
// reached again is not searched again.
SourceClip* firstSourceClipVisiting(Segment* segment, int depth, StorageVisitSet& visited) {
    if (segment == nullptr || depth >= segmentDepthLimit || !visited.insert(*segment)) {
        return nullptr;
    }
    if (auto* clip = exactCast<SourceClip>(segment)) {
        return clip;
    }
    if (auto* group = exactCast<OperationGroup>(segment)) {
        for (Segment* input : group->inputSegments()) {
            if (SourceClip* found = firstSourceClipVisiting(input, depth + 1, visited)) {
                return found;
            }
        }
        return nullptr;
    }
    if (auto* sequence = exactCast<Sequence>(segment)) {
        for (Component* component : sequence->components()) {
            // A component that is not a Segment becomes null here and is turned away by the first
            // test of the call.
            if (SourceClip* found = firstSourceClipVisiting(aafCast<Segment>(component), depth + 1, visited)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

SourceClip* firstSourceClip(Segment* segment, int depth) {
    // The visit set keeps a looping directory from making the search exponential.
    StorageVisitSet visited;
    return firstSourceClipVisiting(segment, depth, visited);
}

// Walks the chain again and returns the name of the first "Usage_SubClip" composition whose slot
// holds more than a plain SourceClip. Looking at no more than hops.size() mobs keeps a cyclic
// chain from looping.
std::optional<std::string> subclipName(SourceClip& clip, std::uint32_t slotID, const std::vector<std::string>& hops) {
    if (hops.empty()) {
        return std::nullopt;
    }
    Mob* mob = clip.sourceMob();
    std::uint32_t slot = slotID;
    for (std::size_t looked = 0; looked < hops.size() && mob != nullptr; ++looked) {
        if (mob->classKind() == AAFClassKind::compositionMob && compositionUsageText(*mob) == "Usage_SubClip") {
            Segment* segment = nullptr;
            // Unlike firstSourceClipInSlot, this needs the exact slot ID. Without it the mob gives
            // no name, though the walk may still go on through it.
            for (MobSlot* candidate : mob->slots()) {
                if (candidate->slotID() == slot) {
                    segment = candidate->segment();
                    break;
                }
            }
            bool searchEnded = segment == nullptr;
            // Effects are peeled off through their first input: a group around a group around a
            // SourceClip counts as a plain clip and gives no name. After 8 layers the segment
            // stands as it is, so a ninth group counts as content.
            for (int unwrap = 0; !searchEnded && unwrap < 8; ++unwrap) {
                auto* group = exactCast<OperationGroup>(segment);
                if (group == nullptr) {
                    break;
                }
                const std::vector<Segment*> inputs = group->inputSegments();
                if (inputs.empty()) {
                    searchEnded = true;
                } else {
                    segment = inputs.front();
                }
            }
            if (!searchEnded && segment != nullptr && segment->classKind() != AAFClassKind::sourceClip) {
                std::optional<std::string> name = mob->name();
                if (name && !name->empty()) {
                    return name;
                }
            }
        }
        SourceClip* next = firstSourceClipInSlot(*mob, slot);
        if (next == nullptr) {
            return std::nullopt;
        }
        mob = next->sourceMob();
        slot = next->sourceMobSlotID();
    }
    return std::nullopt;
}

// The first tag of this name decides. Its integer is returned as it is, 0 included; a tag without
// an integer counts as 1, and no tag gives none.
std::optional<std::int64_t> disableClipFlag(Walker& walker, Selector& selector) {
    bool named = false;
    for (TaggedValue* tag : walker.componentAttributes(selector)) {
        std::optional<std::string> name = tag->name();
        if (!name || *name != "_DISABLE_CLIP_FLAG") {
            continue;
        }
        if (std::optional<AAFValue> value = tag->value()) {
            if (std::optional<std::int64_t> flag = integerValue(*value)) {
                return flag;
            }
        }
        named = true;
        break;
    }
    return named ? std::optional<std::int64_t>(1) : std::nullopt;
}

// Without the flag the selected segment is used, unmuted, at path position 0. With the flag, even
// a 0, the first alternate is used and a nonzero flag mutes it. Its path position is its stored
// index plus one, so an alternate stored at index 2 gives 3 and cannot be confused with the
// selected segment. Without alternates the selected segment stays, muted by the flag.
SelectorChoice chooseSelectorSegment(Walker& walker, Selector& selector) {
    Segment* selected = aafCast<Segment>(selector.strongReference(0x0F01));
    std::vector<std::pair<std::size_t, Segment*>> alternates;
    for (const auto& [position, object] : selector.indexedStrongReferences(0x0F02)) {
        if (auto* segment = aafCast<Segment>(object)) {
            alternates.emplace_back(position, segment);
        }
    }
    const std::optional<std::int64_t> flag = disableClipFlag(walker, selector);
    if (!flag) {
        return {selected, false, 0};
    }
    if (alternates.empty()) {
        return {selected, *flag != 0, 0};
    }
    return {alternates.front().second, *flag != 0, static_cast<std::int64_t>(alternates.front().first) + 1};
}

// Gives the group's own length when its operation name contains "Audio Warp" or a Sequence input
// carries a mix-match tag. None tells the caller that neither sign was found.
std::optional<std::int64_t> warpedDuration(Walker& walker, OperationGroup& group) {
    const std::optional<std::string>& name = walker.operationName(group);
    if (name && name->find("Audio Warp") != std::string::npos) {
        return group.length();
    }
    for (Segment* input : group.inputSegments()) {
        if (input->classKind() == AAFClassKind::sequence && hasMixMatchTag(walker, *input)) {
            return group.length();
        }
    }
    return std::nullopt;
}

std::optional<AAFRational> mixMatchRate(Walker& walker, OperationGroup& group) {
    for (Segment* input : group.inputSegments()) {
        if (input->classKind() != AAFClassKind::sequence) {
            continue;
        }
        const std::vector<TaggedValue*> tags = walker.componentAttributes(*input);
        if (tags.empty() || !hasMixMatchTag(walker, *input)) {
            continue;
        }
        const std::int64_t num = integerOfFirstTag(tags, "_MIXMATCH_RATE_NUM").value_or(0);
        const std::optional<std::int64_t> den = integerOfFirstTag(tags, "_MIXMATCH_RATE_DENOM");
        // A missing numerator was read as 0, so a missing or zero term on either side passes over
        // this input and the next one is tried.
        if (den && num != 0 && *den != 0) {
            // Keeps the low 32 bits as a signed number: 48000 stays 48000, and 4294967295 becomes
            // -1.
            const auto low32 = [](std::int64_t v) {
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
            };
            return AAFRational{low32(num), low32(*den)};
        }
    }
    return std::nullopt;
}

} // namespace keelson
