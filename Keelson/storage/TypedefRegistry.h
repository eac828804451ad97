#pragma once

#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/PrimitiveDecoders.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace keelson {

// Turns the bytes of one value into an AAFValue, or throws AAFPropertyError.
using TypedefDecoder = std::function<AAFValue(std::span<const std::uint8_t>)>;

// Maps a typedef AUID to the decoder of its values. Nothing read from a file
// changes it, so every document reads the one filled by builtins(). One task
// at a time while it is filled; read-only, by any thread, after.
struct TypedefRegistry {
    struct Entry {
        TypedefDecoder decode;
        // Stored size of one value; absent for variable-size typedefs.
        std::optional<std::int64_t> byteSize;
        std::optional<std::string> typeName;
        // Set by set(): the kind of a built-in primitive decoder that a
        // property decode runs in line instead of calling `decode`.
        InlineDecode inlineDecode = InlineDecode::none;
    };

    std::unordered_map<AUID, Entry> table;

    // Fills the registry with the 77 built-in typedefs in their fixed order;
    // later entries see earlier ones (records bind enumerations, arrays bind
    // their element typedef, the indirect typedefs bind a copy of the rest).
    static void registerBuiltins(TypedefRegistry& registry);
    // A registry filled with the built-ins on first use and never changed or
    // freed after: filling one per document cost more than a small parse.
    static const TypedefRegistry& builtins();

    // Sets (or replaces) the entry of a typedef.
    void set(const AUID& typedefAUID, Entry entry);
    const Entry* find(const AUID& typedefAUID) const;
};

} // namespace keelson
