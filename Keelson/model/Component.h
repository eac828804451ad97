/*
 * Declares the classes for the pieces of a mob slot's timeline, all derived from Component, which
 * gives them a length and a data definition. Segment is the base of nearly all the others, and
 * containers such as Sequence, OperationGroup and NestedScope return their children as base
 * pointers, so a tree is walked by casting each child to its actual class. The getters return raw
 * pointers or copies of values.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/storage/MobID.h"

namespace keelson {

// Declarations are enough here, as these types appear only behind pointers; the source file
// includes their definitions for the casts.
class DataDef;
class Mob;
class OperationDef;
class Parameter;

// Components of a mob slot's timeline; lengths and positions in edit units.
class Component : public AAFObject {
    KEELSON_AAF_CLASS(Component, AAFObject, component)

    std::int64_t length();                            // 0x0202
    DataDef* dataDefinition();                        // 0x0201, weak
};

// Adds no data; it is the type that operation inputs and scope slots are returned as.
class Segment : public Component {
    KEELSON_AAF_CLASS(Segment, Component, segment)
};

class SourceReference : public Segment {
    KEELSON_AAF_CLASS(SourceReference, Segment, sourceReference)

    std::uint32_t sourceMobSlotID();                  // 0x1102
    // Absent when the property is missing or not stored as a mob ID.
    std::optional<MobID> sourceMobID();               // 0x1101
    Mob* sourceMob();                                 // 0x1101, by MobID
};

class SourceClip : public SourceReference {
    KEELSON_AAF_CLASS(SourceClip, SourceReference, sourceClip)

    std::int64_t startTime();                         // 0x1201
};

class Sequence : public Segment {
    KEELSON_AAF_CLASS(Sequence, Segment, sequence)

    std::vector<Component*> components();             // 0x1001
    // Pairs each component with an index, for callers that need its position as well.
    std::vector<std::pair<std::size_t, Component*>> indexedComponents();
};

// Needed ahead of its definition because Transition returns a pointer to it.
class OperationGroup;

// Derives from Component directly, so it can appear among a Sequence's components but is not a
// Segment.
class Transition : public Component {
    KEELSON_AAF_CLASS(Transition, Component, transition)

    OperationGroup* operationGroup();                 // 0x1801
};

class Filler : public Segment {
    KEELSON_AAF_CLASS(Filler, Segment, filler)
};

// An effect's definition, inputs and parameters; rendering refers to a source by mob ID and slot.
class OperationGroup : public Segment {
    KEELSON_AAF_CLASS(OperationGroup, Segment, operationGroup)

    OperationDef* operation();                        // 0x0B01, weak
    std::vector<Segment*> inputSegments();            // 0x0B02, vector
    std::vector<std::pair<std::size_t, Segment*>> indexedInputSegments();
    std::vector<Parameter*> parameters();             // 0x0B03, vector or set
    SourceReference* rendering();                     // 0x0B05
};

class Selector : public Segment {
    KEELSON_AAF_CLASS(Selector, Segment, selector)
};

class NestedScope : public Segment {
    KEELSON_AAF_CLASS(NestedScope, Segment, nestedScope)

    std::vector<Segment*> slots();                    // 0x0C01
    std::vector<std::pair<std::size_t, Segment*>> indexedSlots();
};

class ScopeReference : public Segment {
    KEELSON_AAF_CLASS(ScopeReference, Segment, scopeReference)
};

class EssenceGroup : public Segment {
    KEELSON_AAF_CLASS(EssenceGroup, Segment, essenceGroup)
};

class Pulldown : public Segment {
    KEELSON_AAF_CLASS(Pulldown, Segment, pulldown)
};

// An absent header differs from an empty one, which gives an empty vector.
class EdgeCode : public Segment {
    KEELSON_AAF_CLASS(EdgeCode, Segment, edgeCode)

    std::optional<std::vector<std::uint8_t>> header(); // 0x0404, byte array or raw
};

// Check fps for 0 before dividing by it.
class Timecode : public Segment {
    KEELSON_AAF_CLASS(Timecode, Segment, timecode)

    std::int64_t start();                             // 0x1501, frames
    std::uint16_t fps();                              // 0x1502, 0 unless stored as uint16
    bool drop();                                      // 0x1503, false unless stored as bool
};

class Event : public Segment {
    KEELSON_AAF_CLASS(Event, Segment, event)
};

class CommentMarker : public Event {
    KEELSON_AAF_CLASS(CommentMarker, Event, commentMarker)
};

class DescriptiveMarker : public CommentMarker {
    KEELSON_AAF_CLASS(DescriptiveMarker, CommentMarker, descriptiveMarker)
};

} // namespace keelson
