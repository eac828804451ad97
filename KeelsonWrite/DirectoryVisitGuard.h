#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace keelsonwrite {

// The state of one walk over source storages: which directory entries it has entered
// and the label that starts its failure texts. A source whose directory links loop or
// nest absurdly deep is refused instead of walked forever. Thread rule: one walk.
struct DirectoryVisitGuard {
    std::unordered_set<std::uint32_t> visited;
    std::string label;
};

// Deepest level below its starting storage that a walk may enter.
inline constexpr int maxDirectoryVisitDepth = 64;

// Records `dirID` entered at `depth` (0 for the walk's start). Throws
// SourceStructureFailure: limitExceeded past 64 levels, malformed for an entry
// entered twice in one walk.
void checkDirectoryVisit(std::uint32_t dirID, int depth, DirectoryVisitGuard& guard);

} // namespace keelsonwrite
