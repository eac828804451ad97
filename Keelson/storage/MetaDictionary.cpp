/*
 * Loads the type and class definitions a document carries about itself and extends its property
 * catalog with them. The load walks the references on the root storage; each definition's records
 * are first gathered leniently, then the reader for its kind insists on the fields it needs. A
 * definition that fails is skipped so the others still load. Only after all are read are new pids
 * registered, in a fixed order, and the collected data handed to the document.
 */
#include "Keelson/storage/MetaDictionary.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/PropertyDecodeContext.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <utility>

namespace keelson {

namespace MetaDictionary {

namespace {

constexpr const char* kRootPath = "/MetaDictionary-1";

// The first two pids are the collections on the root that load follows; the rest belong to single
// definitions and are handled in readDefinition.
constexpr std::uint16_t kClassDefinitions = 0x0003;
constexpr std::uint16_t kTypeDefinitions = 0x0004;
constexpr std::uint16_t kIdentification = 0x0005;
constexpr std::uint16_t kName = 0x0006;
constexpr std::uint16_t kParentClass = 0x0008;
constexpr std::uint16_t kProperties = 0x0009;
constexpr std::uint16_t kIsConcrete = 0x000A;
constexpr std::uint16_t kType = 0x000B;
constexpr std::uint16_t kIsOptional = 0x000C;
constexpr std::uint16_t kLocalIdentification = 0x000D;
constexpr std::uint16_t kIsUniqueIdentifier = 0x000E;

// The properties a definition may carry; a value of another case counts as
// missing, and the last accepted occurrence of a pid wins.
struct DefinitionProperties {
    std::optional<AUID> identification;
    std::optional<std::string> name;
    std::optional<AUID> parentClass;
    // Only notes that a non-empty set was seen, since the members are looked up by storage name.
    // Unlike the other fields, a later empty set does not clear it.
    bool hasPropertyMembers = false;
    std::optional<bool> isConcrete;
    std::optional<AUID> type;
    std::optional<bool> isOptional;
    std::optional<std::uint16_t> localIdentification;
    std::optional<bool> isUniqueIdentifier;
};

// Gives nothing for a value that is not a weak reference, and for a weak reference whose key is
// not an AUID.
std::optional<AUID> auidKeyOfWeakRef(const AAFValue& value) {
    if (const auto* weak = value.get<AAFValue::WeakRef>()) {
        if (const auto* auid = weak->key.key.asAUID()) {
            return *auid;
        }
    }
    return std::nullopt;
}

DefinitionProperties readDefinition(const std::string& path, PropertyDecodeContext& document) {
    DefinitionProperties found;
    // A failure to read the records is not caught here; it reaches the caller as the definition's
    // own failure.
    for (const PropertyRecord& record : document.readPropertyRecords(path + "/properties")) {
        const AAFValue& value = record.value;
        switch (record.pid) {
        case kIdentification:
            if (const auto* auid = value.get<AAFValue::Auid>()) found.identification = auid->value;
            break;
        case kName:
            if (const auto* text = value.get<AAFValue::Utf16String>()) found.name = text->text;
            break;
        case kParentClass:
            // Assigned only when a key was found, so a later unusable record cannot erase an
            // earlier good one.
            if (auto key = auidKeyOfWeakRef(value)) found.parentClass = key;
            break;
        case kProperties:
            if (const auto* set = value.get<AAFValue::StrongRefSet>(); set && !set->refs.empty()) {
                found.hasPropertyMembers = true;
            }
            break;
        case kIsConcrete:
            if (const auto* flag = value.get<AAFValue::Bool>()) found.isConcrete = flag->value;
            break;
        case kType:
            // The type may be stored as a weak reference or as a plain AUID; both end up as the
            // same identifier.
            if (auto key = auidKeyOfWeakRef(value)) {
                found.type = key;
            } else if (const auto* auid = value.get<AAFValue::Auid>()) {
                found.type = auid->value;
            }
            break;
        case kIsOptional:
            if (const auto* flag = value.get<AAFValue::Bool>()) found.isOptional = flag->value;
            break;
        case kLocalIdentification:
            if (const auto* number = value.get<AAFValue::UInt16>()) found.localIdentification = number->value;
            break;
        case kIsUniqueIdentifier:
            if (const auto* flag = value.get<AAFValue::Bool>()) found.isUniqueIdentifier = flag->value;
            break;
        default:
            break;
        }
    }
    return found;
}

// The pointer refers into the value, so the record must outlive its use. Null means the value is
// not a strong-reference collection.
const std::vector<AAFRef>* referenceMembers(const AAFValue& value) {
    if (const auto* vector = value.get<AAFValue::StrongRefVector>()) return &vector->refs;
    if (const auto* set = value.get<AAFValue::StrongRefSet>()) return &set->refs;
    return nullptr;
}

void recordUnreadable(PropertyDecodeContext& document, const std::string& path, const std::string& prefix,
                      const std::exception& error) {
    // Without a diagnostics sink the failure leaves no trace and the load simply goes on.
    if (auto* sink = document.diagnostics()) {
        sink->record("dictionary.definition_unreadable", path, prefix + error.what(), {{"path", path}}, false);
    }
}

} // namespace

// Throws when the identification or name is missing; load turns that into a diagnostic and moves
// on to the next member.
MetaDictionaryData::TypeDefMetadata readTypeDefinition(const std::string& path, PropertyDecodeContext& document) {
    const DefinitionProperties found = readDefinition(path, document);
    if (!found.identification || !found.name) {
        throw AAFPropertyError::unsupportedStreamPath(path);
    }
    return {*found.identification, *found.name};
}

ParsedClassDef readClassDefinition(const std::string& path, PropertyDecodeContext& document) {
    const DefinitionProperties found = readDefinition(path, document);
    if (!found.identification || !found.name) {
        throw AAFPropertyError::unsupportedStreamPath(path);
    }
    // A missing parent stays empty and a missing concrete flag counts as false; neither makes the
    // class unreadable.
    ParsedClassDef parsed{*found.identification,
                          {*found.identification, *found.name, found.parentClass, found.isConcrete.value_or(false)},
                          {}};
    if (!found.hasPropertyMembers) {
        return parsed;
    }
    // Members are found by their storage names ("Name{hex}"), not through the
    // set's index, and read in ascending order of the whole name.
    const CompoundFile& file = document.compoundFile();
    // Without a storage entry the class is still returned, just with no properties.
    const auto storage = file.entry(path);
    if (!storage) {
        return parsed;
    }
    std::vector<std::string> memberNames;
    for (const auto& [childName, child] : file.children(*storage)) {
        const std::string name = child.name();
        // Streams, and storages without a brace in their name, are not members.
        if (child.isStorage() && name.find('{') != std::string::npos) {
            memberNames.push_back(name);
        }
    }
    // The order is textual, not numeric: "Name{10}" comes before "Name{2}". It matters because
    // load registers a class's properties in this order, and the first to claim a pid keeps it.
    std::sort(memberNames.begin(), memberNames.end());
    for (const std::string& name : memberNames) {
        // Caught per member, so one bad property does not cost the class its other properties.
        try {
            parsed.properties.push_back(readPropertyDefinition(path + "/" + name, document));
        } catch (const std::exception&) {
            // An unreadable property definition is left out of its class quietly.
        }
    }
    return parsed;
}

// Besides identification and name, a property needs its type and pid, since load registers one
// under the other. The two flags default to false.
MetaDictionaryData::PropertyDef readPropertyDefinition(const std::string& path, PropertyDecodeContext& document) {
    const DefinitionProperties found = readDefinition(path, document);
    if (!found.identification || !found.name || !found.type || !found.localIdentification) {
        throw AAFPropertyError::unsupportedStreamPath(path);
    }
    return {*found.identification,
            *found.name,
            *found.localIdentification,
            *found.type,
            found.isOptional.value_or(false),
            found.isUniqueIdentifier.value_or(false)};
}

void load(PropertyDecodeContext& document) {
    // A document without this storage keeps its catalog as it was, and setMetaDictionary is not
    // called.
    if (!document.compoundFile().entry(kRootPath)) {
        return;
    }
    // Outside any try block: if the root's own records cannot be read the exception leaves load,
    // before the catalog or the document's dictionary has been changed.
    const std::vector<PropertyRecord> records =
        document.readPropertyRecords(std::string(kRootPath) + "/properties");

    MetaDictionaryData data;
    for (const PropertyRecord& record : records) {
        if (record.pid != kTypeDefinitions && record.pid != kClassDefinitions) {
            continue;
        }
        const auto* members = referenceMembers(record.value);
        if (!members) {
            continue;
        }
        for (const AAFRef& member : *members) {
            const std::string path = (std::string(kRootPath) + "/").append(member.storageName.view());
            if (record.pid == kTypeDefinitions) {
                try {
                    auto typeDef = readTypeDefinition(path, document);
                    // Copied first so that the key does not refer into the object being moved
                    // from.
                    const AUID key = typeDef.auid;
                    // If two members carry the same identifier, the later one replaces the
                    // earlier.
                    data.typeDefs.insert_or_assign(key, std::move(typeDef));
                } catch (const std::exception& error) {
                    recordUnreadable(document, path, "TypeDefinition unreadable: ", error);
                }
            } else {
                try {
                    ParsedClassDef parsed = readClassDefinition(path, document);
                    data.classDefs.insert_or_assign(parsed.auid, std::move(parsed.classDef));
                    // Both maps are written under the same key, so a repeated class replaces its
                    // property list along with its definition. A class that fails to read touches
                    // neither map.
                    data.propertyDefsByClass.insert_or_assign(parsed.auid, std::move(parsed.properties));
                } catch (const std::exception& error) {
                    recordUnreadable(document, path, "ClassDefinition unreadable: ", error);
                }
            }
        }
    }

    // Classes in ascending order of their identifier text; a pid keeps the
    // first row it gets, and built-in rows are never replaced.
    std::vector<std::pair<std::string, const std::vector<MetaDictionaryData::PropertyDef>*>> classes;
    classes.reserve(data.propertyDefsByClass.size());
    // The pointers refer to vectors inside data, so data must not be changed or moved until the
    // registration loop is done.
    for (const auto& [classAUID, properties] : data.propertyDefsByClass) {
        classes.emplace_back(classAUID.description(), &properties);
    }
    std::sort(classes.begin(), classes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    PropertyCatalog& catalog = document.mutablePropertyCatalog();
    for (const auto& [text, properties] : classes) {
        for (const auto& property : *properties) {
            // If two classes define pid 0x8001 with different types, the class whose text sorts
            // first registers its type, and the lookup then skips the second. The skipped
            // definition still stays in data.
            if (!catalog.lookup(property.pid)) {
                catalog.registerPid(property.pid, property.typedefAUID);
            }
        }
    }
    // Must come last, because it moves away the data that classes points into.
    document.setMetaDictionary(std::move(data));
}

} // namespace MetaDictionary

} // namespace keelson
