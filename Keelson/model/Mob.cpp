/*
 * Reads a mob's identity, slots, comments and usage code from its properties, and a source mob's
 * descriptor through a strong reference. Most accessors delegate to typed readers; the mob ID and
 * usage code inspect the stored variant themselves.
 */
#include "Keelson/model/Mob.h"

#include "Keelson/model/EssenceDescriptor.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/model/Parameter.h"

namespace keelson {

std::optional<MobID> Mob::mobID() {
    const AAFPropertyMap& map = properties();
    const auto it = map.find(0x4401);
    if (it == map.end()) {
        return std::nullopt;
    }
    // A property present but holding another type gives none, the same as a missing one.
    const auto* v = it->second.get<AAFValue::MobId>();
    return v ? std::optional<MobID>(v->value) : std::nullopt;
}

std::optional<std::string> Mob::name() { return stringProperty(0x4402); }

std::vector<MobSlot*> Mob::slots() { return objects<MobSlot>(0x4403); }

std::optional<std::string> Mob::usageCode() {
    // Single-pid read: the top-level choice asks this of every composition
    // without decoding their whole streams.
    const std::optional<AAFValue> value = propertyValue(0x4408);
    if (!value) {
        return std::nullopt;
    }
    if (const auto* auid = value->get<AAFValue::Auid>()) {
        return auid->value.description();
    }
    if (const auto* ext = value->get<AAFValue::ExtEnum>()) {
        // An enumeration without a label still yields text, so callers comparing usage codes may
        // receive either form.
        return ext->label ? *ext->label : ext->auid.description();
    }
    return std::nullopt;
}

std::vector<TaggedValue*> Mob::userComments() { return objects<TaggedValue>(0x4406, ListForm::either); }

// The cast yields null when the referenced object is not an EssenceDescriptor.
EssenceDescriptor* SourceMob::essenceDescription() { return aafCast<EssenceDescriptor>(strongReference(0x4701)); }

} // namespace keelson
