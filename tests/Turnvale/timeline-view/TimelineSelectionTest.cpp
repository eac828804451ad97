/*
 * Checks which clips a click or a range selects on a small timeline, and what can be derived from
 * a selection: an inspected item, a time, and a state and tint per track. The tests on clips work
 * on one sample document, whose track and clip ids are quoted as pairs throughout. The resolver
 * functions receive the current selection, the anchor and the document as arguments and are judged
 * by what they return, so no test depends on another having run first. The last test covers video
 * details instead, which can also become the inspected item.
 */
#include "Turnvale/timeline-view/TimelineSelection.h"

#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace turnvale {
namespace {

using testing_views::clipAt;
using testing_views::documentWithTracks;
using testing_views::secs;
using namespace ClipSelectionResolver;

// Tracks 10, 11, 12, 13: 10 holds clips 1-3, 11 holds 4-5, 12 none, 13 holds 6.
TimelineDocument sampleDocument()
{
    // The times are chosen for their edge cases: clip 2 starts exactly where clip 1 ends, a gap
    // runs from 20 to 30 s on track 10, and clip 5 has no length and sits at 20 s, where clip 2
    // ends. Changing any of them shifts the expected sets below.
    TimelineDocument doc = documentWithTracks({
        {clipAt(1, secs(0), secs(10)), clipAt(2, secs(10), secs(10)), clipAt(3, secs(30), secs(5))},
        {clipAt(4, secs(5), secs(10)), clipAt(5, secs(20), secs(0))},
        {},
        {clipAt(6, secs(12), secs(4))},
    });
    return doc;
}

TimelineClipSelection sel(std::int64_t track, std::int64_t clip) { return {track, clip}; }

TEST(TimelineSelectionTest, InspectedItemsAndTimeRanges)
{
    // An inspected item needs exactly one selected clip, a marker or a video; two clips, no clips
    // or a time range give nothing to inspect.
    const TimelineDocument doc = sampleDocument();
    EXPECT_EQ(TimelineSelection::ofClips({sel(10, 1), sel(10, 2)}).inspectedItem(), std::nullopt);
    EXPECT_EQ(TimelineSelection::ofClips({sel(10, 1)}).inspectedItem(), InspectedItem{sel(10, 1)});
    EXPECT_EQ(TimelineSelection::ofClips({}).inspectedItem(), std::nullopt);
    EXPECT_EQ(TimelineSelection::ofMarker(7).inspectedItem(), InspectedItem{SelectedMarker{7}});
    EXPECT_EQ(TimelineSelection::ofTimeRange({secs(1), secs(2)}).inspectedItem(), std::nullopt);
    EXPECT_EQ(TimelineSelection::none().inspectedItem(), std::nullopt);

    // The value compared here is the end of the span: 1 to 2 s gives 2, and clips 1 and 6, which
    // together cover 0 to 16 s, give 16. A span whose end equals its start gives no value.
    EXPECT_EQ(TimelineSelection::ofTimeRange({secs(1), secs(2)}).timeRange(doc), secs(2));
    EXPECT_EQ(TimelineSelection::ofTimeRange({secs(2), secs(2)}).timeRange(doc), std::nullopt);
    EXPECT_EQ(TimelineSelection::ofClips({sel(10, 1), sel(13, 6)}).timeRange(doc), secs(16));
    EXPECT_EQ(TimelineSelection::ofClips({sel(11, 5)}).timeRange(doc), std::nullopt); // empty span
    EXPECT_EQ(TimelineSelection::ofMarker(1).timeRange(doc), std::nullopt);

    // Entries without a range or that no longer exist are ignored.
    TimelineDocument noRange = doc;
    // With its range removed, clip 1 still exists but adds nothing to the span. Clip 99 does not
    // exist at all, so clip 6 alone decides the result of 12 to 16 s.
    noRange.tracks[0].clips[0].timelineRange.reset();
    EXPECT_EQ(timeSpanOfClips({sel(10, 1), sel(10, 99), sel(13, 6)}, noRange), (TimelineTimeSelection{secs(12), secs(16)}));
    EXPECT_EQ(timeSpanOfClips({sel(10, 1)}, noRange), std::nullopt);
    EXPECT_EQ(timeSpanOfClips({}, doc), std::nullopt);
}

TEST(TimelineSelectionTest, TrackStates)
{
    const TimelineDocument doc = sampleDocument();
    // Track 10 has one of its three clips selected and track 11 both of its two. The entry for
    // track 12 names clip 77, which is not in the document, so it must not produce a state.
    const auto states = trackSelectionStates({sel(10, 1), sel(11, 4), sel(11, 5), sel(12, 77)}, doc);
    EXPECT_EQ(states.size(), 2u); // the empty track never appears
    EXPECT_EQ(states.at(10), TrackSelectionState::partial);
    EXPECT_EQ(states.at(11), TrackSelectionState::full);
    EXPECT_TRUE(trackSelectionStates({}, doc).empty());

    // A track without selected clips gets the default appearance, which has to compare equal to a
    // default-constructed one. The lane is tinted for a full track but not for a partial one.
    EXPECT_EQ(TrackSelectionAppearance::forState(TrackSelectionState::none), TrackSelectionAppearance{});
    const auto partial = TrackSelectionAppearance::forState(TrackSelectionState::partial);
    EXPECT_EQ(partial.backgroundTint, AccentTint{0.18});
    EXPECT_EQ(partial.laneTint, std::nullopt);
    const auto full = TrackSelectionAppearance::forState(TrackSelectionState::full);
    EXPECT_EQ(full.gutterTint, AccentTint{0.72});
    EXPECT_EQ(full.laneTint, AccentTint{0.25});
}

TEST(TimelineSelectionTest, RangeBetweenClips)
{
    // The span runs from the earlier start to the later end of the two clips, and clips that meet
    // it are taken from the tracks between them, both ends included. Here clip 3 (30 s) and clip 5
    // (20 s) lie beyond 16 s and stay out.
    TimelineDocument doc = sampleDocument();
    // From clip 1 (track 10, 0-10 s) to clip 6 (track 13, 12-16 s): span 0-16.
    EXPECT_EQ(rangeBetween(10, 1, 13, 6, doc),
        (ClipSelectionSet{sel(10, 1), sel(10, 2), sel(11, 4), sel(13, 6)}));
    // Zero-length clips count on the span's edges; touching clips do not.
    EXPECT_EQ(rangeBetween(11, 4, 11, 5, doc), (ClipSelectionSet{sel(11, 4), sel(11, 5)}));
    EXPECT_EQ(rangeBetween(10, 2, 10, 2, doc), (ClipSelectionSet{sel(10, 2)})); // clip 1 ends at its start
    // The end points may come in either track order. Clips 4 (5-15 s) and 2 (10-20 s) span 5-20 s:
    // clip 1 overlaps from 5 to 10 s, and clip 5 sits on the edge at 20 s.
    EXPECT_EQ(rangeBetween(11, 4, 10, 2, doc), (ClipSelectionSet{sel(10, 1), sel(10, 2), sel(11, 4), sel(11, 5)}));
    // If either end cannot be found, by clip or by track, the result is empty rather than a range
    // from the one that was found.
    EXPECT_TRUE(rangeBetween(10, 99, 10, 2, doc).empty());
    EXPECT_TRUE(rangeBetween(10, 2, 44, 2, doc).empty());
}

TEST(TimelineSelectionTest, HeaderClicks)
{
    const TimelineDocument doc = sampleDocument();
    const ClipSelectionSet track10{sel(10, 1), sel(10, 2), sel(10, 3)};
    // The anchor passed in is deliberately unrelated to the clicked tracks, so the comparisons
    // show that it is handed back untouched.
    const SelectionAnchor someAnchor{13, sel(13, 6)};

    // Unknown track or a track without clips: nothing changes.
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::replace, 99, {sel(10, 1)}, someAnchor, doc),
        (ClipSelectionOutcome{{sel(10, 1)}, someAnchor}));
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::toggle, 12, {sel(10, 1)}, someAnchor, doc),
        (ClipSelectionOutcome{{sel(10, 1)}, someAnchor}));
    // ... except subtract, which then selects everything.
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::subtract, 12, {}, someAnchor, doc).selection, allClips(doc));

    // Replace drops clip 6 although it is on another track, and the new anchor names the clicked
    // track without naming a clip.
    const auto replaced = resolveHeaderClick(ClipSelectionIntent::replace, 10, {sel(13, 6)}, std::nullopt, doc);
    EXPECT_EQ(replaced, (ClipSelectionOutcome{track10, SelectionAnchor{10, std::nullopt}}));

    // Toggle removes a fully selected track and keeps the rest; completes a partial one.
    ClipSelectionSet both = track10;
    both.insert(sel(13, 6));
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::toggle, 10, both, std::nullopt, doc).selection,
        (ClipSelectionSet{sel(13, 6)}));
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::toggle, 10, {sel(10, 1)}, std::nullopt, doc).selection, track10);

    // Extend from an anchored track to another takes every track between.
    const SelectionAnchor anchor{10, std::nullopt};
    // Tracks 10 to 13 are the whole document, and the empty track 12 in between adds nothing. The
    // anchor stays on track 10, so a further extend would start from the same place.
    const auto extended = resolveHeaderClick(ClipSelectionIntent::extend, 13, {sel(10, 1)}, anchor, doc);
    ClipSelectionSet everything = allClips(doc);
    EXPECT_EQ(extended, (ClipSelectionOutcome{everything, anchor}));
    // Without an anchor it replaces and anchors on the clicked track.
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::extend, 11, {}, std::nullopt, doc),
        (ClipSelectionOutcome{{sel(11, 4), sel(11, 5)}, SelectionAnchor{11, std::nullopt}}));
    // An anchor on a track that is not in the document counts as no anchor, so the clicked track
    // becomes the new one.
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::extend, 11, {}, SelectionAnchor{55, std::nullopt}, doc).anchor,
        (SelectionAnchor{11, std::nullopt}));

    // Subtract on a fully selected track clears everything and the anchor.
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::subtract, 10, both, anchor, doc), ClipSelectionOutcome{});
    // On a partly selected track, subtract selects every clip in the document and still drops the
    // anchor.
    EXPECT_EQ(resolveHeaderClick(ClipSelectionIntent::subtract, 10, {sel(10, 1)}, anchor, doc),
        (ClipSelectionOutcome{everything, std::nullopt}));
}

