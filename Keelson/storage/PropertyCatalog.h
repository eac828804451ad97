#pragma once

#include "Keelson/storage/AUID.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace keelson {

// Maps a property id to the AUID of its typedef, for values stored as data.
// A plain value owned by one document; a pid without a row decodes as raw.
struct PropertyCatalog {
    std::unordered_map<std::uint16_t, AUID> table;

    // Adds the 312 built-in rows.
    void registerBuiltins();
    // Sets (or replaces) the row of a pid.
    void registerPid(std::uint16_t pid, const AUID& typedefAUID);
    std::optional<AUID> lookup(std::uint16_t pid) const;

    // The built-in (pid, typedef) rows, parsed once per process.
    static const std::vector<std::pair<std::uint16_t, AUID>>& builtinRows();

    bool operator==(const PropertyCatalog&) const = default;
};

} // namespace keelson
