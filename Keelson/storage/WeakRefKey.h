#pragma once

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace keelson {

// One weak reference: the target is named by key inside the collection that
// entry `weakrefIndex` of the document's referenced-properties table points at.
struct WeakRefKey {
    struct Key {
        std::variant<AUID, MobID> value;

        static Key auid(const AUID& key) { return Key{key}; }
        static Key mobID(const MobID& key) { return Key{key}; }

        const AUID* asAUID() const { return std::get_if<AUID>(&value); }
        const MobID* asMobID() const { return std::get_if<MobID>(&value); }

        bool operator==(const Key&) const = default;
    };

    std::uint16_t weakrefIndex = 0;
    std::uint16_t keyPID = 0;
    Key key;
    // Every reader leaves this absent; the document resolves on demand.
    std::optional<std::string> resolvedPath;

    bool operator==(const WeakRefKey&) const = default;
};

} // namespace keelson

template <>
struct std::hash<keelson::WeakRefKey::Key> {
    std::size_t operator()(const keelson::WeakRefKey::Key& key) const noexcept {
        const std::size_t caseSalt = key.value.index() * 0x9e3779b97f4a7c15ULL;
        if (const auto* auid = key.asAUID()) {
            return caseSalt ^ std::hash<keelson::AUID>{}(*auid);
        }
        return caseSalt ^ std::hash<keelson::MobID>{}(*key.asMobID());
    }
};
