/*
 * Checks the visible window of the timeline: how it is fitted to a document, zoomed, moved to
 * reveal a time, and kept within its limits. The viewport is a plain value that the tests change
 * and compare as a whole. On top of it, a settling box holds a changed window until a delay has
 * passed and then commits it, and a follow box holds the window that tracks the playhead. The
 * displayed viewport is worked out from the stored one and these two, and time in the settling
 * tests moves only when the manual scheduler is advanced.
 */
#include "Turnvale/timeline-view/TimelineViewport.h"

#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace turnvale {
namespace {

using testing_views::clipAt;
using testing_views::documentWithTracks;
using testing_views::secs;

// The document is gone when this returns, so the viewport has to stand on values read from it and
// not on the pointer.
TimelineViewport fittedTo(std::int64_t seconds)
{
    TimelineDocument document = documentWithTracks({{clipAt(1, secs(0), secs(seconds))}});
    return TimelineViewport::fitted(&document);
}

TEST(TimelineViewportTest, FittingSetsTheLimitsFromTheDocumentLength)
{
    // The longest window is four times the document but at least 600 s: 10 s gives 600 and 1000 s
    // gives 4000. The shortest grows with the length too, from 1/20 s here to 1 s for the long
    // document.
    const TimelineViewport ten = fittedTo(10);
    EXPECT_EQ(ten.visibleStart, secs(0));
    EXPECT_EQ(ten.visibleDuration, secs(10));
    EXPECT_EQ(ten.maximumVisibleDuration, secs(600));
    EXPECT_EQ(ten.minimumVisibleDuration, secs(1, 20));

    const TimelineViewport long1000 = fittedTo(1000);
    EXPECT_EQ(long1000.maximumVisibleDuration, secs(4000));
    EXPECT_EQ(long1000.minimumVisibleDuration, secs(1));

    // A document without length, or no document, is treated as one second long, so the window
    // never has a zero duration to divide by.
    const TimelineViewport tiny = fittedTo(0);
    EXPECT_EQ(tiny.fullRange, (TimelineTimeRange{secs(0), secs(1)}));
    EXPECT_EQ(tiny.minimumVisibleDuration, secs(1, 20));

    const TimelineViewport none = TimelineViewport::fitted(nullptr);
    EXPECT_EQ(none.fullRange, (TimelineTimeRange{secs(0), secs(1)}));
    EXPECT_EQ(none.maximumVisibleDuration, secs(600));
    EXPECT_EQ(none.verticalTrackOffset, 0);

    // A document shorter than 50 ms may still be seen whole at the deepest zoom.
    const TimelineDocument blip = documentWithTracks({{clipAt(1, secs(0), secs(1, 100))}});
    EXPECT_EQ(TimelineViewport::fitted(&blip).minimumVisibleDuration, secs(1, 100));
}

TEST(TimelineViewportTest, InvalidZoomFactorsAndLevelsChangeNothing)
{
    const TimelineViewport start = fittedTo(100);
    // The whole viewport is compared, so a rejected value must leave the limits and the start
    // alone as well as the duration.
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        TimelineViewport v = start;
        v.zoom(bad, secs(5));
        EXPECT_EQ(v, start);
        v.setZoomLevel(bad, std::nullopt);
        EXPECT_EQ(v, start);
    }
}

