#include "Turnvale/timeline-view/TimelineRulerOverlayView.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"
#include "tests/Turnvale/timeline-view/OverlayTestSupport.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace testing_views;

struct RulerHarness {
    std::shared_ptr<TimelineDocument> document;
    std::unique_ptr<TimelineRulerOverlayView> view;

    RulerHarness(RationalTime visibleDuration, double width = 836)
    {
        overlayApplication();
        document = std::make_shared<TimelineDocument>(documentWithTracks({{clipAt(1, secs(0), secs(600))}}));
        view = std::make_unique<TimelineRulerOverlayView>();
        view->resize(static_cast<int>(width), 23);
        view->setDocument(document);
        view->setDarkAppearance(true);
        TimelineViewport viewport = TimelineViewport::fitted(document.get());
        viewport.visibleStart = secs(0);
        viewport.visibleDuration = visibleDuration;
        view->setViewport(viewport);
    }
};

// A ruler over a document whose timecode starts at 01:00:00:00, the widest
// kind of label, showing `span` seconds from `start`.
RulerHarness timecodeRuler(double width, double start, double span)
{
    RulerHarness h(secs(10), width);
    auto document = std::make_shared<TimelineDocument>(*h.document);
    document->compositionStart = secs(3600);
    document->timecode = TimelineTimecode{3600 * 25, 25, false, TimelineRational{25, 1}};
    h.document = document;
    h.view->setDocument(document);
    TimelineViewport viewport = TimelineViewport::fitted(document.get());
    viewport.visibleStart = rationalFromSeconds(start);
    viewport.visibleDuration = rationalFromSeconds(span);
    h.view->setViewport(viewport);
    return h;
}

TEST(TimelineRulerOverlayTest, TicksOnHalfPointsAndLabelsKeepTheirClearance)
{
    for (const RationalTime span : {secs(10), secs(60), secs(600), secs(1, 10)}) {
        RulerHarness h(span);
        const auto drawing = h.view->tickDrawing(h.view->makeLayout());
        ASSERT_FALSE(drawing.ticks.empty());
        for (const auto& tick : drawing.ticks) {
            EXPECT_EQ(tick.x - std::floor(tick.x), 0.5);
            EXPECT_GE(tick.length, 0.5);
            EXPECT_GE(tick.x, 224 - 81);
            EXPECT_LE(tick.x, 824 + 81);
            if (tick.style == TimelineRulerMark::Style::major) {
                EXPECT_GE(tick.length, 2);
            }
        }
        for (std::size_t i = 1; i < drawing.labels.size(); ++i)
            EXPECT_GE(drawing.labels[i].rect.left(),
                drawing.labels[i - 1].rect.right() + TimelineRulerOverlayView::labelClearance);
    }
}

// Widths from a narrow timeline (the inspector at its widest beside the
// smallest window) to a wide one, at zooms from a few frames to minutes, from
// the start and scrolled: every label drawn stands whole on the content and
// clear of its neighbours. A label without room is left out, never cut or
// crowded.
TEST(TimelineRulerOverlayTest, LabelsWithoutRoomGiveWayAtEveryWidthAndZoom)
{
    const double left = 224;
    for (double width = 780; width <= 1900; width += 13) {
        for (const double span : {0.4, 2.0, 5.0, 8.2, 10.0, 33.0, 61.0, 600.0}) {
            for (const double start : {0.0, 0.3, 1.37}) {
                SCOPED_TRACE(::testing::Message() << "width " << width << ", span " << span << ", start " << start);
                RulerHarness h = timecodeRuler(width, start, span);
                const auto drawing = h.view->tickDrawing(h.view->makeLayout());
                const double right = width - 12;
                ASSERT_FALSE(drawing.labels.empty());
                for (const auto& label : drawing.labels) {
                    EXPECT_GE(label.rect.left(), left) << label.text;
                    EXPECT_LE(label.rect.right(), right) << label.text;
                    EXPECT_GE(label.tickX, left) << label.text;
                    EXPECT_LE(label.tickX, right + 0.5) << label.text;
                }
                for (std::size_t i = 1; i < drawing.labels.size(); ++i)
                    ASSERT_GE(drawing.labels[i].rect.left(),
                        drawing.labels[i - 1].rect.right() + TimelineRulerOverlayView::labelClearance)
                        << drawing.labels[i - 1].text << " then " << drawing.labels[i].text;
                if (start == 0) { // the start's tick sits on the edge; its label begins there
                    EXPECT_EQ(drawing.labels.front().text, "01:00:00:00");
                    EXPECT_EQ(drawing.labels.front().rect.left(), left);
                }
            }
        }
    }
}

TEST(TimelineRulerOverlayTest, LabelsOfTicksOnTheContentStayWholeOnItAtBothEdges)
{
    struct Row {
        double start; // seconds
        double span;
    };
    for (const Row row : {Row{0, 10}, Row{0, 8}, Row{0.5, 10}, Row{2, 60}, Row{0, 600}}) {
        SCOPED_TRACE(row.start);
        RulerHarness h = timecodeRuler(836, row.start, row.span);
        const auto drawing = h.view->tickDrawing(h.view->makeLayout());
        ASSERT_FALSE(drawing.labels.empty());
        const double left = 224;
        const double right = 836 - 12;
        for (const auto& label : drawing.labels) {
            EXPECT_GE(label.rect.left(), left) << label.text;
            EXPECT_LE(label.rect.right(), right) << label.text;
            // Centred on its tick unless an edge is in the way.
            if (label.tickX - label.rect.width() / 2 >= left && label.tickX + label.rect.width() / 2 <= right) {
                EXPECT_DOUBLE_EQ(label.rect.center().x(), label.tickX) << label.text;
            }
        }
    }
}

TEST(TimelineRulerOverlayTest, WithoutAViewportOnlyTheBackgroundIsDrawn)
{
    RulerHarness h(secs(10));
    h.view->setViewport(std::nullopt);
    QImage image = blankImage(836, 23);
    {
        QPainter painter(&image);
        h.view->paintOverlay(painter);
    }
    QImage background = blankImage(836, 23, timelineBackgroundColour(true));
    EXPECT_EQ(image, background);

    // With one, the caption and ticks mark the image.
    h.view->setViewport([&] {
        TimelineViewport v = TimelineViewport::fitted(h.document.get());
        v.visibleDuration = secs(10);
        return v;
    }());
    QImage drawn = blankImage(836, 23);
    {
        QPainter painter(&drawn);
        h.view->paintOverlay(painter);
    }
    EXPECT_NE(drawn, background);
    const auto drawing = h.view->tickDrawing(h.view->makeLayout());
    ASSERT_FALSE(drawing.ticks.empty());
    const auto& first = drawing.ticks.front();
    if (first.x >= 224) {
        const QColor tick = pixel(drawn, first.x, drawing.baselineY - 0.5);
        EXPECT_NE(tick, timelineBackgroundColour(true));
    }
}

} // namespace
} // namespace turnvale
