#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/model/DocumentDictionary.h"
#include "Keelson/model/ComponentPath.h"
#include "Keelson/model/Walker.h"

namespace keelson {

class AAFDocument;
class Component;
class CompositionMob;
class Mob;
class MobSlot;
class OperationGroup;
class Segment;
class Transition;
class Walker;

// Top-level composition choice, audio-track assembly, track channel counts and
// the Pro Tools clip folding. Parse task only; nothing here throws.

// ---- top-level composition choice ----
// The CompositionMobs whose usage is missing, empty or holds "TopLevel"; all of
// them when none qualifies. Document order.
std::vector<CompositionMob*> topLevelCompositionCandidates(AAFDocument& document);
// Records the ambiguity (walker error and diagnostic) only when `walker` is given.
CompositionMob* chooseComposition(const std::vector<CompositionMob*>& candidates, Walker* walker);
// (slot count, sum of the slots' segment Lengths), compared lexicographically.
std::pair<std::int64_t, std::int64_t> slotCountAndLength(Mob& mob);

// ---- audio tracks ----
enum class RecordKind { filler, transition, og, selector, sourceClip, nestedScope, unknown };

// One item of a track's flattened timeline; `pos` in edit units.
struct RecordEntry {
    RecordEntry() = default;
    RecordEntry(RecordKind kind, Component* component, std::int64_t pos, ComponentPath path = {})
        : kind(kind), component(component), pos(pos), path(std::move(path)) {}

    RecordKind kind = RecordKind::unknown;
    Component* component = nullptr;
    std::int64_t pos = 0;
    ComponentPath path;
};

RecordKind recordKindOf(const Component& component);
// `visited`, when given, skips storages met before (looping directories).
void flattenSequence(const std::vector<std::pair<std::size_t, Component*>>& components, std::int64_t start,
                     const ComponentPath& basePath, std::vector<RecordEntry>& records, int depth,
                     StorageVisitSet* visited = nullptr);
void appendRootRecord(Segment& segment, std::int64_t start, const ComponentPath& basePath,
                      std::vector<RecordEntry>& records);
// Writes the eight-key fade under `key` of clips[clipIndex - 1] unless a present
// fade is already there.
void attachTransitionFade(DictValue& clips, std::int64_t clipIndex, DictKey key,
                          Transition& transition, std::int64_t duration, Walker& walker);

// ---- track channel count ----
// Identities of visited objects; ends descents over cyclic graphs.
using VisitedObjects = StorageVisitSet;

// From the slot's "_TRACK_FORMAT" attribute: 2 -> 2, 3 -> 6, 4 -> 8.
std::optional<std::int64_t> trackFormatChannelCount(Walker& walker, MobSlot& slot);
// Channels of the Audio Channel Combiners below `segment` (the largest); none
// without one. Bounded at 256 levels.
std::optional<std::int64_t> inferChannelCount(Segment* segment, VisitedObjects& visited, Walker& walker);
bool containsSourceClip(Segment* segment, VisitedObjects& visited);
bool isAudioChannelCombiner(OperationGroup& group);
// The same test on an operation definition's name.
bool isAudioChannelCombinerName(const std::optional<std::string>& name);

// ---- Pro Tools clip folding ----
bool isProToolsDocument(AAFDocument& document);
// Neighbours may be null; they are changed in place. True when absorbed.
// A fade clip taken by both neighbours is the render of a crossfade between
// them: both would otherwise play at full level over its span, so they get a
// linear fade-out and fade-in over it, and, when `crossfades` is given, a
// crossfade record over the span is appended to it (paired later).
bool absorbFadeClip(DictValue* previous, const DictValue& clip, DictValue* next, DictValue* crossfades = nullptr);
bool absorbSampleAccurateEditClip(DictValue* previous, const DictValue& clip,
                                  DictValue* next);
void recordAbsorbedComponent(DictValue& receiver, const DictValue& absorbed);
void removeClip(std::size_t index, DictValue& clips);
// Sets each crossfade's clip indices from the clips that end at its fade's
// position and start at the overlap's beginning (position minus duration).
void pairCrossfadesWithClips(DictValue& track, const DictValue& clips);

} // namespace keelson
