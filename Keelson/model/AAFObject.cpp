#include "Keelson/model/AAFObject.h"

#include <bitset>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/Component.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/MobSlot.h"
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/Log.h"
#include "Keelson/storage/PropertyStream.h"

namespace keelson {

namespace {

const AAFPropertyMap& emptyPropertyMap() {
    static const AAFPropertyMap empty;
    return empty;
}

std::string errorText(const std::exception& error) {
    if (const auto* p = dynamic_cast<const AAFPropertyError*>(&error)) {
        return p->description();
    }
    if (const auto* c = dynamic_cast<const CFBError*>(&error)) {
        return c->description();
    }
    return error.what();
}

// The stream's bytes from its start: a view of the file when they lie back to
// back, else read into `assembled`.
std::span<const std::uint8_t> inPlaceOrRead(CFBStream& stream, std::vector<std::uint8_t>& assembled) {
    if (const auto view = stream.bytesInPlace()) return *view;
    stream.seek(0);
    assembled = stream.read();
    return assembled;
}

} // namespace

std::optional<std::int64_t> integerValue(const AAFValue& value) {
    using V = AAFValue;
    if (const auto* v = value.get<V::UInt8>()) return v->value;
    if (const auto* v = value.get<V::UInt16>()) return v->value;
    if (const auto* v = value.get<V::UInt32>()) return v->value;
    if (const auto* v = value.get<V::Int16>()) return v->value;
    if (const auto* v = value.get<V::Int32>()) return v->value;
    if (const auto* v = value.get<V::Int64>()) return v->value;
    // The same 64 bits read signed: values above the signed maximum turn negative.
    if (const auto* v = value.get<V::UInt64>()) return static_cast<std::int64_t>(v->value);
    return std::nullopt;
}

AAFValue unwrapIndirect(const AAFValue& value) {
    if (const auto* indirect = value.get<AAFValue::Indirect>()) {
        if (const AAFValue* inner = indirect->value.get()) {
            return *inner;
        }
    }
    return value;
}

AAFObject::AAFObject(std::string storagePath, AUID classAUID, AAFDocument& document)
    : AAFObject(std::move(storagePath), classAUID, document, AAFClassKind::object) {}

AAFObject::AAFObject(std::string storagePath, AUID classAUID, AAFDocument& document, AAFClassKind kind)
    : storagePath_(std::move(storagePath)), classAUID_(classAUID), document_(&document), kind_(kind) {}

const AAFPropertyMap& AAFObject::properties() {
    if (properties_) {
        return *properties_;
    }
    return loadProperties();
}

const AAFPropertyMap& AAFObject::loadProperties() {
    // A decode that reaches this object again through the document (possible
    // only in a malformed file) sees no properties rather than recursing.
    if (loading_) {
        return emptyPropertyMap();
    }
    loading_ = true;
    try {
        CFBStream stream = document_->propertiesStream(*this);
        std::vector<std::uint8_t> assembled;
        const std::span<const std::uint8_t> bytes = inPlaceOrRead(stream, assembled);
        DecodedPropertyStream decoded =
            decodePropertyStream(bytes, document_->propertyCatalog(), document_->typedefRegistry(), document_,
                                 storagePath_);
        // The last occurrence of a pid wins: walk backwards, keeping first sightings.
        AAFPropertyMap map;
        map.reserve(decoded.records.size());
        // A few entries are checked against the map; a long (malformed) stream
        // against a bitmap, so that it costs no quadratic time.
        const bool longStream = decoded.records.size() > 32;
        std::unique_ptr<std::bitset<65536>> seen = longStream ? std::make_unique<std::bitset<65536>>() : nullptr;
        for (auto record = decoded.records.rbegin(); record != decoded.records.rend(); ++record) {
            if (longStream ? seen->test(record->pid) : map.contains(record->pid)) continue;
            if (longStream) seen->set(record->pid);
            map.appendAbsent(record->pid, std::move(record->value));
        }
        properties_ = std::move(map);
        loading_ = false;
        return *properties_;
    } catch (const std::exception& error) {
        loading_ = false;
        Log::error("Objects", "AAFObject(" + storagePath_ + "): property decode failed: " + errorText(error));
        recordPropertyFailure(error);
    }
    return properties_ ? *properties_ : emptyPropertyMap();
}

std::optional<AAFValue> AAFObject::propertyValue(std::uint16_t pid) {
    if (properties_) {
        const auto it = properties_->find(pid);
        return it == properties_->end() ? std::nullopt : std::optional<AAFValue>(it->second);
    }
    if (loading_) {
        return std::nullopt;
    }
    try {
        CFBStream stream = document_->propertiesStream(*this);
        std::vector<std::uint8_t> assembled;
        const std::span<const std::uint8_t> bytes = inPlaceOrRead(stream, assembled);
        return decodeSingleProperty(bytes, pid, document_->propertyCatalog(), document_->typedefRegistry(),
                                    document_, storagePath_);
    } catch (const std::exception& error) {
        recordPropertyFailure(error);
    }
    return std::nullopt;
}

void AAFObject::recordPropertyFailure(const std::exception& error) {
    const bool walk = document_->sequenceWalkActive();
    const PropertyFailureOwnerKind kind = failureOwnerKind(walk);
    const std::string className(typeName());
    DiagnosticsSink& sink = document_->diagnosticsSink();
    if (const auto* propertyError = dynamic_cast<const AAFPropertyError*>(&error)) {
        sink.recordPropertyFailure(*propertyError, storagePath_, className, kind, walk);
    } else {
        // Container errors (a missing or non-stream "properties") are the
        // sink's "any other error" case.
        const std::string text = errorText(error);
        const std::string code = "property.stream_unreadable";
        sink.record(code, storagePath_, text, {{"class", className}, {"error", text}});
        sink.updateLedger(code, storagePath_, kind, walk);
    }
    if (walk || kind == PropertyFailureOwnerKind::header || kind == PropertyFailureOwnerKind::other) {
        properties_ = AAFPropertyMap{};
    }
}

PropertyFailureOwnerKind AAFObject::failureOwnerKind(bool walkActive) const {
    if (isA(AAFClassKind::component)) {
        return PropertyFailureOwnerKind::component;
    }
    if (isA(AAFClassKind::mobSlot)) {
        if (walkActive && document_->isSelectedSlot(static_cast<const MobSlot&>(*this))) {
            return PropertyFailureOwnerKind::selectedSlot;
        }
        return PropertyFailureOwnerKind::mobOrSlot;
    }
    if (isA(AAFClassKind::mob)) {
        if (walkActive && document_->selectedComposition() == this) {
            return PropertyFailureOwnerKind::selectedComposition;
        }
        return PropertyFailureOwnerKind::mobOrSlot;
    }
    if (kind_ == AAFClassKind::header) {
        return PropertyFailureOwnerKind::header;
    }
    return PropertyFailureOwnerKind::other;
}

const AAFValue* AAFObject::find(std::uint16_t pid) {
    const AAFPropertyMap& map = properties();
    const auto it = map.find(pid);
    return it == map.end() ? nullptr : &it->second;
}

std::int64_t AAFObject::integerProperty(std::uint16_t pid) {
    return optionalIntegerProperty(pid).value_or(0);
}

std::optional<std::int64_t> AAFObject::optionalIntegerProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    return value ? integerValue(*value) : std::nullopt;
}

