#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace turnvale {

enum class TrackPan : std::uint8_t { left, center, right };

// Guesses a track's pan from a trailing "L" or "R" in its name ("Dialog L",
// "Music_R", or a bare "r"). Value; any thread.
struct TrackPanHeuristic {
    // Characters that may stand before the final letter.
    std::set<char32_t> acceptedSeparators{U'_', U'-', U'.', U' '};

    [[nodiscard]] TrackPan pan(const std::optional<std::string>& trackName) const;
};

} // namespace turnvale
