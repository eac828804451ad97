#pragma once

#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/StrongRefSetIndex.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/DirEntry.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace keelsonwrite {

// A 16-byte identifier in the byte order the file stores it.
using StoredAUID = std::array<std::uint8_t, 16>;

// One PropertyDefinition of the source's MetaDictionary.
struct MetaDictPropertyDef {
    std::uint16_t pid = 0;          // LocalIdentification
    StoredAUID identificationLE{};  // its Identification
    StoredAUID ownerClassLE{};      // Identification of the class whose Properties hold it
    std::string name;               // empty when it has none
    std::string path;               // storage path of its member

    bool operator==(const MetaDictPropertyDef&) const = default;
};

// The classes and property definitions of the source's MetaDictionary, read
// straight from its storages. Plain value.
struct MetaDictModel {
    std::map<StoredAUID, StoredAUID> parentByClass;
    std::map<StoredAUID, std::string> nameByClass;
    std::map<StoredAUID, std::string> pathByClass;
    // Class by class in ClassDefinitions index order, then Properties index order.
    std::vector<MetaDictPropertyDef> propertyDefs;

    bool operator==(const MetaDictModel&) const = default;
};

// Reads and strictly checks "MetaDictionary-1" under `root`. No MetaDictionary, or
// none with ClassDefinitions, gives the empty model. Every refusal is
// SourceStructureFailure.malformed; no partial model is returned.
MetaDictModel readMetaDictionary(SubsetSource& source, const keelson::DirEntry& root);

// The "properties" of a MetaDictionary storage; refuses a missing or unreadable one.
RawPropertyStream readMetaDictionaryProperties(const keelson::DirEntry& entry, const std::string& path,
                                               SubsetSource& source);

// The set index stream `setName` + " index" under `storage`, which must be keyed by
// a 16-byte Identification. `label` opens every message.
StrongRefSetIndex readMetaDictionarySetIndex(const std::string& setName, const keelson::DirEntry& storage,
                                             const std::string& storagePath, const std::string& label,
                                             SubsetSource& source);

// The root's "referenced properties" paths, checked strictly; empty when the stream
// is absent.
std::vector<std::vector<std::uint16_t>> readReferencedProperties(SubsetSource& source, const keelson::DirEntry& root);

// Every byte as two lower-case hex digits, in order, no separator.
std::string identifierHex(std::span<const std::uint8_t> bytes);

} // namespace keelsonwrite
