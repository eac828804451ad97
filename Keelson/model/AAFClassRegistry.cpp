/*
 * Maps class AUIDs to factory functions and uses them to construct objects in a caller's arena.
 * The map is an open-addressing hash table with linear probing, kept at most half full so that a
 * probe ends at a free slot. registerBuiltins() fills it, by copying a process-wide prototype when
 * the table is empty; add() can then extend it or replace entries. makeObject() looks up the exact
 * AUID and falls back to the base object class, so an unknown class still yields an object.
 */
#include "Keelson/model/AAFClassRegistry.h"

#include <algorithm>
#include <new>
#include <utility>

#include "Keelson/model/AAFClassKind.h"
#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/EssenceDescriptor.h"
#include "Keelson/model/Locator.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"

namespace keelson {

namespace {

// Each instance of this template is a plain function that fits the Factory pointer type. T needs a
// constructor taking the path, the class AUID and the document. If that constructor throws, the
// bytes simply stay with the arena.
template <class T>
AAFObject* makeRegisteredClass(std::pmr::memory_resource& arena, std::string&& storagePath, AUID classAUID,
                               AAFDocument& document) {
    void* storage = arena.allocate(sizeof(T), alignof(T));
    return new (storage) T(std::move(storagePath), classAUID, document);
}

template <class T>
void addRegisteredClass(AAFClassRegistry& registry) {
    // Every class but the plain object has an AUID of its own.
    if (const std::optional<AUID> auid = aafClassAUID(T::staticKind)) {
        registry.add(*auid, &makeRegisteredClass<T>);
    }
}

} // namespace

void AAFClassRegistry::registerBuiltins() {
    // Every document starts with the same table: a copy of one filled once
    // costs one allocation instead of 63 registrations.
    static const AAFClassRegistry* const filled = [] {
        // addBuiltins() is called here, not registerBuiltins(), because entering this function
        // again while its static is being initialized would be undefined. The object is not
        // deleted, so it stays usable until the process ends.
        auto* made = new AAFClassRegistry;
        made->addBuiltins();
        return made;
    }();
    // Only an empty table may be overwritten. With entries present the assignment would drop them,
    // so the classes are then added one by one, replacing any factory under the same AUID.
    if (count_ == 0) {
        *this = *filled;
        return;
    }
    addBuiltins();
}

// The order has no effect on lookups, since the AUIDs differ. A class left out of this list would
// be made as a plain AAFObject, because find() does not try a parent class.
void AAFClassRegistry::addBuiltins()
{
    addRegisteredClass<CompositionMob>(*this);
    addRegisteredClass<MasterMob>(*this);
    addRegisteredClass<SourceMob>(*this);
    addRegisteredClass<Mob>(*this);
    addRegisteredClass<MobSlot>(*this);
    addRegisteredClass<TimelineMobSlot>(*this);
    addRegisteredClass<EventMobSlot>(*this);
    addRegisteredClass<StaticMobSlot>(*this);
    addRegisteredClass<Component>(*this);
    addRegisteredClass<Segment>(*this);
    addRegisteredClass<Sequence>(*this);
    addRegisteredClass<SourceReference>(*this);
    addRegisteredClass<SourceClip>(*this);
    addRegisteredClass<Transition>(*this);
    addRegisteredClass<Filler>(*this);
    addRegisteredClass<OperationGroup>(*this);
    addRegisteredClass<Selector>(*this);
    addRegisteredClass<NestedScope>(*this);
    addRegisteredClass<Pulldown>(*this);
    addRegisteredClass<ScopeReference>(*this);
    addRegisteredClass<EssenceGroup>(*this);
    addRegisteredClass<Timecode>(*this);
    addRegisteredClass<EdgeCode>(*this);
    addRegisteredClass<Event>(*this);
    addRegisteredClass<CommentMarker>(*this);
    addRegisteredClass<DescriptiveMarker>(*this);
    addRegisteredClass<EssenceData>(*this);
    addRegisteredClass<EssenceDescriptor>(*this);
    addRegisteredClass<FileDescriptor>(*this);
    addRegisteredClass<DigitalImageDescriptor>(*this);
    addRegisteredClass<CDCIDescriptor>(*this);
    addRegisteredClass<RGBADescriptor>(*this);
    addRegisteredClass<TapeDescriptor>(*this);
    addRegisteredClass<SoundDescriptor>(*this);
    addRegisteredClass<WAVEDescriptor>(*this);
    addRegisteredClass<AIFCDescriptor>(*this);
    addRegisteredClass<PCMDescriptor>(*this);
    addRegisteredClass<DataEssenceDescriptor>(*this);
    addRegisteredClass<MultipleDescriptor>(*this);
    addRegisteredClass<PhysicalDescriptor>(*this);
    addRegisteredClass<ImportDescriptor>(*this);
    addRegisteredClass<Locator>(*this);
    addRegisteredClass<NetworkLocator>(*this);
    addRegisteredClass<TextLocator>(*this);
    addRegisteredClass<AAFRootObject>(*this);
    addRegisteredClass<AAFHeader>(*this);
    addRegisteredClass<ContentStorage>(*this);
    addRegisteredClass<Identification>(*this);
    addRegisteredClass<DefinitionObject>(*this);
    addRegisteredClass<DataDef>(*this);
    addRegisteredClass<OperationDef>(*this);
    addRegisteredClass<ParameterDef>(*this);
    addRegisteredClass<InterpolationDef>(*this);
    addRegisteredClass<ContainerDef>(*this);
    addRegisteredClass<CodecDef>(*this);
    addRegisteredClass<PluginDef>(*this);
    addRegisteredClass<TaggedValueDef>(*this);
    addRegisteredClass<AAFDictionary>(*this);
    addRegisteredClass<Parameter>(*this);
    addRegisteredClass<ConstantValue>(*this);
    addRegisteredClass<VaryingValue>(*this);
    addRegisteredClass<ControlPoint>(*this);
    addRegisteredClass<TaggedValue>(*this);
}

void AAFClassRegistry::add(const AUID& classAUID, Factory factory) {
    if (factory == nullptr) return;
    // Growth is decided before probing, as it changes the mask and moves the entries. The first
    // table has 128 slots and takes 64 entries, so the 63 built-ins fit without a rehash; a 65th
    // entry doubles it to 256. The size stays a power of two, which the masking needs.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(128, slots_.size() * 2));
        old.swap(slots_);
        // The count restarts because each nested add() counts its entry again. Those calls do not
        // grow the table, which now has twice the room.
        count_ = 0;
        for (const Slot& slot : old) {
            if (slot.factory != nullptr) add(slot.classAUID, slot.factory);
        }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = slotOf(classAUID, mask);
    while (slots_[at].factory != nullptr && !(slots_[at].classAUID == classAUID)) at = (at + 1) & mask;
    if (slots_[at].factory == nullptr) ++count_;
    slots_[at] = Slot{classAUID, factory};
}

AAFClassRegistry::Factory AAFClassRegistry::find(const AUID& classAUID) const {
    // With no slots the mask would wrap to the largest value and the probe would index an empty
    // vector.
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    // Reaching a free slot proves the AUID absent, because add() would have used that slot. This
    // holds as long as entries are not removed one at a time.
    for (std::size_t at = slotOf(classAUID, mask); slots_[at].factory != nullptr; at = (at + 1) & mask) {
        if (slots_[at].classAUID == classAUID) return slots_[at].factory;
    }
    return nullptr;
}

AAFObject* AAFClassRegistry::makeObject(std::pmr::memory_resource& arena, const AUID& classAUID,
                                        std::string&& storagePath, AAFDocument& document) const {
    if (const Factory factory = find(classAUID)) {
        return factory(arena, std::move(storagePath), classAUID, document);
    }
    // The unknown AUID is still handed to the constructor, so the plain object is made with the
    // identifier the caller gave.
    return makeRegisteredClass<AAFObject>(arena, std::move(storagePath), classAUID, document);
}

} // namespace keelson
