#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace turnvale {

// The records with which track coalescing merges the clips of several slots
// into one timeline order and renumbers the crossfades. Used only during the
// merge; any thread.
namespace CoalescedClipIndexer {

// One mapped clip: its slot's position in the group (0 for the lead), its
// stored clipIndex within that slot and its stored start (edit units of R).
struct Clip {
    std::int64_t memberOffset = 0;
    std::int64_t slotClipIndex = 0;
    std::int64_t timelineStartEditUnits = 0;
};

// A clip identified by slot and stored clip index.
struct Key {
    std::int64_t memberOffset = 0;
    std::int64_t slotClipIndex = 0;

    bool operator==(const Key&) const = default;
};

// One mapped crossfade, its clip indices still those of its slot.
struct Crossfade {
    std::int64_t memberOffset = 0;
    std::optional<std::int64_t> previousClipIndex;
    std::optional<std::int64_t> nextClipIndex;
};

// The same crossfade's clip indices in the merged track; absent when the
// named clip does not exist.
struct RemappedCrossfade {
    std::optional<std::int64_t> previousClipIndex;
    std::optional<std::int64_t> nextClipIndex;

    bool operator==(const RemappedCrossfade&) const = default;
};

struct MergeResult {
    std::vector<std::size_t> order;             // positions into the clip list, in merged order
    std::vector<RemappedCrossfade> crossfades;  // one per recorded crossfade, same order
};

// Orders the clips by start (stable: lead slot first, then the other members,
// each in clip order) and maps every crossfade onto the new 1-based indices.
[[nodiscard]] MergeResult merge(const std::vector<Clip>& clips, const std::vector<Crossfade>& crossfades);

} // namespace CoalescedClipIndexer

} // namespace turnvale

template <>
struct std::hash<turnvale::CoalescedClipIndexer::Key> {
    std::size_t operator()(const turnvale::CoalescedClipIndexer::Key& key) const noexcept
    {
        const std::size_t a = std::hash<std::int64_t>{}(key.memberOffset);
        const std::size_t b = std::hash<std::int64_t>{}(key.slotClipIndex);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