std::optional<std::uint32_t> AAFObject::uint32Property(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::UInt32>() : nullptr;
    return v ? std::optional<std::uint32_t>(v->value) : std::nullopt;
}

std::optional<std::string> AAFObject::stringProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::Utf16String>() : nullptr;
    return v ? std::optional<std::string>(v->text) : std::nullopt;
}

std::optional<AUID> AAFObject::auidProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::Auid>() : nullptr;
    return v ? std::optional<AUID>(v->value) : std::nullopt;
}

std::optional<AAFRational> AAFObject::rationalProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::Rational>() : nullptr;
    return v ? std::optional<AAFRational>(AAFRational{v->numerator, v->denominator}) : std::nullopt;
}

std::optional<AAFTimePoint> AAFObject::dateProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    const auto* v = value ? value->get<AAFValue::Timestamp>() : nullptr;
    return v ? std::optional<AAFTimePoint>(v->time) : std::nullopt;
}

std::optional<AAFValue> AAFObject::unwrappedValueProperty(std::uint16_t pid) {
    const AAFValue* value = find(pid);
    return value ? std::optional<AAFValue>(unwrapIndirect(*value)) : std::nullopt;
}

namespace {

AAFObject** knownReference(std::vector<std::pair<std::uint16_t, AAFObject*>>& known, std::uint16_t pid) {
    for (auto& [knownPid, object] : known) {
        if (knownPid == pid) return &object;
    }
    return nullptr;
}

} // namespace

