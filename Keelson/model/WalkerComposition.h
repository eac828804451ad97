#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Keelson/model/DocumentDictionary.h"

namespace keelson {

class AAFObject;
class CompositionMob;
class Mob;
class MobSlot;
class TaggedValue;

// Helpers of the composition list and composition record; also used by the
// essence and video steps. Parse task only.

// The slot's length in edit units: the segment's Length, or for a Sequence
// without one the sum of its components (transitions subtract); wraps on
// overflow.
std::int64_t slotLength(MobSlot& slot);

// The Name of the exact DataDef that the slot's segment names, without one
// leading "DataDef_" or "ContainerDef_"; none when any link is missing.
std::optional<std::string> slotDataDefinitionName(MobSlot& slot);
bool isSoundSlot(MobSlot& slot);
bool isPictureSlot(MobSlot& slot);

// What a slot's segment offers to a search: the components of an exact
// Sequence, else the segment itself; nothing without a segment.
std::vector<AAFObject*> slotSegmentContributions(MobSlot& slot);

// The rational dictionary of the slot's EditRate when it is exactly a
// TimelineMobSlot with a rate; null otherwise.
DictValue timelineSlotEditRate(MobSlot& slot);

// {"name", "value"} per TaggedValue of the mob's UserComments, stored order.
DictValue userCommentDictionaries(Mob& mob);
DictValue userCommentDictionary(TaggedValue& value);

// One edge-code dictionary per EdgeCode of the composition's slots.
DictValue walkEdgeCodes(CompositionMob& composition);

// The value with the highest count; ties go to the value seen first.
std::optional<std::int64_t> mostFrequentValue(const std::vector<std::int64_t>& firstSeen,
                                              const std::unordered_map<std::int64_t, std::int64_t>& counts);

} // namespace keelson
