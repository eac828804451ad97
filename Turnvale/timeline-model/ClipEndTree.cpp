/*
 * Answers two questions about clip ends by walking a binary tree stored in arrays. The constructor
 * copies the ends and records, per node, which position ends latest and which earliest; collect()
 * and search() then drop a whole subtree once those ends rule it out. An empty tree answers with
 * nothing.
 */
#include "Turnvale/timeline-model/ClipEndTree.h"

#include "Turnvale/timeline-model/TimelineLookupIndex.h"

namespace turnvale {

ClipEndTree::ClipEndTree(const std::vector<TimelineIndexedClip>& clips)
{
    // Positions are stored in 32 bits with emptyNode reserved, so a list that is too long leaves
    // the tree empty and both queries find nothing.
    if (clips.empty() || clips.size() >= emptyNode)
        return;
    ends_.reserve(clips.size());
    for (const auto& clip : clips)
        ends_.push_back(clip.timelineRange.end());
    // Five clips give 8 leaves and arrays of 16: nodes 8 to 12 hold positions 0 to 4, nodes 13 to
    // 15 stay empty.
    leafCount_ = 1;
    while (leafCount_ < ends_.size())
        leafCount_ *= 2;
    // Node 1 is the root; node n has children 2n and 2n + 1; leaves follow.
    latest_.assign(2 * leafCount_, emptyNode);
    earliest_.assign(2 * leafCount_, emptyNode);
    for (std::size_t position = 0; position < ends_.size(); ++position) {
        latest_[leafCount_ + position] = static_cast<std::uint32_t>(position);
        earliest_[leafCount_ + position] = static_cast<std::uint32_t>(position);
    }
    for (std::size_t node = leafCount_ - 1; node >= 1; --node) {
        const std::uint32_t leftLatest = latest_[2 * node];
        const std::uint32_t rightLatest = latest_[2 * node + 1];
        // Leaves fill from the left, so the left child is empty only if the right one is too;
        // emptyNode is then passed up.
        if (rightLatest == emptyNode)
            latest_[node] = leftLatest;
        else
            latest_[node] = ends_[leftLatest] < ends_[rightLatest] ? rightLatest : leftLatest;
        const std::uint32_t leftEarliest = earliest_[2 * node];
        const std::uint32_t rightEarliest = earliest_[2 * node + 1];
        if (rightEarliest == emptyNode)
            earliest_[node] = leftEarliest;
        else
            earliest_[node] = ends_[rightEarliest] < ends_[leftEarliest] ? rightEarliest : leftEarliest;
    }
}

void ClipEndTree::appendEndingAfter(
    std::size_t first, std::size_t last, const RationalTime& time, std::vector<std::size_t>& positions) const
{
    if (leafCount_ == 0 || first >= last)
        return;
    collect(1, 0, leafCount_, first, last, time, positions);
}

void ClipEndTree::collect(std::size_t node, std::size_t nodeFirst, std::size_t nodeLast, std::size_t first,
    std::size_t last, const RationalTime& time, std::vector<std::size_t>& positions) const
{
    if (nodeLast <= first || nodeFirst >= last || latest_[node] == emptyNode || !(ends_[latest_[node]] > time))
        return;
    if (nodeLast - nodeFirst == 1) {
        // The test above has already shown that this position is in range and ends after `time`;
        // going left before right keeps the output ascending.
        positions.push_back(nodeFirst);
        return;
    }
    const std::size_t middle = nodeFirst + (nodeLast - nodeFirst) / 2;
    collect(2 * node, nodeFirst, middle, first, last, time, positions);
    collect(2 * node + 1, middle, nodeLast, first, last, time, positions);
}

std::optional<std::size_t> ClipEndTree::latestEndingBy(std::size_t last, const RationalTime& time) const
{
    std::optional<std::size_t> best;
    if (leafCount_ != 0 && last > 0)
        search(1, 0, leafCount_, last, time, best);
    return best;
}

// A node's ends may include positions from `last` on, which only makes skips rarer. With ends 4,
// 9, 9, 12, `last` 4 and time 10, position 3 ends too late, 2 becomes the best, and the left half
// is skipped because its latest end is also 9.
void ClipEndTree::search(std::size_t node, std::size_t nodeFirst, std::size_t nodeLast, std::size_t last,
    const RationalTime& time, std::optional<std::size_t>& best) const
{
    if (nodeFirst >= last || earliest_[node] == emptyNode)
        return;
    // Nothing here ends in time, or nothing here ends later than the best so far.
    if (ends_[earliest_[node]] > time)
        return;
    if (best && ends_[latest_[node]] <= ends_[*best])
        return;
    if (nodeLast - nodeFirst == 1) {
        if (ends_[nodeFirst] <= time && (!best || ends_[nodeFirst] > ends_[*best]))
            best = nodeFirst;
        return;
    }
    // Right half first: on equal ends the later clip wins.
    const std::size_t middle = nodeFirst + (nodeLast - nodeFirst) / 2;
    search(2 * node + 1, middle, nodeLast, last, time, best);
    search(2 * node, nodeFirst, middle, last, time, best);
}

} // namespace turnvale
