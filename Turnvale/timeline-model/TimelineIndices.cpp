/*
 * Turns the model's stored index values into vector positions, giving none when no element
 * matches, so a caller can subscript with the result.
 */
#include "Turnvale/timeline-model/TimelineIndices.h"

namespace turnvale {

std::optional<std::size_t> trackPosition(const std::vector<TimelineTrack>& tracks, std::int64_t trackIndex)
{
    for (std::size_t position = 0; position < tracks.size(); ++position) {
        if (tracks[position].index == trackIndex)
            return position;
    }
    return std::nullopt;
}

std::optional<std::size_t> clipPosition(std::int64_t clipIndex, std::size_t clipCount)
{
    // Zero has to be refused before the subtraction, which would make it -1. Of three clips, index
    // 3 gives position 2.
    if (clipIndex < 1 || static_cast<std::uint64_t>(clipIndex) > clipCount)
        return std::nullopt;
    return static_cast<std::size_t>(clipIndex - 1);
}

std::optional<std::size_t> essencePosition(const std::optional<std::int64_t>& essenceIndex, std::size_t essenceCount)
{
    if (!essenceIndex || *essenceIndex < 0 || static_cast<std::uint64_t>(*essenceIndex) >= essenceCount)
        return std::nullopt;
    return static_cast<std::size_t>(*essenceIndex);
}

} // namespace turnvale
