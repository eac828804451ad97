/*
 * Drives the playhead overlay through playback animation, ruler dragging and painting, with time
 * in the test's hands. A Harness supplies a manual ticker and a settable clock, and a test moves
 * the animation on by running posted callbacks or by calling animationTick() with a time of its
 * choosing. In the drag tests pressAt() picks the target, dragTo() settles the mode and
 * releaseAt() commits, while callbacks record what the view reports. The paint tests draw into an
 * image and compare pixels.
 */
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"
#include "tests/Turnvale/timeline-view/OverlayTestSupport.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace turnvale {
namespace {

using namespace testing_views;
using Kind = TimelinePlayheadOverlayView::DragMode::Kind;

// The ticker state is shared between the test and the ticker owned by the view, so a test can
// inspect or run what the view has queued. The view is declared last and so destroyed first, while
// the state and clock it uses still exist.
struct Harness {
    std::shared_ptr<ManualTicker::State> ticks = std::make_shared<ManualTicker::State>();
    double now = 1000;
    std::shared_ptr<TimelineDocument> document;
    std::unique_ptr<TimelinePlayheadOverlayView> view;

    // The default clips run from 2 to 5 s and from 6 to 8 s.
    explicit Harness(TimelineDocument doc = documentWithTracks({{clipAt(1, secs(2), secs(3)), clipAt(2, secs(6), secs(2))}}))
    {
        overlayApplication();
        document = std::make_shared<TimelineDocument>(std::move(doc));
        // The clock lambda captures this, so a Harness must stay where it was built: a moved or
        // copied one would hold a view still reading the old object's clock.
        view = std::make_unique<TimelinePlayheadOverlayView>(
            nullptr, std::make_unique<ManualTicker>(ticks), [this] { return now; });
        view->resize(336, 200);
        view->setDocument(document);
        // Replaces the fitted range with 0 to 10 s, which gives the scale that xOf() assumes.
        TimelineViewport viewport = TimelineViewport::fitted(document.get());
        viewport.visibleStart = secs(0);
        viewport.visibleDuration = secs(10);
        view->setViewport(viewport);
    }
    // Stands in for the event loop: callbacks the view has posted wait until a test calls this.
    void runPosted() { ticks->runPosted(); }
    // 10 points per second from x 224.
    static double xOf(double seconds) { return 224 + 10 * seconds; }
};

TEST(PlayheadOverlayAnimationTest, ScheduleHoldsUntilTheAudioStartThenFollowsElapsedTime)
{
    Harness h;
    PlaybackStartTiming timing;
    timing.timelineStartPosition = secs(3);
    // The harness clock reads 1000, so the audio is due to start half a second later.
    timing.scheduledAudioStartTimeSeconds = 1000.5;
    h.view->setPlaybackStartTiming(timing);
    h.view->setPlaybackAnimating(true);
    EXPECT_TRUE(h.ticks->tick);
    ASSERT_EQ(h.ticks->posted.size(), 1u);
    // The posted callback runs while the clock is still before the audio start, so the position
    // holds at 3 s.
    h.runPosted();
    EXPECT_EQ(h.view->animatedPosition(), secs(3));
    // 1001.25 is 0.75 s after the audio start, giving 3 + 0.75 = 3.75 s, or 15/4.
    h.view->animationTick(1001.25);
    EXPECT_EQ(h.view->animatedPosition(), secs(15, 4));

    h.view->setPlaybackAnimating(true); // unchanged: nothing queued
    EXPECT_TRUE(h.ticks->posted.empty());
    // Stopping drops both the ticker's callback and the animated position.
    h.view->setPlaybackAnimating(false);
    EXPECT_FALSE(h.ticks->tick);
    EXPECT_FALSE(h.view->animatedPosition());
}

TEST(PlayheadOverlayAnimationTest, EpochChangeShowsTheClockReadingExactly)
{
    Harness h;
    double reading = 2;
    std::uint64_t epoch = 1;
    // Both providers read the locals by reference, so changing reading or epoch takes effect at
    // the next tick.
    h.view->playheadProvider = [&] { return rationalFromSeconds(reading); };
    h.view->transportEpochProvider = [&] { return epoch; };
    h.view->setPlaybackAnimating(true);
    h.view->animationTick(1000);
    h.view->animationTick(1000.1);
    reading = 2.12; // past the prediction, within tolerance: smoothed, not exact
    h.view->animationTick(1000.2);
    EXPECT_NE(h.view->animatedPosition(), rationalFromSeconds(2.12));
    // The reading moves on by only 0.03 s, less than the 0.12 s just smoothed. It is shown exactly
    // because the epoch changed with it.
    reading = 2.15;
    epoch = 2;
    h.view->animationTick(1000.3);
    EXPECT_EQ(h.view->animatedPosition(), rationalFromSeconds(2.15));
}

TEST(PlayheadOverlayAnimationTest, FollowingRecentresOnlyWhenTheViewportChanges)
{
    Harness h;
    std::vector<TimelineViewport> sunk;
    h.view->liveScrollSink = [&](const TimelineViewport& viewport, const RationalTime&) { sunk.push_back(viewport); };
    double reading = 1;
    h.view->playheadProvider = [&] { return rationalFromSeconds(reading); };
    h.view->setPlaybackAnimating(true);
    h.view->setFollowsPlayheadWhilePlaying(true);
    // Centring 1 s in a 10 s window would start it at -4 s. That is held at 0, where the view
    // already starts, so the sink hears nothing.
    h.view->animationTick(1000);
    EXPECT_TRUE(sunk.empty()); // near the start the normalised view stays at 0
    reading = 8;
    h.view->animationTick(1000.01);
    ASSERT_EQ(sunk.size(), 1u);
    // 8 s less half the window, 5 s, gives a start of 3 s. The view adopts the new viewport itself
    // as well as passing it to the sink.
    EXPECT_EQ(sunk[0].visibleStart, secs(3));
    EXPECT_EQ(h.view->viewport()->visibleStart, secs(3));
}

TEST(PlayheadOverlayAnimationTest, CancelFreezesThePlayheadAtTheTransport)
{
    Harness h;
    h.view->playheadProvider = [] { return secs(4); };
    h.view->setPlaybackAnimating(true);
    // No tick runs in this test, so the 4 s found afterwards comes from the provider and not from
    // an animation step.
    h.view->cancelPlaybackAnimation("stop-audio-playback");
    EXPECT_EQ(h.view->playhead(), secs(4));
    EXPECT_FALSE(h.view->isPlaybackAnimating());
    EXPECT_FALSE(h.view->playbackStartTiming());
}

TEST(PlayheadOverlayDragTest, AClickSeeksUnplacedAndResetsTheSelection)
{
    TimelineDocument doc = documentWithTracks({{clipAt(1, secs(2), secs(3))}});
    // At 25 frames per second 3.333 s falls between the frames at 3.32 and 3.36, so a seek that
    // was placed on a frame would show.
    doc.timecode = TimelineTimecode{0, 25, false, TimelineRational{25, 1}};
    Harness h(doc);
    std::vector<std::string> calls;
    h.view->onSeek = [&](const RationalTime& t) { calls.push_back("seek " + t.secondsText(3)); };
    h.view->onRulerClickResetSelection = [&] { calls.push_back("reset"); };
    h.view->pressAt({Harness::xOf(3.333), 10});
    // A move of 3.9 points still counts as a click. The seek uses the press, since the release
    // point would read 3.723 s.
    h.view->dragTo({Harness::xOf(3.333) + 3.9, 10}, false);
    h.view->releaseAt({Harness::xOf(3.333) + 3.9, 10}, false);
    EXPECT_EQ(calls, (std::vector<std::string>{"seek 3.333", "reset"}));
    EXPECT_EQ(h.view->dragMode().kind, Kind::idle);
}

TEST(PlayheadOverlayDragTest, RangeEndsLandOnFramesTowardTheAnchor)
{
    TimelineDocument doc = documentWithTracks({{clipAt(1, secs(2), secs(3))}});
    doc.timecode = TimelineTimecode{0, 25, false, TimelineRational{25, 1}};
    Harness h(doc);
    std::vector<std::optional<TimelineTimeSelection>> changes;
    std::vector<std::optional<TimelineTimeSelection>> previews;
    h.view->onTimeSelectionChange = [&](const auto& s) { changes.push_back(s); };
    h.view->onTimeSelectionPreview = [&](const auto& s) { previews.push_back(s); };
    h.view->pressAt({Harness::xOf(1.01), 10}); // anchor 1.01 -> nearest frame 1.00
    // Frames are 0.04 s apart, so 4.079 lies between 4.04 and 4.08. The nearest is 4.08, but an
    // end is placed toward the anchor so that the range never reaches past the pointer.
    h.view->dragTo({Harness::xOf(4.079), 10}, false); // toward the anchor: down to 4.04
    EXPECT_EQ(h.view->dragMode().kind, Kind::rangeSelect);
    ASSERT_TRUE(h.view->pendingTimeSelection());
    EXPECT_EQ(h.view->pendingTimeSelection()->start, secs(1));
    EXPECT_EQ(h.view->pendingTimeSelection()->end, secs(101, 25));
    h.view->releaseAt({Harness::xOf(4.079), 10}, false);
    ASSERT_EQ(changes.size(), 1u); // no selection existed: no clearing call
    EXPECT_EQ(changes[0], (TimelineTimeSelection{secs(1), secs(101, 25)}));
    // Releasing ends the preview with nullopt once the range is committed.
    EXPECT_EQ(previews.back(), std::nullopt);

    // With Control held nothing is placed.
    h.view->pressAt({Harness::xOf(1.01), 10});
    h.view->releaseAt({Harness::xOf(4.079), 10}, true);
    h.view->pressAt({Harness::xOf(1.01), 10});
    // pressAt() is not told about Control, so whether the anchor is placed is decided here: the
    // same press at 1.01 gave 1.00 above and stays 1.01 now.
    h.view->dragTo({Harness::xOf(4.079), 10}, true);
    EXPECT_NEAR(h.view->pendingTimeSelection()->start.seconds(), 1.01, 1e-6);
    EXPECT_NEAR(h.view->pendingTimeSelection()->end.seconds(), 4.079, 1e-6);
}

TEST(PlayheadOverlayDragTest, FramePlacingIsExactOnBoundariesAtNtscRates)
{
    for (const std::int64_t fps : {30, 60}) {
        TimelineDocument doc = documentWithTracks({{clipAt(1, secs(2), secs(3))}});
        // The rate is the nominal one times 1000/1001, for instance 30000/1001, so a frame lasts
        // 1001/30000 s and its boundaries are not round decimals.
        doc.timecode = TimelineTimecode{0, static_cast<std::uint16_t>(fps), true, TimelineRational{fps * 1000, 1001}};
        Harness h(doc);
        // Frame 1001 exactly.
        const RationalTime boundary(1001 * 1001, fps * 1000);
        // frameDuration() returns the time placed on a frame. With no reference it takes the
        // nearest frame, otherwise it rounds toward the reference. A time already on a boundary
        // must come back unchanged in all three cases, since the slightest rounding error could
        // shift it by a whole frame.
        EXPECT_EQ(h.view->frameDuration(boundary, std::nullopt), boundary);
        EXPECT_EQ(h.view->frameDuration(boundary, secs(0)), boundary);
        EXPECT_EQ(h.view->frameDuration(boundary, secs(100)), boundary);
        // Just after it, toward an earlier reference: back onto it.
        EXPECT_EQ(h.view->frameDuration(boundary + RationalTime(1, 1000000), secs(0)), boundary);
    }
}

TEST(PlayheadOverlayDragTest, SnappingTakesTheBoundaryTheMotionCrossed)
{
    Harness h; // boundaries 2, 5, 6, 8
    h.view->setSnapToClipBoundary(true);
    // Keeps only the latest report, so a clearing call made before a new range is overwritten by
    // that range.
    std::optional<TimelineTimeSelection> committed;
    h.view->onTimeSelectionChange = [&](const auto& s) { committed = s; };
    h.view->pressAt({Harness::xOf(2.2), 10}); // anchor -> nearest: 2
    // 5.9 is nearer to 6, yet 5 is chosen because the pointer has not reached 6. Leftward, 5.1
    // likewise gives 6 and not 5.
    h.view->dragTo({Harness::xOf(5.9), 10}, false);
    h.view->releaseAt({Harness::xOf(5.9), 10}, false); // rightward: last boundary at or before -> 5
    EXPECT_EQ(committed, (TimelineTimeSelection{secs(2), secs(5)}));
    // The anchor ends up on the right here, and the committed range still runs from the earlier
    // time to the later.
    h.view->pressAt({Harness::xOf(7.5), 10}); // anchor -> 8
    h.view->dragTo({Harness::xOf(5.1), 10}, false);
    h.view->releaseAt({Harness::xOf(5.1), 10}, false); // leftward: first at or after -> 6
    EXPECT_EQ(committed, (TimelineTimeSelection{secs(6), secs(8)}));

    // Without clips the times stay unplaced.
    Harness empty(documentWithTracks({}));
    empty.view->setSnapToClipBoundary(true);
    EXPECT_EQ(empty.view->snappedTime(secs(3), std::nullopt), std::nullopt);
}

TEST(PlayheadOverlayDragTest, BracketsWinOverTheHandleAndTrimAroundTheOtherEnd)
{
    Harness h;
    h.view->setTimeSelection(TimelineTimeSelection{secs(3), secs(7)});
    // Puts the playhead on the selection's start, so the handle and the start bracket compete for
    // the same press.
    h.view->setPlayhead(secs(3));
    std::vector<std::optional<TimelineTimeSelection>> changes;
    h.view->onTimeSelectionChange = [&](const auto& s) { changes.push_back(s); };
    h.view->pressAt({Harness::xOf(3) + 3, 5});
    EXPECT_EQ(h.view->dragMode().target, TimelinePlayheadOverlayView::DragHitTarget::selectionStartBracket);
    h.view->dragTo({Harness::xOf(1), 5}, true);
    EXPECT_EQ(h.view->dragMode().kind, Kind::selectionTrim);
    // The end that is not being dragged becomes the anchor.
    EXPECT_EQ(h.view->dragMode().anchor, secs(7));
    h.view->releaseAt({Harness::xOf(1), 5}, true);
    // Replacing an existing selection reports twice, first nullopt to clear it and then the new
    // range.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], std::nullopt);
    EXPECT_EQ(changes[1], (TimelineTimeSelection{secs(1), secs(7)}));
}

TEST(PlayheadOverlayDragTest, HandleScrubsAndIsHitWhereItIsDrawn)
{
    Harness h;
    h.view->setPlayhead(secs(2));
    // While animating the handle is drawn (and grabbed) at the animated position.
    h.view->playheadProvider = [] { return secs(6); };
    h.view->setPlaybackAnimating(true);
    h.view->animationTick(1000);
    // The stored playhead is at 2 s but the handle is drawn at 6 s, so a press at 2 s finds only
    // the ruler.
    h.view->pressAt({Harness::xOf(2), 15});
    EXPECT_EQ(h.view->dragMode().target, TimelinePlayheadOverlayView::DragHitTarget::rulerBand);
    h.view->pressAt({Harness::xOf(6), 15});
    EXPECT_EQ(h.view->dragMode().target, TimelinePlayheadOverlayView::DragHitTarget::playheadHandle);

    std::vector<std::string> calls;
    // These are attached after the press and still receive "start 6.0", so the start is reported
    // by the first drag and not by the press.
    h.view->onPlayheadDragStart = [&](const RationalTime& t) { calls.push_back("start " + t.secondsText(1)); };
    h.view->onPlayheadDrag = [&](const RationalTime& t) { calls.push_back("drag " + t.secondsText(1)); };
    h.view->onPlayheadDragEnd = [&](const RationalTime& t) { calls.push_back("end " + t.secondsText(1)); };
    h.view->dragTo({Harness::xOf(6.5), 15}, false);
    EXPECT_EQ(h.view->dragImmediateTime(), secs(13, 2));
    // The release reports its own position as the end, with no further drag call for 7 s.
    h.view->releaseAt({Harness::xOf(7), 15}, false);
    EXPECT_FALSE(h.view->dragImmediateTime());
    EXPECT_EQ(calls, (std::vector<std::string>{"start 6.0", "drag 6.5", "end 7.0"}));

    // A press on the handle without a drag does nothing.
    calls.clear();
    h.view->pressAt({Harness::xOf(6), 15});
    h.view->releaseAt({Harness::xOf(6), 15}, false);
    EXPECT_TRUE(calls.empty());
}

TEST(PlayheadOverlayDragTest, OnlyTheRulerBandIsTaken)
{
    Harness h;
    // 23 is the bottom edge of the band and still belongs to it. At 30 the point is below the
    // band, and x 100 is left of the content, which begins at 224.
    EXPECT_TRUE(h.view->acceptsPoint({Harness::xOf(5), 23}));
    EXPECT_FALSE(h.view->acceptsPoint({Harness::xOf(5), 30}));
    EXPECT_FALSE(h.view->acceptsPoint({100, 10}));
    // Without a viewport x cannot be turned into a time, so even the band is refused.
    h.view->setViewport(std::nullopt);
    EXPECT_FALSE(h.view->acceptsPoint({Harness::xOf(5), 10}));
}

TEST(PlayheadOverlayPaintTest, PlayheadAndBracketsAtTheirX)
{
    Harness h;
    h.view->setDarkAppearance(true);
    h.view->setPlayhead(secs(5));
    h.view->setTimeSelection(TimelineTimeSelection{secs(2), secs(8)});
    QImage image = blankImage(336, 200);
    {
        QPainter painter(&image);
        h.view->paintOverlay(painter);
    }
    const QColor red = roleColour(ColourRole::red, true);
    // The 1.5-point line covers most of the pixel column at x.
    const QColor line = pixel(image, Harness::xOf(5), 120);
    // The line covers its pixels only in part, so the test asks for strong coverage and a clearly
    // red hue instead of an exact colour.
    EXPECT_GT(line.alpha(), 150);
    EXPECT_GT(line.red(), 2 * line.green());
    EXPECT_EQ(pixel(image, Harness::xOf(5) + 3, 120).alpha(), 0);
    EXPECT_TRUE(near(pixel(image, Harness::xOf(5), 14), red, 40)); // the handle
    const QColor blue = roleColour(ColourRole::accent, true);
    // Both brackets reach inward from their ends, hence 3 points right of the start and 3 points
    // left of the end.
    EXPECT_TRUE(near(pixel(image, Harness::xOf(2) + 3, 5), blue, 30));
    EXPECT_TRUE(near(pixel(image, Harness::xOf(8) - 3, 5), blue, 30));

    // A zero-length selection draws no brackets; a playhead off screen no line.
    h.view->setTimeSelection(TimelineTimeSelection{secs(2), secs(2)});
    h.view->setPlayhead(secs(20));
    QImage empty = blankImage(336, 200);
    {
        QPainter painter(&empty);
        h.view->paintOverlay(painter);
    }
    // With neither brackets nor playhead to draw, the image must stay exactly as blank as a fresh
    // one.
    EXPECT_EQ(empty, blankImage(336, 200));
}

} // namespace
} // namespace turnvale
