#pragma once

#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

// Whether the engine may mix a track.
enum class TrackAudibility : std::uint8_t { audible, muted, notSoloed };

// One track's mute and solo flags. Plain value: built and read on the main
// thread; the engine receives its own copy of the list.
struct TrackMonitorState {
    enum class Flag : std::uint8_t { mute, solo };

    std::int64_t id = 0;
    std::int64_t trackIndex = 0;
    std::uint32_t trackNumber = 0;
    std::optional<std::string> trackName;
    bool isInitiallyMuted = false;
    bool isInitiallySoloed = false;
    bool isMuted = false;
    bool isSoloed = false;

    // The track name when not empty, else "Track " and the track number.
    [[nodiscard]] std::string displayName() const;

    // One state per track in document order, current flags as stored.
    [[nodiscard]] static std::vector<TrackMonitorState> makeStates(const TimelineDocument& document);

    // What a toggle of `flag` over `trackIDs` should set: none when no state
    // matches; false when every matching state already has it; else true.
    [[nodiscard]] static std::optional<bool> resolveToggleTarget(
        Flag flag, const std::set<std::int64_t>& trackIDs, const std::vector<TrackMonitorState>& states);

    // `states` with `flag` set to `value` on every state whose id is in `trackIDs`.
    [[nodiscard]] static std::vector<TrackMonitorState> applyToggle(
        Flag flag, bool value, const std::set<std::int64_t>& trackIDs, std::vector<TrackMonitorState> states);

    bool operator==(const TrackMonitorState&) const = default;
};

// Mute wins over the track's own solo; any solo silences the unsoloed tracks.
// None when no state has `trackID`.
[[nodiscard]] std::optional<TrackAudibility> resolveAudibility(std::int64_t trackID, const std::vector<TrackMonitorState>& states);

// The main window's status word: "audible", "muted", "not soloed", or
// "missing track" for no result.
[[nodiscard]] std::string_view audibilityStatusText(const std::optional<TrackAudibility>& audibility);

// Stateless holder of resolveAudibility, as the main window keeps one.
struct TrackAudibilityResolver {
    [[nodiscard]] std::optional<TrackAudibility> resolveAudibility(std::int64_t trackID, const std::vector<TrackMonitorState>& states) const
    {
        return turnvale::resolveAudibility(trackID, states);
    }
};

} // namespace turnvale

template <>
struct std::hash<turnvale::TrackMonitorState> {
    std::size_t operator()(const turnvale::TrackMonitorState& state) const noexcept
    {
        std::size_t seed = 0;
        const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(std::hash<std::int64_t>{}(state.id));
        mix(std::hash<std::int64_t>{}(state.trackIndex));
        mix(std::hash<std::uint32_t>{}(state.trackNumber));
        mix(std::hash<std::optional<std::string>>{}(state.trackName));
        mix(static_cast<std::size_t>(state.isInitiallyMuted) | static_cast<std::size_t>(state.isInitiallySoloed) << 1
            | static_cast<std::size_t>(state.isMuted) << 2 | static_cast<std::size_t>(state.isSoloed) << 3);
        return seed;
    }
};
