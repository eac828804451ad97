#pragma once

#include "Turnvale/platform/FileIdentity.h"

#include <cstdint>
#include <filesystem>

namespace turnvale {

// An external media file staged for an essence, with its identity when it was
// staged (export protects it; opening re-checks it). Plain value.
struct PinnedExternalSource {
    std::int64_t essenceIndex = 0;
    std::filesystem::path url;
    FileIdentity identity;

    bool operator==(const PinnedExternalSource&) const = default;
};

} // namespace turnvale
