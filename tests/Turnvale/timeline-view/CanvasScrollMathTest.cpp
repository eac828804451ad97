/*
 * Checks how scroll input becomes a new viewport, and how tall the canvas content is. Canvas
 * supplies a document, a viewport and the layout that fits them; the pan and zoom functions take
 * these and return a changed viewport, or nothing when there is no change to make.
 */
#include "Turnvale/timeline-view/CanvasScrollMath.h"

#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace turnvale {
namespace {

using testing_views::clipAt;
using testing_views::documentWithTracks;
using testing_views::secs;

// Shows 100 s to 200 s of a 1000 s clip at 10 points per second, which leaves room to move both
// ways. The document is declared first because the viewport's initialiser reads it.
struct Canvas {
    TimelineDocument document = documentWithTracks({{clipAt(1, secs(0), secs(1000))}, {}});
    TimelineViewport viewport = [this] {
        TimelineViewport v = TimelineViewport::fitted(&document);
        v.visibleStart = secs(100);
        v.visibleDuration = secs(100);
        return v;
    }();

    // Built anew on each call, so a test that changes the viewport gets a layout to match.
    TimelineLayout layout() const
    {
        TimelineLayout l;
        l.document = &document;
        l.bounds = QRectF(0, 0, 1236, 600); // content 1000 points wide from x 224
        l.visibleRange = {viewport.visibleStart, viewport.visibleDuration};
        l.configuration = TimelineLayoutConfiguration::standard(1);
        return l;
    }
};

TEST(CanvasScrollMathTest, PanMovesByTheContentWidth)
{
    Canvas c;
    EXPECT_EQ(canvasScrollPan(std::nullopt, c.layout(), 10), std::nullopt);
    EXPECT_EQ(canvasScrollPan(c.viewport, c.layout(), 0), std::nullopt);
    EXPECT_EQ(canvasScrollPan(c.viewport, c.layout(), std::nan("")), std::nullopt);
    // 100 points are 10 s, and a positive amount moves to earlier times: 100 s becomes 90 s.
    // Likewise -250 points move 25 s later.
    const auto earlier = canvasScrollPan(c.viewport, c.layout(), 100);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->visibleStart, secs(90));
    EXPECT_EQ(earlier->visibleDuration, secs(100));
    const auto later = canvasScrollPan(c.viewport, c.layout(), -250);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->visibleStart, secs(125));

    c.viewport.visibleStart = secs(0);
    EXPECT_EQ(canvasScrollPan(c.viewport, c.layout(), 50), std::nullopt); // already at the start
}

TEST(CanvasScrollMathTest, ZoomFactorsAreLimited)
{
    EXPECT_NEAR(canvasScrollZoomFactor(false, 1), 1 / 1.15, 1e-12);
    // Ten steps of 1.15 would shrink the duration to about a quarter, so the limit of 0.5 applies;
    // the other way the limit is 2. With the flag set the amount counts on a finer scale, where 50
    // gives about 0.71.
    EXPECT_EQ(canvasScrollZoomFactor(false, 10), 0.5);
    EXPECT_EQ(canvasScrollZoomFactor(false, -10), 2);
    EXPECT_EQ(canvasScrollZoomFactor(true, 50), std::exp2(-0.5));

    Canvas c;
    EXPECT_EQ(canvasScrollZoom(c.viewport, c.layout(), false, std::nullopt, 0.005, 500), std::nullopt);
    EXPECT_EQ(canvasScrollZoom(c.viewport, c.layout(), false, std::nullopt, std::numeric_limits<double>::infinity(), 500),
        std::nullopt);
    EXPECT_EQ(canvasScrollZoom(std::nullopt, c.layout(), false, std::nullopt, 1, 500), std::nullopt);
    const auto in = canvasScrollZoom(c.viewport, c.layout(), false, std::nullopt, 10, 724);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->visibleDuration, secs(50));
}

TEST(CanvasScrollMathTest, ZoomAnchors)
{
    Canvas c;
    // Under the pointer: the time at a quarter of the content stays there.
    const auto atPointer = canvasScrollZoom(c.viewport, c.layout(), false, std::nullopt, 10, 474);
    ASSERT_TRUE(atPointer);
    EXPECT_EQ(atPointer->visibleStart, secs(225, 2)); // 125 s stays a quarter in

    // Over the track headers: around the visible centre.
    const auto overHeaders = canvasScrollZoom(c.viewport, c.layout(), false, std::nullopt, 10, 100);
    ASSERT_TRUE(overHeaders);
    // The centre is 150 s, and half of the new 50 s before it is 125 s.
    EXPECT_EQ(overHeaders->visibleStart, secs(125));

    // With the followed playhead: centred on it.
    const auto following = canvasScrollZoom(c.viewport, c.layout(), true, secs(110), 100, 474);
    ASSERT_TRUE(following);
    EXPECT_EQ(following->visibleDuration, secs(50));
    EXPECT_EQ(following->visibleStart, secs(85));

    // Already at the deepest zoom: nothing changes.
    c.viewport.visibleDuration = c.viewport.minimumVisibleDuration;
    EXPECT_EQ(canvasScrollZoom(c.viewport, c.layout(), false, std::nullopt, 5, 500), std::nullopt);
}

// Without a document the given height counts, at least 1, or 360 if none is given. With one the
// tracks decide: two of 60 points, or of 135 at scale 2.25, while the 10, 23 and 2 don't scale.
TEST(CanvasScrollMathTest, ContentHeight)
{
    Canvas c;
    EXPECT_EQ(canvasContentHeight(nullptr, 800, std::nullopt, 1, nullptr, false, std::nullopt), 360);
    EXPECT_EQ(canvasContentHeight(nullptr, 800, std::nullopt, 1, nullptr, false, 512.0), 512);
    EXPECT_EQ(canvasContentHeight(nullptr, 800, std::nullopt, 1, nullptr, false, 0.0), 1);
    EXPECT_EQ(canvasContentHeight(&c.document, 800, c.viewport, 1, nullptr, false, 512.0), 10 + 23 + 120 + 2);
    EXPECT_EQ(canvasContentHeight(&c.document, 800, std::nullopt, 2.25, nullptr, true, std::nullopt),
        10 + 23 + (2 + 135) + 270 + 2);
}

} // namespace
} // namespace turnvale