TEST(TimelineViewportTest, ZoomKeepsTheAnchorInPlace)
{
    TimelineViewport v = fittedTo(1000);
    v.visibleStart = secs(100);
    v.visibleDuration = secs(400);
    // The factor multiplies the duration, so 0.5 zooms in. The anchor lies at (200 - 100) / 400 =
    // 0.25 of the window, and the new start is 200 - 0.25 * 200 = 150.
    v.zoom(0.5, secs(200)); // a quarter into the window
    EXPECT_EQ(v.visibleDuration, secs(200));
    EXPECT_EQ(v.visibleStart, secs(150)); // still a quarter in

    // No anchor: around the visible centre.
    v.zoom(2, std::nullopt);
    EXPECT_EQ(v.visibleDuration, secs(400));
    EXPECT_EQ(v.visibleStart, secs(50));

    // An anchor before the document is taken as its start, which keeps its
    // place outside the window (an eighth of the span to the left).
    v.zoom(0.5, secs(-30));
    EXPECT_EQ(v.visibleStart, secs(25));
    EXPECT_EQ(v.visibleDuration, secs(200));

    // Limits.
    v.zoom(1000, std::nullopt);
    EXPECT_EQ(v.visibleDuration, secs(4000));
    v.zoom(1e-9, std::nullopt);
    EXPECT_EQ(v.visibleDuration, secs(1));
}

TEST(TimelineViewportTest, NormaliseKeepsTheStartInsideTheRunOut)
{
    TimelineViewport v = fittedTo(1000);
    v.visibleDuration = secs(100);
    v.visibleStart = secs(20000);
    v.normalize();
    // The window may run 14400 s past the end of the document, so the latest start is that limit
    // less the window's own duration, here 15300.
    EXPECT_EQ(v.visibleStart, secs(1000 + 14400 - 100));
    v.visibleStart = secs(-5);
    v.normalize();
    EXPECT_EQ(v.visibleStart, secs(0));

    // A span wider than the room: the start wins.
    TimelineViewport wide = fittedTo(10);
    // The room is 10 + 14400 = 14410 s, less than the window of 20000, so the latest allowed start
    // would be negative. The document's start has to take precedence over that bound.
    wide.maximumVisibleDuration = secs(20000);
    wide.visibleDuration = secs(20000);
    wide.visibleStart = secs(3);
    wide.normalize();
    EXPECT_EQ(wide.visibleStart, secs(0));
}

TEST(TimelineViewportTest, SetZoomLevelCentresOnTheAnchor)
{
    TimelineViewport v = fittedTo(1000);
    // A level divides the full length, unlike a zoom factor: 1000 / 10 = 100 s, placed with the
    // anchor in the middle, so the start is 500 - 50 = 450.
    v.setZoomLevel(10, secs(500));
    EXPECT_EQ(v.visibleDuration, secs(100));
    EXPECT_EQ(v.visibleStart, secs(450));
    // Centring 10 s on time 0 would start at -5, which normalising brings back to 0.
    v.setZoomLevel(100, secs(0)); // not clamped, but normalised
    EXPECT_EQ(v.visibleStart, secs(0));
    EXPECT_EQ(v.visibleDuration, secs(10));
}

TEST(TimelineViewportTest, RevealKeepsTheLeadMargin)
{
    TimelineViewport base = fittedTo(1000);
    base.visibleStart = secs(100);
    base.visibleDuration = secs(100);

    TimelineViewport v = base;
    // The margin is a share of the window: 0.08 of 100 s is 8 s, so times from 108 to 192 need no
    // move.
    v.reveal(secs(108), 0.08); // exactly on the inner margin
    EXPECT_EQ(v, base);
    // A time to the right ends up one margin inside the right edge: 250 - 100 + 8 = 158.
    v.reveal(secs(250), 0.08);
    EXPECT_EQ(v.visibleStart, secs(158));
    v = base;
    // At 0.45 the margin is 45 s, so the start is 50 - 45 = 5. Holding it below one half keeps the
    // left and right margins from overlapping.
    v.reveal(secs(50), 0.6); // held to 0.45
    EXPECT_EQ(v.visibleStart, secs(5));
    v = base;
    // A negative or NaN margin counts as zero, which puts the revealed time right at the left
    // edge.
    v.reveal(secs(50), -1);
    EXPECT_EQ(v.visibleStart, secs(50));
    v = base;
    v.reveal(secs(50), std::nan(""));
    EXPECT_EQ(v.visibleStart, secs(50));

    v = base;
    v.revealIfOutside(secs(150), 0.08);
    EXPECT_EQ(v, base);
    // The window includes its start but not its end, so 200 is revealed with the usual margin: 200
    // - 100 + 8 = 108.
    v.revealIfOutside(secs(200), 0.08); // the right edge is outside
    EXPECT_EQ(v.visibleStart, secs(108));
}

