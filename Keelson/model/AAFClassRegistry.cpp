#include "Keelson/model/AAFClassRegistry.h"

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

template <class T>
std::unique_ptr<AAFObject> make(std::string storagePath, AUID classAUID, AAFDocument& document) {
    return std::make_unique<T>(std::move(storagePath), classAUID, document);
}

template <class T>
void add(AAFClassRegistry& registry) {
    // Every class but the plain object has an AUID of its own.
    if (const std::optional<AUID> auid = aafClassAUID(T::staticKind)) {
        registry.table[*auid] = &make<T>;
    }
}

} // namespace

void AAFClassRegistry::registerBuiltins() {
    add<CompositionMob>(*this);
    add<MasterMob>(*this);
    add<SourceMob>(*this);
    add<Mob>(*this);
    add<MobSlot>(*this);
    add<TimelineMobSlot>(*this);
    add<EventMobSlot>(*this);
    add<StaticMobSlot>(*this);
    add<Component>(*this);
    add<Segment>(*this);
    add<Sequence>(*this);
    add<SourceReference>(*this);
    add<SourceClip>(*this);
    add<Transition>(*this);
    add<Filler>(*this);
    add<OperationGroup>(*this);
    add<Selector>(*this);
    add<NestedScope>(*this);
    add<Pulldown>(*this);
    add<ScopeReference>(*this);
    add<EssenceGroup>(*this);
    add<Timecode>(*this);
    add<EdgeCode>(*this);
    add<Event>(*this);
    add<CommentMarker>(*this);
    add<DescriptiveMarker>(*this);
    add<EssenceData>(*this);
    add<EssenceDescriptor>(*this);
    add<FileDescriptor>(*this);
    add<DigitalImageDescriptor>(*this);
    add<CDCIDescriptor>(*this);
    add<RGBADescriptor>(*this);
    add<TapeDescriptor>(*this);
    add<SoundDescriptor>(*this);
    add<WAVEDescriptor>(*this);
    add<AIFCDescriptor>(*this);
    add<PCMDescriptor>(*this);
    add<DataEssenceDescriptor>(*this);
    add<MultipleDescriptor>(*this);
    add<PhysicalDescriptor>(*this);
    add<ImportDescriptor>(*this);
    add<Locator>(*this);
    add<NetworkLocator>(*this);
    add<TextLocator>(*this);
    add<AAFRootObject>(*this);
    add<AAFHeader>(*this);
    add<ContentStorage>(*this);
    add<Identification>(*this);
    add<DefinitionObject>(*this);
    add<DataDef>(*this);
    add<OperationDef>(*this);
    add<ParameterDef>(*this);
    add<InterpolationDef>(*this);
    add<ContainerDef>(*this);
    add<CodecDef>(*this);
    add<PluginDef>(*this);
    add<TaggedValueDef>(*this);
    add<AAFDictionary>(*this);
    add<Parameter>(*this);
    add<ConstantValue>(*this);
    add<VaryingValue>(*this);
    add<ControlPoint>(*this);
    add<TaggedValue>(*this);
}

std::unique_ptr<AAFObject> AAFClassRegistry::makeObject(const AUID& classAUID, std::string storagePath,
                                                        AAFDocument& document) const {
    const auto it = table.find(classAUID);
    if (it != table.end()) {
        return it->second(std::move(storagePath), classAUID, document);
    }
    return std::make_unique<AAFObject>(std::move(storagePath), classAUID, document);
}

} // namespace keelson
