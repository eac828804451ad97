#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Keelson/storage/AUID.h"

namespace keelson {

// The exact class of an AAF object: `object` for a storage whose class AUID is
// not one of the 63 known classes, else one of them. Every class has one parent
// (`object` for the top classes), so "exactly a Sequence" is an equality and
// "of class Segment" a single mask test.
enum class AAFClassKind : std::uint8_t {
    object,
    compositionMob, masterMob, sourceMob, mob,
    mobSlot, timelineMobSlot, eventMobSlot, staticMobSlot,
    component, segment, sequence, sourceReference, sourceClip, transition, filler,
    operationGroup, selector, nestedScope, pulldown, scopeReference, essenceGroup,
    timecode, edgeCode, event, commentMarker, descriptiveMarker,
    essenceData, essenceDescriptor, fileDescriptor, digitalImageDescriptor, cdciDescriptor,
    rgbaDescriptor, tapeDescriptor, soundDescriptor, waveDescriptor, aifcDescriptor,
    pcmDescriptor, dataEssenceDescriptor, multipleDescriptor, physicalDescriptor,
    importDescriptor, locator, networkLocator, textLocator,
    rootObject, header, contentStorage, identification,
    definitionObject, dataDef, operationDef, parameterDef, interpolationDef, containerDef,
    codecDef, pluginDef, taggedValueDef, dictionary,
    parameter, constantValue, varyingValue, controlPoint, taggedValue,
};

// 64 kinds: the plain object and the 63 classes, in the registry's fill order.
inline constexpr int aafClassKindCount = static_cast<int>(AAFClassKind::taggedValue) + 1;

// The exact class name ("SourceClip", "AAFHeader"; "AAFObject" for `object`).
std::string_view aafClassName(AAFClassKind kind);
// The base class; `object` for the top classes and for `object` itself.
AAFClassKind aafClassParent(AAFClassKind kind);
// True when `kind` is `ancestor` or one of its subclasses. Every kind is an `object`.
bool aafClassIsA(AAFClassKind kind, AAFClassKind ancestor);
// The class's own AUID (parsed once per process, thread-safely); none for `object`.
std::optional<AUID> aafClassAUID(AAFClassKind kind);
// The class whose own AUID this is; none for any other AUID (no parent fallback).
std::optional<AAFClassKind> aafClassKindForAUID(const AUID& auid);

} // namespace keelson
