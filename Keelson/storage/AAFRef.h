#pragma once

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace keelson {

// One element of a strong-reference vector or set: the child storage that holds
// the element, and how the index identified it.
struct AAFRef {
    // localKey for vector elements; auid or mobID for set elements.
    struct Key {
        std::variant<std::uint32_t, AUID, MobID> value;

        static Key localKey(std::uint32_t key) { return Key{key}; }
        static Key auid(const AUID& key) { return Key{key}; }
        static Key mobID(const MobID& key) { return Key{key}; }

        const std::uint32_t* asLocalKey() const { return std::get_if<std::uint32_t>(&value); }
        const AUID* asAUID() const { return std::get_if<AUID>(&value); }
        const MobID* asMobID() const { return std::get_if<MobID>(&value); }

        bool operator==(const Key&) const = default;
    };

    std::string storageName;
    // Absent when the collection's index could not be read.
    std::optional<Key> key;

    bool operator==(const AAFRef&) const = default;
};

} // namespace keelson