TEST(TimelineViewportTest, FollowRebasing)
{
    const TimelineViewport live = [] {
        TimelineViewport v = fittedTo(1000);
        v.visibleStart = secs(300);
        v.visibleDuration = secs(100);
        return v;
    }();
    EXPECT_EQ(rebasedFollowViewport(std::nullopt, live, secs(350)), std::nullopt);
    // This viewport belongs to a document of another length, so it comes back unchanged and is not
    // centred on the playhead, although its duration differs from the live one.
    const TimelineViewport other = fittedTo(50);
    EXPECT_EQ(rebasedFollowViewport(other, live, secs(350)), other);
    TimelineViewport sameSpan = live;
    sameSpan.visibleStart = secs(0);
    EXPECT_EQ(rebasedFollowViewport(sameSpan, live, secs(350)), live);
    TimelineViewport zoomed = live;
    zoomed.visibleDuration = secs(40);
    // Only the duration of 40 s is taken over; the window is centred on the playhead, so it starts
    // at 350 - 20 = 330.
    const auto rebased = rebasedFollowViewport(zoomed, live, secs(350));
    ASSERT_TRUE(rebased);
    EXPECT_EQ(rebased->visibleStart, secs(330));
    EXPECT_EQ(rebased->visibleDuration, secs(40));
}

// Whatever navigation runs, the window stays within its limits.
TEST(TimelineViewportTest, NavigationKeepsTheWindowInBounds)
{
    // A fixed seed repeats the same steps on each run, so a failing step can be reproduced.
    std::mt19937 random(20261212);
    std::uniform_real_distribution<double> unit(0, 1);
    for (const std::int64_t length : {0, 3, 1000, 36000}) {
        TimelineViewport v = fittedTo(length);
        const RationalTime end = v.fullRange.start + v.fullRange.duration;
        for (int step = 0; step < 400; ++step) {
            // Times range from 20% before the start to 20% past the end, so that anchors outside
            // the document are tried too.
            const RationalTime t = RationalTime::fromSeconds((unit(random) * 1.4 - 0.2) * end.seconds());
            switch (step % 4) {
            case 0:
                v.zoom(std::exp2(unit(random) * 6 - 3), unit(random) < 0.5 ? std::optional(t) : std::nullopt);
                break;
            case 1:
                v.setZoomLevel(std::exp2(unit(random) * 12 - 4), t);
                break;
            case 2:
                // Margins of up to 0.6 go beyond the limit of 0.45 on purpose.
                v.reveal(t, unit(random) * 0.6);
                break;
            default:
                v.revealIfOutside(t, 0.08);
                break;
            }
            ASSERT_GE(v.visibleDuration, v.minimumVisibleDuration);
            ASSERT_LE(v.visibleDuration, v.maximumVisibleDuration);
            ASSERT_GE(v.visibleStart, v.fullRange.start);
            // The second case is for a window wider than the room: a 36000 s document has room for
            // 50400 s but may be zoomed out further, and then only the start can be held.
            ASSERT_TRUE(v.visibleStart + v.visibleDuration <= end + RationalTime(14400, 1)
                || v.visibleStart == v.fullRange.start);
        }
    }
}

// Stands in for the owner of the stored viewport. Commits are only recorded and not written to
// stored, so a test can tell a commit apart from a change it made itself.
struct SettleFixture {
    ManualDelayScheduler scheduler;
    std::optional<TimelineViewport> stored = fittedTo(1000);
    std::vector<TimelineViewport> commits;
    std::shared_ptr<SettlingViewportBox> box = std::make_shared<SettlingViewportBox>();

