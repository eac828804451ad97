/*
 * Derives a list of mute and solo states from a timeline document and answers questions about a
 * list the caller passes in, keeping none itself. A toggle takes two steps: resolveToggleTarget
 * picks one value for the whole selection, and applyToggle writes that value into the list it
 * returns. resolveAudibility reads the flags of the whole list, because one track's solo changes
 * the result for the others, and audibilityStatusText turns that result into words.
 */
#include "Turnvale/timeline-model/TrackMonitorState.h"

#include <fmt/format.h>

#include <algorithm>

namespace turnvale {

namespace {

bool& flagOf(TrackMonitorState& state, TrackMonitorState::Flag flag)
{
    return flag == TrackMonitorState::Flag::mute ? state.isMuted : state.isSoloed;
}

bool flagOf(const TrackMonitorState& state, TrackMonitorState::Flag flag)
{
    return flag == TrackMonitorState::Flag::mute ? state.isMuted : state.isSoloed;
}

} // namespace

std::string TrackMonitorState::displayName() const
{
    if (trackName && !trackName->empty())
        return *trackName;
    return fmt::format("Track {}", trackNumber);
}

std::vector<TrackMonitorState> TrackMonitorState::makeStates(const TimelineDocument& document)
{
    std::vector<TrackMonitorState> states;
    states.reserve(document.tracks.size());
    for (const auto& track : document.tracks) {
        // The current flags start equal to the initial ones. applyToggle changes only the current
        // pair, so the initial pair still holds the document's values afterwards.
        states.push_back(TrackMonitorState{
            .id = track.id,
            .trackIndex = track.index,
            .trackNumber = track.trackNumber,
            .trackName = track.name,
            .isInitiallyMuted = track.isInitiallyMuted,
            .isInitiallySoloed = track.isInitiallySoloed,
            .isMuted = track.isInitiallyMuted,
            .isSoloed = track.isInitiallySoloed,
        });
    }
    return states;
}

std::optional<bool> TrackMonitorState::resolveToggleTarget(
    Flag flag, const std::set<std::int64_t>& trackIDs, const std::vector<TrackMonitorState>& states)
{
    bool anyMatched = false;
    bool allSet = true;
    for (const auto& state : states) {
        if (trackIDs.count(state.id) == 0)
            continue;
        anyMatched = true;
        allSet = allSet && flagOf(state, flag);
    }
    // Without this check a selection that matches nothing would leave allSet true and yield false,
    // as if there were a flag to clear.
    if (!anyMatched)
        return std::nullopt;
    // With one muted and one unmuted track selected the target is true; once both are muted it is
    // false.
    return !allSet;
}

std::vector<TrackMonitorState> TrackMonitorState::applyToggle(
    Flag flag, bool value, const std::set<std::int64_t>& trackIDs, std::vector<TrackMonitorState> states)
{
    for (auto& state : states) {
        if (trackIDs.count(state.id) != 0)
            flagOf(state, flag) = value;
    }
    return states;
}

std::optional<TrackAudibility> resolveAudibility(std::int64_t trackID, const std::vector<TrackMonitorState>& states)
{
    const auto found = std::find_if(states.begin(), states.end(),
        [trackID](const TrackMonitorState& state) { return state.id == trackID; });
    if (found == states.end())
        return std::nullopt;
    if (found->isMuted)
        return TrackAudibility::muted;
    // A muted track's solo still counts here: with A muted and soloed and B neither, A is muted
    // and B is notSoloed.
    const bool anySoloed = std::any_of(states.begin(), states.end(),
        [](const TrackMonitorState& state) { return state.isSoloed; });
    if (anySoloed)
        return found->isSoloed ? TrackAudibility::audible : TrackAudibility::notSoloed;
    return TrackAudibility::audible;
}

std::string_view audibilityStatusText(const std::optional<TrackAudibility>& audibility)
{
    if (!audibility)
        return "missing track";
    switch (*audibility) {
    case TrackAudibility::audible:
        return "audible";
    case TrackAudibility::muted:
        return "muted";
    case TrackAudibility::notSoloed:
        return "not soloed";
    }
    return "missing track";
}

} // namespace turnvale
