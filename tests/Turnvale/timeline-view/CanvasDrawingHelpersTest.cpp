/*
 * Checks the timeline's drawing helpers in two ways: by the values they compute, such as crossfade
 * regions, curves, grid lines and tooltips, and by the pixels they paint. The geometry tests
 * mostly share one scene, built by overlappingDocument and measured by layoutOf, in which a second
 * is 10 points wide, so expected rectangles can be worked out by hand. The painting tests draw
 * into an in-memory image and read single pixels back. The last two paint each row twice, once
 * with the helper and once with plain QPainter calls, and demand equal images, so QPainter itself
 * sets the expected result.
 */
#include "Turnvale/timeline-view/CanvasDrawingHelpers.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"
#include "tests/Turnvale/timeline-view/OverlayTestSupport.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace testing_views;

// Content 100 points wide showing 0..10 s: 10 points per second from x 224.
TimelineLayout layoutOf(const TimelineDocument& document, double scale = 1)
{
    TimelineLayout layout;
    // The layout keeps only a pointer, so the document must outlive it, and a later change to the
    // document is seen through the same layout.
    layout.document = &document;
    // At scale 1 the content takes x 224 to 324, which leaves 12 points free at the right edge.
    layout.bounds = QRectF(0, 0, 336, 200);
    layout.visibleRange = {secs(0), secs(10)};
    layout.configuration = TimelineLayoutConfiguration::standard(scale);
    return layout;
}

// The numbers must match those the clips carry, not their places in the track: 1 and 2 find the
// two clips of overlappingDocument, although these sit at positions 0 and 1.
TimelineFade crossfadeBetween(std::int64_t previous, std::int64_t next)
{
    TimelineFade fade;
    fade.kind = TimelineFadeKind::crossfade();
    fade.previousClipIndex = previous;
    fade.nextClipIndex = next;
    return fade;
}

// Clips 1 (0..6 s) and 2 (4..10 s) overlap by 2 s, ids 1 and 2.
TimelineDocument overlappingDocument(std::vector<TimelineFade> crossfades)
{
    TimelineDocument document = documentWithTracks({{clipAt(1, secs(0), secs(6)), clipAt(2, secs(4), secs(6))}});
    document.tracks[0].crossfades = std::move(crossfades);
    return document;
}

// The rank is the share of the count rounded up: 0.95 of 10 values is 9.5, so the tenth is taken.
// A share of 0 still gives the first value, and an empty list gives 0.
TEST(CanvasDrawingHelpersTest, QuantileIsTheNearestRank)
{
    const std::vector<double> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(quantileOfSorted(ten, 0.5), 5);
    EXPECT_EQ(quantileOfSorted(ten, 0.95), 10);
    EXPECT_EQ(quantileOfSorted(ten, 0), 1);
    EXPECT_EQ(quantileOfSorted({}, 0.5), 0);
    for (double q : {0.0, 0.3, 1.0})
        EXPECT_EQ(quantileOfSorted({7}, q), 7);
}

TEST(CanvasDrawingHelpersTest, ClipsByIndexKeepsTheFirstOfARepeatedIndex)
{
    const auto map = clipsByIndex({{1, clipAt(10, secs(0), secs(1))}, {1, clipAt(11, secs(0), secs(1))},
        {2, clipAt(12, secs(0), secs(1))}});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(1).id, 10);
}

// Only the brightness and the opacity change: value 0.8 drops to 0.6 and alpha 0.4 becomes 1,
// while hue and saturation stay. An invalid colour has nothing to darken and gives black at about
// half opacity.
TEST(CanvasDrawingHelpersTest, AdjustColorDarkensAndMakesOpaque)
{
    QColor fill;
    fill.setHsvF(0.5f, 0.6f, 0.8f, 0.4f);
    const QColor border = adjustColor(fill).toHsv();
    EXPECT_NEAR(border.hsvHueF(), 0.5, 0.01);
    EXPECT_NEAR(border.hsvSaturationF(), 0.6, 0.01);
    EXPECT_NEAR(border.valueF(), 0.6, 0.01);
    EXPECT_EQ(border.alphaF(), 1.0f);
    const QColor fallback = adjustColor(QColor());
    // QColor::rgb() reports full alpha whatever the colour's own is, so the mask leaves just red,
    // green and blue to compare.
    EXPECT_EQ(fallback.rgb() & 0xFFFFFF, 0u);
    EXPECT_NEAR(fallback.alphaF(), 0.51, 0.01);
}