    void change(const TimelineViewport& shown)
    {
        // The stored viewport is passed both as a value, the basis at the time of the change, and
        // as a getter, which lets the box find out later whether it has been replaced.
        SettlingViewportBox::arm(box, shown, stored, scheduler, [this] { return stored; },
            [this](const TimelineViewport& v) { commits.push_back(v); });
    }
};

TimelineViewport scrolledTo(std::int64_t start)
{
    TimelineViewport v = fittedTo(1000);
    v.visibleDuration = secs(100);
    v.visibleStart = secs(start);
    return v;
}

TEST(TimelineViewportTest, ABurstOfChangesSettlesOnce)
{
    SettleFixture f;
    f.change(scrolledTo(10));
    EXPECT_EQ(displayedViewport(f.stored, *f.box, FollowViewportBox{}), scrolledTo(10));
    f.scheduler.advance(0.1);
    f.change(scrolledTo(20));
    // It is now 0.24 s since the first change but only 0.14 s since the second. No commit yet
    // shows that the second change restarted the delay, and the next 0.02 s completes it.
    f.scheduler.advance(0.14);
    EXPECT_TRUE(f.commits.empty());
    f.scheduler.advance(0.02);
    ASSERT_EQ(f.commits.size(), 1u);
    EXPECT_EQ(f.commits[0], scrolledTo(20));
    EXPECT_FALSE(f.box->live);
    EXPECT_EQ(f.scheduler.pendingCount(), 0u);
}

TEST(TimelineViewportTest, AStoredViewportInBetweenDropsTheSettledOne)
{
    SettleFixture f;
    f.change(scrolledTo(10));
    f.stored = scrolledTo(500); // a zoom command stored its own
    // The box no longer applies to the new stored viewport.
    EXPECT_EQ(displayedViewport(f.stored, *f.box, FollowViewportBox{}), scrolledTo(500));
    // The delay runs out, but the stored viewport no longer matches the basis, so the settled one
    // is dropped and both fields are cleared. Committing it would undo the zoom.
    f.scheduler.advance(0.2);
    EXPECT_TRUE(f.commits.empty());
    EXPECT_FALSE(f.box->live);
    EXPECT_FALSE(f.box->basis);
}

TEST(TimelineViewportTest, AGoneBoxIsNotWritten)
{
    SettleFixture f;
    f.change(scrolledTo(10));
    // The box goes away while its delay is still pending, and the scheduler outlives it; running
    // the clock on must neither commit nor touch the box.
    f.box.reset();
    f.scheduler.advance(1);
    EXPECT_TRUE(f.commits.empty());
}

TEST(TimelineViewportTest, DisplayedViewportConsultsSettlingThenFollow)
{
    const std::optional<TimelineViewport> stored = scrolledTo(0);
    SettlingViewportBox settling;
    FollowViewportBox follow;
    EXPECT_EQ(displayedViewport(stored, settling, follow), stored);

    follow.follow(scrolledTo(200), secs(250), stored);
    EXPECT_EQ(displayedViewport(stored, settling, follow), scrolledTo(200));

    // A zoom settling while following is re-centred on the followed playhead.
    TimelineViewport zoomed = scrolledTo(0);
    zoomed.visibleDuration = secs(50);
    // A settling viewport applies only while its basis equals the stored one, so both fields have
    // to be set together.
    settling.live = zoomed;
    settling.basis = stored;
    TimelineViewport expected = zoomed;
    // The zoomed window of 50 s is centred on the followed position: 250 - 25 = 225.
    expected.visibleStart = secs(225);
    EXPECT_EQ(displayedViewport(stored, settling, follow), expected);

    follow.clear();
    // Clearing ends the following but keeps the last position. The zoomed window is then shown at
    // its own start of 0, with no centring.
    EXPECT_EQ(follow.position, secs(250));
    EXPECT_EQ(displayedViewport(stored, settling, follow), zoomed);
    settling.reset();
    EXPECT_EQ(displayedViewport(stored, settling, follow), stored);
}

} // namespace
} // namespace turnvale