AAFObject* AAFObject::strongReference(std::uint16_t pid) {
    if (AAFObject** known = knownReference(resolvedStrong_, pid)) return *known;
    const AAFValue* value = find(pid);
    const bool settled = properties_.has_value() && !loading_;
    const auto* ref = value ? value->get<AAFValue::StrongRef>() : nullptr;
    AAFObject* resolved = nullptr;
    if (ref != nullptr) {
        // Copied: resolving may decode other objects, but never changes this map.
        const std::string name = ref->storageName;
        resolved = document_->childObject(*this, name);
    }
    if (settled) resolvedStrong_.emplace_back(pid, resolved);
    return resolved;
}

std::vector<std::pair<std::size_t, AAFObject*>> AAFObject::resolveList(std::uint16_t pid, ListForm form) {
    for (const ResolvedList& known : resolvedLists_) {
        if (known.pid == pid && known.form == form) return known.members;
    }
    std::vector<std::pair<std::size_t, AAFObject*>> out;
    const AAFValue* value = find(pid);
    // Kept only from loaded properties: a decode in progress sees none.
    const bool settled = properties_.has_value() && !loading_;
    if (value == nullptr) {
        if (settled) resolvedLists_.push_back(ResolvedList{pid, form, out});
        return out;
    }
    const std::vector<AAFRef>* refs = nullptr;
    if (const auto* v = value->get<AAFValue::StrongRefVector>(); v && form != ListForm::set) {
        refs = &v->refs;
    } else if (const auto* s = value->get<AAFValue::StrongRefSet>(); s && form != ListForm::vector) {
        refs = &s->refs;
    }
    if (refs == nullptr) {
        return out;
    }
    // Names are copied first: the map stays put, but resolving makes objects.
    std::vector<std::string> names;
    names.reserve(refs->size());
    for (const AAFRef& ref : *refs) {
        names.push_back(ref.storageName);
    }
    out.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (AAFObject* child = document_->childObject(*this, names[i])) {
            out.emplace_back(i, child);
        }
    }
    if (settled) resolvedLists_.push_back(ResolvedList{pid, form, out});
    return out;
}

std::vector<AAFObject*> AAFObject::strongReferenceVector(std::uint16_t pid) {
    return objects<AAFObject>(pid, ListForm::vector);
}

std::vector<AAFObject*> AAFObject::strongReferenceSet(std::uint16_t pid) {
    return objects<AAFObject>(pid, ListForm::set);
}

std::vector<AAFObject*> AAFObject::strongReferences(std::uint16_t pid) {
    return objects<AAFObject>(pid, ListForm::either);
}

std::vector<std::pair<std::size_t, AAFObject*>> AAFObject::indexedStrongReferenceVector(std::uint16_t pid) {
    return resolveList(pid, ListForm::vector);
}

std::vector<std::pair<std::size_t, AAFObject*>> AAFObject::indexedStrongReferences(std::uint16_t pid) {
    return resolveList(pid, ListForm::either);
}

AAFObject* AAFObject::weakReference(std::uint16_t pid) {
    if (AAFObject** known = knownReference(resolvedWeak_, pid)) return *known;
    const AAFValue* value = find(pid);
    const bool settled = properties_.has_value() && !loading_;
    const auto* ref = value ? value->get<AAFValue::WeakRef>() : nullptr;
    AAFObject* resolved = nullptr;
    if (ref != nullptr) {
        const WeakRefKey key = ref->key;
        resolved = document_->resolveWeakReference(key);
    }
    if (settled) resolvedWeak_.emplace_back(pid, resolved);
    return resolved;
}

} // namespace keelson