TEST(CanvasDrawingHelpersTest, CrossfadeRegionIsTheOverlapBelowTheHeaderBand)
{
    const TimelineDocument document = overlappingDocument({crossfadeBetween(1, 2)});
    // The clips share 4 s to 6 s, which is x 224 + 40 = 264 and a width of 20. The body starts at
    // y 25 and is 56 tall, so without the 16-point band the region starts at 41 and is 40 tall.
    const auto regions = crossfadeRegions(document.tracks[0], layoutOf(document), {}, false);
    ASSERT_EQ(regions.size(), 1u);
    // Lane from y 23, bodies from 25 and 56 tall, so the band's 16 points go.
    EXPECT_EQ(regions[0].rect, QRectF(264, 41, 20, 40));
    EXPECT_EQ(regions[0].fill, CrossfadeFill::defaultFill);

    // At scale 0.35 the 19-point bodies keep their header band.
    const auto small = crossfadeRegions(document.tracks[0], layoutOf(document, 0.35), {}, false);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].rect.top(), 24);
    EXPECT_EQ(small[0].rect.height(), 19);
}

TEST(CanvasDrawingHelpersTest, CrossfadesWithoutTwoFoundClipsOrOverlapDrawNothing)
{
    TimelineFade noNext = crossfadeBetween(1, 2);
    noNext.nextClipIndex.reset();
    // Each fade lacks one side: no next clip named, a next clip 9 that the track doesn't hold, or
    // a previous clip 7 that it doesn't hold.
    for (const TimelineFade& fade : {noNext, crossfadeBetween(1, 9), crossfadeBetween(7, 2)}) {
        const TimelineDocument document = overlappingDocument({fade});
        EXPECT_TRUE(crossfadeRegions(document.tracks[0], layoutOf(document), {}, false).empty());
    }
    // Touching clips: the overlap is narrower than 3 points.
    TimelineDocument touching = documentWithTracks({{clipAt(1, secs(0), secs(4)), clipAt(2, secs(4), secs(6))}});
    // Both clips are found here, so the width alone decides: one ends at 4 s where the other
    // starts, an overlap of 0 points.
    touching.tracks[0].crossfades = {crossfadeBetween(1, 2)};
    EXPECT_TRUE(crossfadeRegions(touching.tracks[0], layoutOf(touching), {}, false).empty());
}

TEST(CanvasDrawingHelpersTest, TheIncomingClipDecidesTheFill)
{
    TimelineDocument document = overlappingDocument({crossfadeBetween(1, 2)});
    const TimelineTrack& track = document.tracks[0];
    const TimelineLayout layout = layoutOf(document);
    // A selection entry pairs a track id with a clip id. Selecting clip 1, which fades out, leaves
    // the region at its default fill; selecting clip 2, which fades in, changes it.
    EXPECT_EQ(crossfadeRegions(track, layout, {{track.id, 1}}, false)[0].fill, CrossfadeFill::defaultFill);
    EXPECT_EQ(crossfadeRegions(track, layout, {{track.id, 2}}, false)[0].fill, CrossfadeFill::selected);

    // Position 1 holds clip 2, the incoming one. Its rendered effect shows in the fill only when
    // the last argument is true, as the next two checks tell apart.
    document.tracks[0].clips[1].renderedEffect = TimelineRenderedEffect{};
    EXPECT_EQ(crossfadeRegions(document.tracks[0], layout, {}, true)[0].fill, CrossfadeFill::renderedEffect);
    EXPECT_EQ(crossfadeRegions(document.tracks[0], layout, {}, false)[0].fill, CrossfadeFill::defaultFill);
    const QColor yellow = crossfadeFillColour(CrossfadeFill::renderedEffect, Qt::gray, true);
    EXPECT_NEAR(yellow.alphaF(), 0.82, 0.01);
}

// A curve of n segments has n + 1 points, so the limits of 8 and 64 appear as 9 and 65 points.
// With y growing downwards, the outgoing curve starts at the top left and falls to the bottom, and
// the incoming one starts at the bottom left and rises to the top right.
TEST(CanvasDrawingHelpersTest, CurvesHaveBetweenEightAndSixtyFourSegments)
{
    EXPECT_EQ(crossfadeCurves(QRectF(0, 0, 20, 10)).first.size(), 9u);
    EXPECT_EQ(crossfadeCurves(QRectF(0, 0, 400, 10)).second.size(), 65u);
    const auto [out, in] = crossfadeCurves(QRectF(10, 100, 40, 20));
    EXPECT_EQ(out.front(), QPointF(10, 100));
    EXPECT_NEAR(out.back().y(), 120, 1e-9);
    EXPECT_EQ(in.front(), QPointF(10, 120));
    EXPECT_EQ(in.back(), QPointF(50, 100));
}

