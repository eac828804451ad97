#pragma once

#include "Turnvale/timeline-model/RationalTime.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace turnvale {

struct TimelineIndexedClip;

// The latest and earliest clip ends over ranges of one track's index-ordered
// clip list. With it the lookup queries skip whole runs of clips that cannot
// qualify, so one very long clip (which stretches the start-based search bound
// over the whole document) no longer makes every query walk every clip.
// Immutable after construction; any thread may read it.
class ClipEndTree {
public:
    ClipEndTree() = default;
    explicit ClipEndTree(const std::vector<TimelineIndexedClip>& clips);

    // Number of clips covered; 0 when the list was too long to cover.
    [[nodiscard]] std::size_t size() const { return ends_.size(); }

    // Appends, ascending, the positions in [first, last) whose end is after `time`.
    void appendEndingAfter(std::size_t first, std::size_t last, const RationalTime& time, std::vector<std::size_t>& positions) const;

    // Among the positions below `last`, the one whose end is the latest at or
    // before `time`; on equal ends the highest position.
    [[nodiscard]] std::optional<std::size_t> latestEndingBy(std::size_t last, const RationalTime& time) const;

private:
    static constexpr std::uint32_t emptyNode = 0xFFFF'FFFFu;

    void collect(std::size_t node, std::size_t nodeFirst, std::size_t nodeLast, std::size_t first, std::size_t last,
        const RationalTime& time, std::vector<std::size_t>& positions) const;
    void search(std::size_t node, std::size_t nodeFirst, std::size_t nodeLast, std::size_t last, const RationalTime& time,
        std::optional<std::size_t>& best) const;

    std::vector<RationalTime> ends_;
    std::vector<std::uint32_t> latest_;   // per node: position of the latest end
    std::vector<std::uint32_t> earliest_; // per node: position of the earliest end
    std::size_t leafCount_ = 0;           // a power of two
};

} // namespace turnvale
