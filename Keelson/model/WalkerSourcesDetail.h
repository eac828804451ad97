#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "Keelson/model/AAFObject.h"
#include "Keelson/model/DocumentDictionary.h"
#include "Keelson/model/Walker.h"

// Small value helpers shared by the essence, composition, video, marker and
// identification steps of the walker. Internal to Keelson/model.
namespace keelson::walkerdetail {

// Directory entries already entered by one descent. A valid file never
// reaches one storage twice, but a damaged directory whose storages share a
// child tree would otherwise double the work at every level of a bounded
// descent. For first-match searches skipping a repeat changes no result.
class ExpansionGuard {
public:
    bool firstVisit(const AAFObject& object) {
        const std::optional<DirEntry>& entry = object.storageEntry();
        return !entry || seen_.insert(entry->dirID()).second;
    }

private:
    std::unordered_set<std::uint32_t> seen_;
};

// The dictionary, or null.
inline DocumentDictionary orNull(std::optional<DocumentDictionary> value) {
    return value ? std::move(*value) : DocumentDictionary(nullptr);
}

// Text that is present and not empty, else null.
inline DocumentDictionary nonEmptyTextOrNull(const std::optional<std::string>& text) {
    return text && !text->empty() ? DocumentDictionary(*text) : DocumentDictionary(nullptr);
}

inline DocumentDictionary rationalOrNull(const std::optional<AAFRational>& rational) {
    return orNull(rationalDictionary(rational));
}

inline DocumentDictionary mobIDOrNull(const std::optional<MobID>& mobID) { return orNull(mobIDDictionary(mobID)); }

// The canonical hex of a mob id's text form; none without a MobID.
inline std::optional<std::string> mobHex(const std::optional<MobID>& mobID) {
    if (!mobID) {
        return std::nullopt;
    }
    return canonicalMobIDHex(mobID->description());
}

// Reading back what an earlier step wrote: only the expected kind counts.
inline const DocumentDictionary* mapAt(const DocumentDictionary& map, const char* key) {
    if (!map.is_object()) {
        return nullptr;
    }
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? &*it : nullptr;
}

inline std::optional<std::string> textAt(const DocumentDictionary& map, const char* key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

inline std::optional<std::int64_t> integerAt(const DocumentDictionary& map, const char* key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// The "hex" text inside the mob-id dictionary stored under `key`.
inline std::optional<std::string> mobHexAt(const DocumentDictionary& map, const char* key) {
    const DocumentDictionary* id = mapAt(map, key);
    return id ? textAt(*id, "hex") : std::nullopt;
}

} // namespace keelson::walkerdetail