// A line one point wide centred on a half point fills exactly one pixel column instead of
// straddling two. The limits leave a little room around the content's edges at 224 and 324 for
// moving a line to its half point.
TEST(CanvasDrawingHelpersTest, GridLinesSitOnHalfPointsInsideTheContent)
{
    const TimelineDocument document = documentWithTracks({{clipAt(1, secs(0), secs(10))}});
    const TimelineLayout layout = layoutOf(document);
    const auto lines = rulerGridLines(layout);
    ASSERT_FALSE(lines.empty());
    for (const RulerGridLine& line : lines) {
        EXPECT_EQ(line.x - std::floor(line.x), 0.5);
        EXPECT_GE(line.x, 223);
        EXPECT_LE(line.x, 325.5);
    }
}

TEST(CanvasDrawingHelpersTest, TooltipPrefersAutomationThenGeneralThenHeaders)
{
    CanvasTooltipEntries entries;
    entries.general.push_back({QRectF(0, 0, 50, 50), "general"});
    entries.automation.push_back({QRectF(10, 10, 10, 10), "automation", {}});
    entries.header[3].push_back({QRectF(100, 0, 10, 10), "header"});
    // This point lies in both the general and the automation rectangle, so it shows that
    // automation wins. The points after it lie in one rectangle each, and the last in none.
    EXPECT_EQ(entries.tooltipText({15, 15}), "automation");
    EXPECT_EQ(entries.tooltipText({40, 40}), "general");
    EXPECT_EQ(entries.tooltipText({105, 5}), "header");
    EXPECT_EQ(entries.tooltipText({300, 300}), "");
}

TEST(CanvasDrawingHelpersTest, PaintedHandleRegionAndMarquee)
{
    // QApplication has to exist before the drawing starts, so this comes first.
    overlayApplication();
    QImage image = blankImage(336, 200, Qt::black);
    {
        // The inner scope ends the painter before the image is read, so that all drawing has
        // reached the pixels.
        QPainter painter(&image);
        drawBreakpointHandle(painter, 50.5, 50.5, true);
        const TimelineDocument document = overlappingDocument({crossfadeBetween(1, 2)});
        drawCrossfades(painter, document.tracks[0], layoutOf(document), {}, false, QColor(0, 200, 0), true, {});
        drawMarquee(painter, QRectF(100.5, 150.5, 60, 30), true);
    }
    EXPECT_TRUE(near(pixel(image, 50.5, 50.5), Qt::white, 30));
    // Three points right of the centre the white middle has given way to the handle's own colour.
    EXPECT_TRUE(near(pixel(image, 53.5, 50.5), breakpointHandleColour(true), 40));
    // Inside the crossfade region, away from the curves: the fill colour.
    EXPECT_TRUE(near(pixel(image, 266, 62), QColor(0, 200, 0), 10));
    // Outside it: untouched.
    EXPECT_TRUE(near(pixel(image, 300, 62), Qt::black, 0));
    // The marquee's faint fill.
    const QColor inside = pixel(image, 130, 165);
    EXPECT_GT(inside.blue(), 10);
}

// The two sampled points sit at the same place in each button, 3 from its left edge and 18 down.
// On the black image a strong red at the first can only come from the fill, while the button that
// is off shows the neutral fill and none of the yellow it was given.
TEST(CanvasDrawingHelpersTest, MuteButtonFillsFollowTheState)
{
    overlayApplication();
    QImage image = blankImage(60, 30, Qt::black);
    {
        QPainter painter(&image);
        drawMuteSoloButton(painter, "M", true, QColor(255, 0, 0), QRectF(0, 0, 24, 22), true);
        drawMuteSoloButton(painter, "S", false, QColor(255, 255, 0), QRectF(30, 0, 24, 22), true);
    }
    EXPECT_GT(pixel(image, 3, 18).red(), 150);
    EXPECT_TRUE(near(pixel(image, 33, 18), toggleButtonOffFill(true), 8));
}