TEST(TimelineSelectionTest, ExpandToTracks)
{
    const TimelineDocument doc = sampleDocument();
    // One selected clip is enough to bring in the rest of its track. An entry whose track is
    // unknown is kept as it is, not removed.
    EXPECT_EQ(expandToTracks({sel(11, 4)}, doc), (ClipSelectionSet{sel(11, 4), sel(11, 5)}));
    EXPECT_EQ(expandToTracks({sel(77, 1)}, doc), (ClipSelectionSet{sel(77, 1)}));
    EXPECT_TRUE(expandToTracks({}, doc).empty());
}

TEST(TimelineSelectionTest, VideoInspectorInfo)
{
    // Without a probe, the size and frame rate are reported as zero, while the name, start and
    // duration come from the lane.
    VideoLoadedState state{"/media/reel 1/picture.mov", TimelineVideoLane{"picture.mov", -2.5, 90}, std::nullopt};
    const VideoInspectorInfo bare = state.inspectorInfo(std::nullopt);
    EXPECT_EQ(bare.name, "picture.mov");
    EXPECT_EQ(bare.path, "/media/reel 1/picture.mov");
    EXPECT_EQ(bare.width, 0);
    EXPECT_EQ(bare.height, 0);
    EXPECT_EQ(bare.fps, 0);
    EXPECT_EQ(bare.durationSeconds, 90);
    EXPECT_EQ(bare.spottedStartSeconds, -2.5);
    EXPECT_EQ(bare.sourceStartTimecodeSeconds, std::nullopt);

    // The probe's duration of 88.5 replaces the lane's 90. Sizes are rounded to the nearest whole
    // pixel: 1919.5 becomes 1920 and 1079.4 becomes 1079.
    state.probe = VideoProbe{36000.0, 23.976, 88.5, {1919.5, 1079.4}};
    const VideoInspectorInfo probed = state.inspectorInfo(123456789);
    EXPECT_EQ(probed.width, 1920);
    EXPECT_EQ(probed.height, 1079);
    EXPECT_EQ(probed.fps, 23.976);
    EXPECT_EQ(probed.durationSeconds, 88.5);
    EXPECT_EQ(probed.sourceStartTimecodeSeconds, 36000.0);
    EXPECT_EQ(probed.fileSizeBytes, 123456789);

    // Neither NaN nor 1e300 fits an integer, and converting them directly would be undefined
    // behaviour in C++, so each dimension must come out as 0.
    state.probe->naturalSize = {std::nan(""), 1e300};
    const VideoInspectorInfo odd = state.inspectorInfo(std::nullopt);
    EXPECT_EQ(odd.width, 0);
    EXPECT_EQ(odd.height, 0);
    EXPECT_EQ(TimelineSelection::ofVideo(probed).inspectedItem(), InspectedItem{probed});
}

} // namespace
} // namespace turnvale
