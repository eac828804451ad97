/*
 * Exercises clicks, painting, tooltips, label placement and flag geometry of timeline markers.
 * Apart from the pure geometry test at the end, each test builds a MarkerHarness, which fixes the
 * view at 10 points per second so that expected positions can be worked out by hand. The tests
 * then call the view's mouse, hit-test, paint and layout methods directly and read the outcome
 * from callbacks, return values or the pixels of an image. The label checks feed one layout to
 * both the visible markers and the placements, so their coordinates agree.
 */
#include "Turnvale/timeline-view/TimelineMarkerOverlayView.h"

#include "Turnvale/timeline-view/PositionTimecodeText.h"
#include "Turnvale/timeline-view/TimelineViewColours.h"
#include "tests/Turnvale/timeline-view/OverlayTestSupport.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace testing_views;

// Leaving out the label gives an unnamed marker, whose tooltip is expected to begin with "Marker".
TimelineMarker markerAt(std::int64_t id, RationalTime position, std::optional<std::string> label = std::nullopt)
{
    TimelineMarker marker;
    marker.id = id;
    marker.position = position;
    marker.label = std::move(label);
    return marker;
}

struct MarkerHarness {
    std::shared_ptr<TimelineDocument> document;
    std::unique_ptr<TimelineMarkerOverlayView> view;

    explicit MarkerHarness(std::vector<TimelineMarker> markers)
    {
        // Comes first because Qt needs its application object before a widget is created.
        overlayApplication();
        TimelineDocument doc = documentWithTracks({{clipAt(1, secs(0), secs(10))}});
        doc.markers = std::move(markers);
        document = std::make_shared<TimelineDocument>(std::move(doc));
        view = std::make_unique<TimelineMarkerOverlayView>();
        view->resize(336, 200);
        view->setDocument(document);
        view->setDarkAppearance(true);
        // The fitted viewport is overridden so that 10 s always fill the 100 points of content,
        // from x 224 to 324 in a view 336 wide, however the document would be fitted.
        TimelineViewport viewport = TimelineViewport::fitted(document.get());
        viewport.visibleStart = secs(0);
        viewport.visibleDuration = secs(10);
        view->setViewport(viewport);
    }
    // For example, 3 s lies at 224 + 30 = 254. The painted line sits half a point further right,
    // at 254.5.
    static double xOf(double seconds) { return 224 + 10 * seconds; }
};

