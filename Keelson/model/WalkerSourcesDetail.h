#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
        const DirEntry* entry = object.storageDirEntry();
        return entry == nullptr || seen_.insert(entry->dirID());
    }

private:
    FlatKeySet seen_;
};

// Clips ahead of the one being read whose entries are asked for.
inline constexpr std::size_t prefetchDistance = 4;

// The dictionary, or null.
inline DictValue orNull(std::optional<DictValue> value) {
    return value ? std::move(*value) : DictValue(nullptr);
}

// Text that is present and not empty, else null.
inline DictValue nonEmptyTextOrNull(const std::optional<std::string>& text) {
    return text && !text->empty() ? DictValue(*text) : DictValue(nullptr);
}

inline DictValue rationalOrNull(const std::optional<AAFRational>& rational) {
    return orNull(rationalDictionary(rational));
}

inline DictValue mobIDOrNull(const std::optional<MobID>& mobID) { return orNull(mobIDDictionary(mobID)); }

// The canonical hex of a mob id's text form; none without a MobID.
inline std::optional<std::string> mobHex(const std::optional<MobID>& mobID) {
    if (!mobID) {
        return std::nullopt;
    }
    return mobID->canonicalHex();
}

// The values under several keys of a map in one pass over its entries (null
// for a missing key, or for another kind than a map); each key's first entry
// as find() gives it. An entry fills the first of the keys that it matches
// and that is still open. Written without branches on the keys: where a key
// stands differs from record to record, and mispredicted tests cost more
// than the compares.
template <class Entries, class Value, std::size_t N, std::size_t... I>
inline std::array<Value*, N> findEachIn(Entries entries, const std::array<DictKey, N>& keys,
                                        std::index_sequence<I...>) {
    std::array<Value*, N> found{};
    for (auto& entry : entries) {
        const DictKey key = entry.key();
        unsigned taken = 0;
        unsigned complete = 1;
        // Bitwise, not short-circuit: each key costs compares and a select.
        (
            [&] {
                const unsigned match = static_cast<unsigned>(taken == 0) &
                                       static_cast<unsigned>(found[I] == nullptr) &
                                       static_cast<unsigned>(keys[I] == key);
                found[I] = match != 0 ? &entry.value : found[I];
                taken |= match;
                complete &= static_cast<unsigned>(found[I] != nullptr);
            }(),
            ...);
        if (complete != 0) break;
    }
    return found;
}

template <std::size_t N>
inline std::array<DictValue*, N> findEach(DictValue& map, const std::array<DictKey, N>& keys) {
    return findEachIn<std::span<DictValue::Entry>, DictValue, N>(map.entries(), keys, std::make_index_sequence<N>());
}

template <std::size_t N>
inline std::array<const DictValue*, N> findEach(const DictValue& map, const std::array<DictKey, N>& keys) {
    return findEachIn<std::span<const DictValue::Entry>, const DictValue, N>(map.entries(), keys,
                                                                           std::make_index_sequence<N>());
}

// Reading back what an earlier step wrote: only the expected kind counts.
inline const DictValue* mapAt(const DictValue& map, DictKey key) {
    if (!map.isMap()) {
        return nullptr;
    }
    const auto it = map.find(key);
    return it != nullptr && it->isMap() ? &*it : nullptr;
}

// The text as a view into the dictionary; valid while that value is unchanged.
inline std::optional<std::string_view> textViewAt(const DictValue& map, DictKey key) {
    if (!map.isMap()) {
        return std::nullopt;
    }
    const auto it = map.find(key);
    if (it == nullptr || !it->isText()) {
        return std::nullopt;
    }
    return it->asText();
}

inline std::optional<std::string> textAt(const DictValue& map, DictKey key) {
    const std::optional<std::string_view> text = textViewAt(map, key);
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

inline std::optional<std::int64_t> integerAt(const DictValue& map, DictKey key) {
    if (!map.isMap()) {
        return std::nullopt;
    }
    const auto it = map.find(key);
    if (it == nullptr || !it->isInteger()) {
        return std::nullopt;
    }
    return it->asInt();
}

// The "hex" text inside the mob-id dictionary stored under `key`.
inline std::optional<std::string> mobHexAt(const DictValue& map, DictKey key) {
    const DictValue* id = mapAt(map, key);
    return id ? textAt(*id, "hex"_key) : std::nullopt;
}

// mobHexAt() as a view into the dictionary.
inline std::optional<std::string_view> mobHexViewAt(const DictValue& map, DictKey key) {
    const DictValue* id = mapAt(map, key);
    return id ? textViewAt(*id, "hex"_key) : std::nullopt;
}

// The "hex" text of a mob-id dictionary value; none for any other shape.
inline std::optional<std::string_view> hexOfMobIDValue(const DictValue* id) {
    if (id == nullptr || !id->isMap()) {
        return std::nullopt;
    }
    return textViewAt(*id, "hex"_key);
}

// The integer of a value; none for any other kind.
inline std::optional<std::int64_t> integerOf(const DictValue* value) {
    if (value == nullptr || !value->isInteger()) {
        return std::nullopt;
    }
    return value->asInt();
}

} // namespace keelson::walkerdetail
