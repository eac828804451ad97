/*
 * Implements the typed getters of the timeline components, each reading one stored property of its
 * object by numeric ID. Scalars, references and object lists mostly go through helpers inherited
 * from AAFObject, while a few getters search the property map themselves to accept only particular
 * stored types. Nothing is cached here, so each call looks the property up again.
 */
#include "Keelson/model/Component.h"

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/DefinitionObject.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/Parameter.h"

namespace keelson {

std::int64_t Component::length() { return integerProperty(0x0202); }

DataDef* Component::dataDefinition() { return aafCast<DataDef>(weakReference(0x0201)); }

// An absent value reads as 0, so callers can't tell it from a stored 0.
std::uint32_t SourceReference::sourceMobSlotID() { return uint32Property(0x1102).value_or(0); }

std::optional<MobID> SourceReference::sourceMobID()
{
    const AAFPropertyMap& map = properties();
    const auto it = map.find(0x1101);
    if (it == map.end()) {
        return std::nullopt;
    }
    // A value stored as another type counts as absent.
    const auto* id = it->second.get<AAFValue::MobId>();
    if (id == nullptr) {
        return std::nullopt;
    }
    return id->value;
}

Mob* SourceReference::sourceMob()
{
    const std::optional<MobID> mobID = sourceMobID();
    // The reference holds only an ID, so the mob is looked up in the document; without an ID the
    // result is null.
    return mobID ? document().mob(*mobID) : nullptr;
}

std::int64_t SourceClip::startTime() { return integerProperty(0x1201); }

std::vector<Component*> Sequence::components() { return objects<Component>(0x1001); }

std::vector<std::pair<std::size_t, Component*>> Sequence::indexedComponents() {
    return indexedObjects<Component>(0x1001);
}

OperationGroup* Transition::operationGroup() { return aafCast<OperationGroup>(strongReference(0x1801)); }

OperationDef* OperationGroup::operation() { return aafCast<OperationDef>(weakReference(0x0B01)); }

std::vector<Segment*> OperationGroup::inputSegments() { return objects<Segment>(0x0B02); }

std::vector<std::pair<std::size_t, Segment*>> OperationGroup::indexedInputSegments() {
    return indexedObjects<Segment>(0x0B02);
}

// Takes either list form, since files may store the parameters as a vector or a set.
std::vector<Parameter*> OperationGroup::parameters() { return objects<Parameter>(0x0B03, ListForm::either); }

SourceReference* OperationGroup::rendering() { return aafCast<SourceReference>(strongReference(0x0B05)); }

std::vector<Segment*> NestedScope::slots() { return objects<Segment>(0x0C01); }

std::vector<std::pair<std::size_t, Segment*>> NestedScope::indexedSlots() { return indexedObjects<Segment>(0x0C01); }

std::optional<std::vector<std::uint8_t>> EdgeCode::header() {
    const AAFPropertyMap& map = properties();
    const auto it = map.find(0x0404);
    if (it == map.end()) {
        return std::nullopt;
    }
    // Both stored forms yield the same plain bytes, copied out for the caller.
    if (const auto* bytes = it->second.get<AAFValue::ByteArray>()) {
        return bytes->bytes;
    }
    if (const auto* raw = it->second.get<AAFValue::Raw>()) {
        return raw->bytes;
    }
    return std::nullopt;
}

std::int64_t Timecode::start() { return integerProperty(0x1501); }

std::uint16_t Timecode::fps() {
    const AAFPropertyMap& map = properties();
    const auto it = map.find(0x1502);
    // A rate stored in another integer type is not converted; it reads as 0.
    const auto* v = it == map.end() ? nullptr : it->second.get<AAFValue::UInt16>();
    return v ? v->value : std::uint16_t{0};
}

bool Timecode::drop() {
    const AAFPropertyMap& map = properties();
    const auto it = map.find(0x1503);
    const auto* v = it == map.end() ? nullptr : it->second.get<AAFValue::Bool>();
    return v ? v->value : false;
}

} // namespace keelson