TEST(TimelineMarkerOverlayTest, ClicksSelectTheNearestMarkerWithinSevenPoints)
{
    // Markers 1 and 2 share a position, so a click near 3 s also settles a tie: the earlier one in
    // the list is selected.
    MarkerHarness h({markerAt(1, secs(3), "A"), markerAt(2, secs(3), "B"), markerAt(3, secs(6))});
    std::vector<std::optional<std::int64_t>> selected;
    std::vector<RationalTime> seeks;
    h.view->onMarkerSelect = [&](const std::optional<TimelineMarker>& m) {
        selected.push_back(m ? std::optional<std::int64_t>(m->id) : std::nullopt);
    };
    h.view->onSeek = [&](const RationalTime& t) { seeks.push_back(t); };
    // 261 is 7 points from the markers at 254 and still hits. 261.5 misses, and a miss is reported
    // as nullopt rather than passed over in silence.
    h.view->handleMouseDown(MarkerHarness::xOf(3) + 7, 1);
    h.view->handleMouseDown(MarkerHarness::xOf(3) + 7.5 + 0.0, 1);
    EXPECT_EQ(selected, (std::vector<std::optional<std::int64_t>>{1, std::nullopt}));
    selected.clear();
    // 269 lies 15 points from the markers at 254 and at 284, out of reach of both. None of the
    // single clicks may seek.
    h.view->handleMouseDown(MarkerHarness::xOf(4.5), 1);
    EXPECT_EQ(selected, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
    EXPECT_TRUE(seeks.empty());
    // Double clicks seek to the marker's exact position, or to the clicked time.
    h.view->handleMouseDown(MarkerHarness::xOf(6) - 5, 2);
    h.view->handleMouseDown(MarkerHarness::xOf(4.5), 2);
    // As a clicked time 279 would be 5.5 s, but it hits marker 3 and yields that marker's 6 s. 269
    // hits nothing and yields 4.5 s, written as 9/2.
    EXPECT_EQ(seeks, (std::vector<RationalTime>{secs(6), secs(9, 2)}));
}

TEST(TimelineMarkerOverlayTest, TakesClicksOnlyInTheStripWhenThereAreMarkers)
{
    MarkerHarness h({markerAt(1, secs(3))});
    // The x is on the marker throughout, so only y decides: 30 and the bottom edge at 41 are
    // taken, 10 and 60 are not.
    EXPECT_TRUE(h.view->acceptsPoint({MarkerHarness::xOf(3), 30}));
    EXPECT_TRUE(h.view->acceptsPoint({MarkerHarness::xOf(3), 41}));
    EXPECT_FALSE(h.view->acceptsPoint({MarkerHarness::xOf(3), 10}));
    EXPECT_FALSE(h.view->acceptsPoint({MarkerHarness::xOf(3), 60}));
    MarkerHarness none({});
    EXPECT_FALSE(none.view->acceptsPoint({MarkerHarness::xOf(3), 30}));
}

TEST(TimelineMarkerOverlayTest, FlagsLinesAndTooltipsAtTheMarkersX)
{
    // Marker 3 lies beyond the visible 0 to 10 s.
    MarkerHarness h({markerAt(1, secs(3), "Scene 12"), markerAt(2, secs(9)), markerAt(3, secs(20), "off")});
    h.view->setSelectedMarkerID(2);
    QImage image = blankImage(336, 200);
    {
        // The inner block destroys the painter, which ends painting before the pixels are read.
        QPainter painter(&image);
        h.view->paintOverlay(painter);
    }
    // Strip from y 23 to 41; flags from 23.5, 10 points tall.
    const double x1 = MarkerHarness::xOf(3) + 0.5;
    EXPECT_TRUE(near(pixel(image, x1, 26), roleColour(ColourRole::yellow, true), 40));
    EXPECT_TRUE(near(pixel(image, x1, 120), roleColour(ColourRole::yellow, true), 40));
    const double x2 = MarkerHarness::xOf(9) + 0.5;
    // Being selected, marker 2 takes the breakpoint handle colour instead of yellow.
    EXPECT_TRUE(near(pixel(image, x2, 26), breakpointHandleColour(true), 40));
    EXPECT_EQ(pixel(image, MarkerHarness::xOf(4), 120).alpha(), 0);

    // Flag and label of marker 1, flag of marker 2; nothing for the one off screen.
    ASSERT_EQ(h.view->tooltipEntries().size(), 3u);
    EXPECT_EQ(h.view->tooltipText({x1, 30}), "Scene 12\n3.000s\nClick selects \u00b7 double-click jumps here");
    // rfind() limited to position 0 tests for a prefix, leaving the rest of the tooltip open.
    EXPECT_EQ(h.view->tooltipText({x2, 30}).rfind("Marker\n9.000s", 0), 0u);
    EXPECT_EQ(h.view->tooltipText({MarkerHarness::xOf(8), 60}), "");
}

TEST(TimelineMarkerOverlayTest, LabelsGiveWayToEachOtherAndToTheNextFlag)
{
    // Markers `every` seconds apart across the 10 s window (10 points a
    // second), each labelled `label` followed by its number.
    struct Row {
        double every;
        const char* label;
        std::size_t drawn; // labels drawn
        std::size_t cut;   // of them, cut at their tail
    };
    // At 5 s spacing there are markers at 0, 5 and 10 s but only two labels, since the last marker
    // stands on the content's right edge at 324 with no room beside it.
    const std::vector<Row> rows{
        {5, "Reel", 2, 0},                         // room to spare
        {3, "A long scene name ", 2, 2},           // each stops short of the next flag
        {1, "M", 0, 0},                            // dense: no letter fits, every label gives way
        {6, "Past the end of the content ", 2, 2}, // the last is cut at the content's end
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<TimelineMarker> markers;
        for (int i = 0; i * row.every <= 10; ++i)
            markers.push_back(markerAt(i + 1, rationalFromSeconds(i * row.every), row.label + std::to_string(i)));
        MarkerHarness h(markers);
        // Id 2 is the second marker, made with i = 1. Selecting it brings its larger halo into the
        // overlap check below.
        h.view->setSelectedMarkerID(2);
        const TimelineLayout layout = h.view->makeLayout();
        const auto visible = h.view->visibleMarkers(layout);
        const auto labels = h.view->labelPlacements(layout, visible);
        EXPECT_EQ(labels.size(), row.drawn);
        std::size_t cut = 0;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto& label = labels[i];
            // U+2026 is the ellipsis that ends a shortened label.
            cut += label.text.endsWith(QChar(0x2026)) ? 1 : 0;
            EXPECT_LE(label.rect.right(), layout.contentRect().right() - 2);
            if (i > 0) {
                EXPECT_GE(label.rect.left(), labels[i - 1].rect.right() + 6);
            }
            // No flag, the selected one's halo included, lies over a label.
            for (const auto& v : visible) {
                const QRectF flag =
                    markerFlagPath(v.lineX, layout.markerStripRect(), v.selected ? 3 : 0).boundingRect();
                EXPECT_FALSE(flag.intersects(label.rect)) << label.text.toStdString() << " under marker " << v.index;
            }
        }
        EXPECT_EQ(cut, row.cut);
    }
}

TEST(TimelineMarkerOverlayTest, FlagPathScalesAboutItsCentre)
{
    const QRectF strip(0, 23, 100, 18);
    // The flag is 8 points wide and centred on the line, so its left edge is 50.5 - 4 = 46.5.
    const QRectF plain = markerFlagPath(50.5, strip, 0).boundingRect();
    EXPECT_EQ(plain, QRectF(46.5, 23.5, 8, 10));
    // Growing by 3 at top and bottom takes the height from 10 to 16, a factor of 1.6, so the width
    // becomes 8 * 1.6 = 12.8. The centre stays at 23.5 + 5 = 28.5.
    const QRectF halo = markerFlagPath(50.5, strip, 3).boundingRect();
    EXPECT_NEAR(halo.width(), 12.8, 1e-9);
    EXPECT_NEAR(halo.center().y(), 28.5, 1e-9);
}

} // namespace
} // namespace turnvale
