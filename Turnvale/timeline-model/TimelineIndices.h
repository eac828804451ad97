#pragma once

#include "Turnvale/timeline-model/TimelineTrack.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace turnvale {

// Three different "index" meanings live in the model; each has exactly one
// conversion to a container position, and all code goes through these.

// A track's `index` field (the lookup index's key, fixed at mapping time) to
// its position in `tracks`, which changes when the user reorders tracks.
[[nodiscard]] std::optional<std::size_t> trackPosition(const std::vector<TimelineTrack>& tracks, std::int64_t trackIndex);

// A clip's 1-based `index` to its position in its track's `clips`.
[[nodiscard]] std::optional<std::size_t> clipPosition(std::int64_t clipIndex, std::size_t clipCount);

// An essence index (a source reference's `essenceIndex`) to a checked position
// in the document's `essences`.
[[nodiscard]] std::optional<std::size_t> essencePosition(const std::optional<std::int64_t>& essenceIndex, std::size_t essenceCount);

} // namespace turnvale
