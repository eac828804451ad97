#pragma once

#include "Turnvale/platform/FileIdentity.h"

#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

// One item an export must never write into or over. Plain value.
struct ProtectedSource {
    // Ranked: when one item plays several roles, the earliest wins.
    enum class Role { openedAAF, linkedMedia, stagedCacheFile, cacheRoot };

    FileIdentity identity;
    Role role = Role::openedAAF;
    std::vector<std::string> paths; // absolute paths the item is known under

    // "the AAF", "media", "staged audio", "the staged-audio folder".
    static std::string_view phrase(Role role);
    // The first path, or "an unnamed location".
    std::string displayPath() const;

    bool operator==(const ProtectedSource&) const = default;
};

} // namespace turnvale
