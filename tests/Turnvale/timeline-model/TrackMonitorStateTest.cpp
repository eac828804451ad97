/*
 * Exercises mute and solo per track: building states from a document, deciding what is heard, and
 * toggling a flag over a selection. Toggling returns a new vector and leaves its input alone, so
 * one step's output can feed the next while the first vector is used again at the end. States are
 * compared whole, so a change to an unrelated field fails as well.
 */
#include "Turnvale/timeline-model/SyncLog.h"
#include "Turnvale/timeline-model/TrackMonitorState.h"
#include "Turnvale/timeline-model/TransportClock.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {
namespace {

TrackMonitorState state(std::int64_t id, bool muted, bool soloed)
{
    TrackMonitorState value;
    value.id = id;
    value.isMuted = muted;
    value.isSoloed = soloed;
    return value;
}

// An empty name counts as no name, so the label falls back to the track number in both cases.
TEST(TrackMonitorStateTest, DisplayName)
{
    TrackMonitorState value;
    value.trackNumber = 3;
    EXPECT_EQ(value.displayName(), "Track 3");
    value.trackName = "";
    EXPECT_EQ(value.displayName(), "Track 3");
    value.trackName = "DX 1";
    EXPECT_EQ(value.displayName(), "DX 1");
}

// States keep the document's track order: a comes first although b has the lower id and index.
// Each initial flag appears twice in the expected value, and b, which was given no name, ends up
// with an empty optional.
TEST(TrackMonitorStateTest, MakeStatesCopiesTheInitialFlags)
{
    TimelineDocument document;
    TimelineTrack a;
    a.id = 4;
    a.index = 1;
    a.trackNumber = 7;
    a.name = "FX";
    a.isInitiallyMuted = true;
    TimelineTrack b;
    b.id = 2;
    b.index = 0;
    b.isInitiallySoloed = true;
    document.tracks = {a, b};
    const auto states = TrackMonitorState::makeStates(document);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], (TrackMonitorState{4, 1, 7, "FX", true, false, true, false}));
    EXPECT_EQ(states[1], (TrackMonitorState{2, 0, 0, std::nullopt, false, true, false, true}));
}

// Mute is decided before solo, so a track with both flags reports muted. An id that is not in the
// vector gives an empty result, which still has a status text of its own.
TEST(TrackMonitorStateTest, Audibility)
{
    struct Row {
        const char* name;
        std::vector<TrackMonitorState> states;
        std::int64_t asked;
        std::optional<TrackAudibility> expected;
        const char* status;
    };
    const std::vector<Row> rows = {
        {"nothing set", {state(1, false, false), state(2, false, false)}, 1, TrackAudibility::audible, "audible"},
        {"muted and soloed is muted", {state(1, true, true), state(2, false, false)}, 1, TrackAudibility::muted, "muted"},
        {"the soloed track plays", {state(1, false, true), state(2, false, false)}, 1, TrackAudibility::audible, "audible"},
        {"the other track is silenced", {state(1, false, true), state(2, false, false)}, 2, TrackAudibility::notSoloed, "not soloed"},
        // a solo on a muted track still silences the others
        {"solo on a muted track", {state(1, true, true), state(2, false, false)}, 2, TrackAudibility::notSoloed, "not soloed"},
        {"missing track", {state(1, false, false)}, 9, std::nullopt, "missing track"},
        {"first state with the id wins", {state(1, false, false), state(1, true, false)}, 1, TrackAudibility::audible, "audible"},
    };
    const TrackAudibilityResolver resolver;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resolveAudibility(row.asked, row.states), row.expected);
        EXPECT_EQ(resolver.resolveAudibility(row.asked, row.states), row.expected);
        EXPECT_EQ(audibilityStatusText(resolveAudibility(row.asked, row.states)), row.status);
    }
}

// Ids without a state are ignored. With only 7 and 8 there is no target, and applying a toggle
// changes nothing. Id 42 must not count as an unsoloed track, or the selection could never be
// found wholly on and switched off.
TEST(TrackMonitorStateTest, ToggleOverASelection)
{
    using Flag = TrackMonitorState::Flag;
    const std::vector<TrackMonitorState> states = {state(1, false, true), state(2, false, false), state(3, true, false)};

    EXPECT_EQ(TrackMonitorState::resolveToggleTarget(Flag::solo, {7, 8}, states), std::nullopt);
    EXPECT_EQ(TrackMonitorState::applyToggle(Flag::solo, true, {7, 8}, states), states);

    // a mixed selection is switched on, then a wholly-on selection off
    const std::set<std::int64_t> selection = {1, 2, 42};
    const auto target = TrackMonitorState::resolveToggleTarget(Flag::solo, selection, states);
    ASSERT_EQ(target, true);
    const auto soloed = TrackMonitorState::applyToggle(Flag::solo, *target, selection, states);
    EXPECT_EQ(soloed, (std::vector<TrackMonitorState>{state(1, false, true), state(2, false, true), state(3, true, false)}));
    const auto again = TrackMonitorState::resolveToggleTarget(Flag::solo, selection, soloed);
    ASSERT_EQ(again, false);
    EXPECT_EQ(TrackMonitorState::applyToggle(Flag::solo, *again, selection, soloed),
        (std::vector<TrackMonitorState>{state(1, false, false), state(2, false, false), state(3, true, false)}));

    // mute is a separate flag
    EXPECT_EQ(TrackMonitorState::resolveToggleTarget(Flag::mute, {3}, states), false);
    // Track 1 was soloed from the start, and muting it leaves that flag set.
    EXPECT_EQ(TrackMonitorState::applyToggle(Flag::mute, true, {1}, states)[0], state(1, true, true));
}

} // namespace
} // namespace turnvale
