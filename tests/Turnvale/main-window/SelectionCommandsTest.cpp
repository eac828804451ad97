#include "Turnvale/main-window/SelectionCommands.h"

#include "tests/Turnvale/main-window/HandlerTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using testing_handlers::FakeDeckHost;
using testing_handlers::clipAt;
using testing_handlers::documentWithTracks;
using testing_handlers::secs;

// Tracks 10 (clips 1 at 0-10 s, 2 at 10-20 s), 11 (clip 3 at 5-15 s), 12 (no clips).
TimelineDocument threeTracks()
{
    return documentWithTracks({{clipAt(1, secs(0), secs(10)), clipAt(2, secs(10), secs(10))},
        {clipAt(3, secs(5), secs(10))}, {}});
}

TimelineTimeSelection range(std::int64_t a, std::int64_t b) { return {secs(a), secs(b)}; }

TEST(SelectionCommandsTest, MarksFollowTheirTable)
{
    struct Row {
        const char* name;
        TimelineSelection before;
        bool markIn;
        std::int64_t playhead;
        TimelineTimeSelection after;
    };
    const std::vector<Row> rows{
        {"in without selection", TimelineSelection::none(), true, 5, range(5, 5)},
        {"out without selection", TimelineSelection::none(), false, 10, range(10, 10)},
        {"out after in", TimelineSelection::ofTimeRange(range(5, 5)), false, 10, range(5, 10)},
        {"in after out: empty range restarts", TimelineSelection::ofTimeRange(range(10, 10)), true, 5, range(5, 5)},
        {"in past the end swaps", TimelineSelection::ofTimeRange(range(5, 10)), true, 12, range(10, 12)},
        {"out before the start swaps", TimelineSelection::ofTimeRange(range(5, 10)), false, 3, range(3, 5)},
        {"in over a clip selection", TimelineSelection::ofClips({{10, 1}}), true, 7, range(7, 7)},
    };
    for (const Row& row : rows) {
        FakeDeckHost host;
        host.document = threeTracks();
        host.state.selection = row.before;
        host.playhead = secs(row.playhead);
        SelectionCommands commands(host);
        row.markIn ? commands.markIn() : commands.markOut();
        EXPECT_EQ(host.state.selection, TimelineSelection::ofTimeRange(row.after)) << row.name;
        EXPECT_EQ(host.playhead, row.after.start) << row.name; // the playhead jumps to the new start
    }

    FakeDeckHost noDocument;
    SelectionCommands(noDocument).markIn();
    EXPECT_EQ(noDocument.state.selection, TimelineSelection::none());
}

TEST(SelectionCommandsTest, ClipClicksByIntent)
{
    const TimelineClipSelection c1{10, 1}, c2{10, 2}, c3{11, 3};
    struct Row {
        const char* name;
        SelectionState before;
        std::optional<TimelineClipSelection> clicked;
        ClipSelectionIntent intent;
        SelectionState after;
        bool seeks;
    };
    const SelectionAnchor anchor1{10, c1};
    const std::vector<Row> rows{
        {"replace", {}, c2, ClipSelectionIntent::replace, {TimelineSelection::ofClips({c2}), SelectionAnchor{10, c2}}, true},
        {"toggle adds", {TimelineSelection::ofClips({c1}), anchor1}, c3, ClipSelectionIntent::toggle,
            {TimelineSelection::ofClips({c1, c3}), SelectionAnchor{11, c3}}, true},
        {"toggle off the only clip", {TimelineSelection::ofClips({c1}), anchor1}, c1, ClipSelectionIntent::toggle,
            {TimelineSelection::none(), anchor1}, false},
        {"extend without anchor acts as replace", {}, c3, ClipSelectionIntent::extend,
            {TimelineSelection::ofClips({c3}), SelectionAnchor{11, c3}}, true},
        {"extend across tracks keeps the anchor", {TimelineSelection::ofClips({c1}), anchor1}, c3,
            ClipSelectionIntent::extend, {TimelineSelection::ofClips({c1, c2, c3}), anchor1}, true},
        {"subtract keeps the anchor", {TimelineSelection::ofClips({c1, c2}), anchor1}, c2, ClipSelectionIntent::subtract,
            {TimelineSelection::ofClips({c1}), anchor1}, true},
        {"replace on empty space keeps a time range", {TimelineSelection::ofTimeRange(range(1, 2)), anchor1},
            std::nullopt, ClipSelectionIntent::replace, {TimelineSelection::ofTimeRange(range(1, 2)), std::nullopt},
            false},
        {"replace on empty space clears a marker", {TimelineSelection::ofMarker(4), std::nullopt}, std::nullopt,
            ClipSelectionIntent::replace, {TimelineSelection::none(), std::nullopt}, false},
        {"toggle on empty space does nothing", {TimelineSelection::ofClips({c1}), anchor1}, std::nullopt,
            ClipSelectionIntent::toggle, {TimelineSelection::ofClips({c1}), anchor1}, false},
    };
    for (const Row& row : rows) {
        FakeDeckHost host;
        host.document = threeTracks();
        host.state = row.before;
        host.playhead = secs(42);
        SelectionCommands(host).selectClip(row.clicked, row.intent);
        EXPECT_EQ(host.state, row.after) << row.name;
        EXPECT_EQ(!host.seeksToSelectionStart.empty(), row.seeks) << row.name;
        if (!row.seeks) {
            EXPECT_EQ(host.playhead, secs(42)) << row.name;
        }
    }
}

