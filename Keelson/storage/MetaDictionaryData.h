#pragma once

#include "Keelson/storage/AUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace keelson {

// The file's own description of its object model, read from "/MetaDictionary-1".
struct MetaDictionaryData {
    struct ClassDef {
        AUID auid;
        std::string name;
        std::optional<AUID> parentAUID;
        bool isConcrete = false;

        bool operator==(const ClassDef&) const = default;
    };

    struct TypeDefMetadata {
        AUID auid;
        std::string name;

        bool operator==(const TypeDefMetadata&) const = default;
    };

    struct PropertyDef {
        AUID auid;
        std::string name;
        // The local pid used in property streams.
        std::uint16_t pid = 0;
        AUID typedefAUID;
        bool isOptional = false;
        bool isUnique = false;

        bool operator==(const PropertyDef&) const = default;
    };

    std::unordered_map<AUID, ClassDef> classDefs;
    std::unordered_map<AUID, TypeDefMetadata> typeDefs;
    // Each class's property definitions in the order they were read.
    std::unordered_map<AUID, std::vector<PropertyDef>> propertyDefsByClass;

    bool operator==(const MetaDictionaryData&) const = default;
};

} // namespace keelson
