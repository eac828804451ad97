#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace keelsonwrite {

// The directory IDs one walk has entered: a bit per ID (IDs are dense, bounded
// by the source's directory), so that entering one costs no allocation.
class VisitedEntries {
public:
    VisitedEntries() = default;
    VisitedEntries(std::initializer_list<std::uint32_t> ids)
    {
        for (const std::uint32_t id : ids) insert(id);
    }

    // True when `id` was not entered before.
    bool insert(std::uint32_t id)
    {
        const std::size_t word = id / 64;
        if (word >= words_.size())
            words_.resize(word + 1 + words_.size() / 2, 0);
        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
        if ((words_[word] & bit) != 0)
            return false;
        words_[word] |= bit;
        return true;
    }

private:
    std::vector<std::uint64_t> words_;
};

// The state of one walk over source storages: which directory entries it has entered
// and the label that starts its failure texts. A source whose directory links loop or
// nest absurdly deep is refused instead of walked forever. Thread rule: one walk.
struct DirectoryVisitGuard {
    VisitedEntries visited;
    std::string label;
};

// Deepest level below its starting storage that a walk may enter.
inline constexpr int maxDirectoryVisitDepth = 64;

// Records `dirID` entered at `depth` (0 for the walk's start). Throws
// SourceStructureFailure: limitExceeded past 64 levels, malformed for an entry
// entered twice in one walk.
void checkDirectoryVisit(std::uint32_t dirID, int depth, DirectoryVisitGuard& guard);

} // namespace keelsonwrite