TEST(SelectionCommandsTest, HeadersSelectAllAndCanvasCommandANeverMoveThePlayhead)
{
    FakeDeckHost host;
    host.document = threeTracks();
    host.playhead = secs(3);
    SelectionCommands commands(host);

    commands.selectTrackHeader(12, ClipSelectionIntent::replace); // a track without clips
    EXPECT_EQ(host.state.selection, TimelineSelection::none());

    commands.selectAllFromCanvas(); // nothing selected: nothing happens
    EXPECT_EQ(host.state.selection, TimelineSelection::none());

    commands.selectTrackHeader(11, ClipSelectionIntent::replace);
    EXPECT_EQ(host.state, (SelectionState{TimelineSelection::ofClips({{11, 3}}), SelectionAnchor{11, std::nullopt}}));

    commands.selectClip(TimelineClipSelection{10, 1}, ClipSelectionIntent::replace);
    host.playhead = secs(3);
    host.seeksToSelectionStart.clear();
    commands.selectAllFromCanvas();
    EXPECT_EQ(host.state.selection, TimelineSelection::ofClips({{10, 1}, {10, 2}}));
    EXPECT_EQ(host.state.anchor, (SelectionAnchor{10, TimelineClipSelection{10, 1}})); // untouched

    commands.selectAllTracks();
    EXPECT_EQ(host.state.selection, TimelineSelection::ofClips({{10, 1}, {10, 2}, {11, 3}}));
    EXPECT_EQ(host.state.anchor, std::nullopt);
    EXPECT_TRUE(host.seeksToSelectionStart.empty());
    EXPECT_EQ(host.playhead, secs(3));

    FakeDeckHost empty;
    empty.document = documentWithTracks({{}, {}});
    empty.state.anchor = SelectionAnchor{10, std::nullopt};
    SelectionCommands(empty).selectAllTracks(); // no clips: everything stays
    EXPECT_EQ(empty.state.anchor, (SelectionAnchor{10, std::nullopt}));
}

TEST(SelectionCommandsTest, TimeRangeMarkerBreakpointAndRulerHandlers)
{
    FakeDeckHost host;
    host.document = threeTracks();
    SelectionCommands commands(host);

    commands.setTimeSelection(range(4, 6));
    EXPECT_EQ(host.state.selection, TimelineSelection::ofTimeRange(range(4, 6)));
    EXPECT_EQ(host.playhead, secs(4));

    commands.selectMarker(std::nullopt); // not a marker selection: stays
    EXPECT_EQ(host.state.selection, TimelineSelection::ofTimeRange(range(4, 6)));
    commands.setTimeSelection(std::nullopt);
    EXPECT_EQ(host.state.selection, TimelineSelection::none());

    TimelineMarker marker;
    marker.id = 9;
    commands.selectMarker(marker);
    EXPECT_EQ(host.state.selection, TimelineSelection::ofMarker(9));
    commands.setTimeSelection(std::nullopt); // not a time range: stays
    EXPECT_EQ(host.state.selection, TimelineSelection::ofMarker(9));
    commands.selectMarker(std::nullopt);
    EXPECT_EQ(host.state.selection, TimelineSelection::none());

    const TimelineBreakpointSelection breakpoint{11, secs(7), 0.5};
    commands.selectBreakpoint(breakpoint);
    EXPECT_EQ(host.state.selection, TimelineSelection::ofBreakpoint(breakpoint));

    commands.previewTimeSelection(range(1, 3));
    EXPECT_EQ(host.preview, range(1, 3));
    EXPECT_EQ(host.state.selection, TimelineSelection::ofBreakpoint(breakpoint)); // a preview selects nothing

    host.state.anchor = SelectionAnchor{10, std::nullopt};
    commands.resetSelectionFromRuler();
    EXPECT_EQ(host.state, SelectionState{});
}

TEST(SelectionCommandsTest, MonitorTogglesOfSelectedTracksSayWhatTheyDid)
{
    FakeDeckHost host;
    host.document = threeTracks();
    host.monitors = TrackMonitorState::makeStates(*host.document);
    host.monitors[1].isMuted = true; // track 11 already muted
    host.state.selection = TimelineSelection::ofClips({{10, 1}, {11, 3}});
    SelectionCommands commands(host);

    commands.toggleMonitorOfSelectedTracks(0);
    EXPECT_TRUE(host.monitors[0].isMuted);
    EXPECT_TRUE(host.monitors[1].isMuted);
    commands.toggleMonitorOfSelectedTracks(0);
    EXPECT_FALSE(host.monitors[0].isMuted);
    EXPECT_FALSE(host.monitors[1].isMuted);
    host.state.selection = TimelineSelection::ofClips({{11, 3}});
    commands.toggleMonitorOfSelectedTracks(1);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"2 tracks muted.", "2 tracks unmuted.", "1 track soloed."}));

    host.state.selection = TimelineSelection::ofMarker(1);
    commands.toggleMonitorOfSelectedTracks(1); // a marker selection has no tracks
    EXPECT_EQ(host.statuses.size(), 3u);
    EXPECT_TRUE(host.monitors[1].isSoloed);

    // Per-track buttons reach the coordinator only for tracks it knows.
    commands.toggleTrackMute(10);
    commands.toggleTrackSolo(99);
    EXPECT_EQ(host.muteToggles, std::vector<std::int64_t>{10});
    EXPECT_TRUE(host.soloToggles.empty());
}

} // namespace
} // namespace turnvale