// A tall translucent fill made on this thread covers the same pixels with the
// same colour as one fill: fractional edges, a whole-pixel offset, a scale of
// two, a clip; and an opaque or a short one is one fill anyway.
TEST(CanvasDrawingHelpersTest, FillsOnThisThreadMatchOneFill)
{
    struct Row {
        const char* what;
        QRectF rect;
        QColor colour;
        QTransform transform;
    };
    // The colour is translucent so that a pixel row filled twice would show: over the background's
    // red of 240 one fill gives about 68, and a second would give about 37.
    const QColor translucent(30, 90, 200, 209);
    const std::vector<Row> rows = {
        {"tall, fractional edges", QRectF(10.3, 3.6, 50.5, 230.7), translucent, {}},
        {"starting inside a band", QRectF(4, 70.25, 20, 150), translucent, {}},
        {"a whole-pixel offset", QRectF(10.3, 3.6, 50.5, 230.7), translucent, QTransform::fromTranslate(-3, 17)},
        {"a scale of two", QRectF(5.3, 1.6, 30.5, 110.7), translucent, QTransform::fromScale(2, 2)},
        {"opaque", QRectF(10.3, 3.6, 50.5, 230.7), QColor(30, 90, 200), {}},
        {"short", QRectF(10.3, 3.6, 50.5, 60), translucent, {}},
    };
    const auto paint = [](const Row& row, bool once) {
        QImage image(120, 260, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(240, 200, 40));
        QPainter painter(&image);
        painter.setTransform(row.transform);
        // The clip is set after the transform and so moves with it: under the offset of -3, 17 it
        // spans y 17 to 257 of the image, and under the scale of two it reaches past the image's
        // edges.
        painter.setClipRect(QRect(0, 0, 100, 240));
        if (once)
            painter.fillRect(row.rect, row.colour);
        else
            fillRectOnThisThread(painter, row.rect, row.colour);
        return image;
    };
    // Whole images are compared, so a pixel painted outside the rectangle or the clip fails the
    // row just as a wrong colour inside does.
    for (const Row& row : rows) EXPECT_EQ(paint(row, false), paint(row, true)) << row.what;
}

// Vertical lines come out exactly as one path of them stroked with the pen:
// apart, touching, overlapping, under a whole-pixel offset and a clip, and
// (the path's own stroke then) under a scale or with antialiasing.
TEST(CanvasDrawingHelpersTest, VerticalLinesMatchTheirPathStroked)
{
    struct Row {
        const char* what;
        std::vector<double> xs;
        double width;
        QColor colour;
        QTransform transform;
        bool antialiased;
    };
    const QColor shadow(0, 0, 0, 77);
    // A line covers half the pen's width to each side of its x. With 3 wide, lines at 10.5 and
    // 11.5 cover 9 to 12 and 10 to 13 and share 10 to 12; with 1 wide, 20.5 and 21.5 meet at 21
    // without sharing anything.
    const std::vector<Row> rows = {
        {"apart, 3 wide", {10.5, 40.5, 90.5}, 3, shadow, {}, false},
        {"overlapping shadows darken where they overlap", {10.5, 11.5, 12.5, 14.5, 17.5}, 3, shadow, {}, false},
        {"1 wide, touching", {20.5, 21.5, 23.5}, 1, QColor(255, 204, 0), {}, false},
        {"unsorted", {60.5, 5.5, 33.5, 32.5}, 3, shadow, {}, false},
        {"a whole-pixel offset", {10.5, 12.5, 50.5}, 3, shadow, QTransform::fromTranslate(-7, 3), false},
        {"a scale", {10.5, 12.5, 50.5}, 3, shadow, QTransform::fromScale(2, 2), false},
        {"antialiased", {10.5, 12.5, 50.5}, 3, shadow, {}, true},
    };
    const auto paint = [](const Row& row, bool asPath) {
        QImage image(120, 90, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 80, 120));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, row.antialiased);
        painter.setTransform(row.transform);
        // The lines run down to 80 and the clip ends at 70, both in the painter's coordinates, so
        // the clip has to cut the lower ends of the lines.
        painter.setClipRect(QRect(0, 0, 100, 70));
        // QPen's default cap is square, which carries a line half its width past both ends: 3
        // wide, a line from 12.25 starts at 10.75. The helper has to allow for this to match the
        // path.
        const QPen pen(row.colour, row.width);
        if (asPath) {
            // All lines go into one path and are stroked in a single call, because stroking them
            // one by one could blend overlaps differently.
            QPainterPath path;
            for (const double x : row.xs) {
                path.moveTo(x, 12.25);
                path.lineTo(x, 80);
            }
            painter.setPen(pen);
            painter.drawPath(path);
        } else {
            strokeVerticalLines(painter, row.xs, 12.25, 80, pen);
        }
        return image;
    };
    for (const Row& row : rows) {
        const QImage expected = paint(row, true);
        const QImage drawn = paint(row, false);
        // Grows to the box around all differing pixels, so a failure tells where the images part.
        // It stays empty when they are equal.
        QRect differing;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (drawn.pixel(x, y) != expected.pixel(x, y))
                    differing |= QRect(x, y, 1, 1);
        EXPECT_TRUE(differing.isEmpty()) << row.what << ": differs in " << differing.x() << "," << differing.y() << " "
                                         << differing.width() << "x" << differing.height();
    }
}

} // namespace
} // namespace turnvale
