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
            EXPECT_GE(drawing.labels[i].rect.left(), drawing.labels[i - 1].rect.right() + 6);
    }
}

TEST(TimelineRulerOverlayTest, LabelsOfTicksOnTheContentStayWholeOnItAtBothEdges)
{
    // Timecode from 01:00:00:00: the first label is the widest kind.
    struct Row {
        double start; // seconds
        double span;
    };
    for (const Row row : {Row{0, 10}, Row{0, 8}, Row{0.5, 10}, Row{2, 60}, Row{0, 600}}) {
        SCOPED_TRACE(row.start);
        RulerHarness h(secs(static_cast<std::int64_t>(row.span)));
        auto document = std::make_shared<TimelineDocument>(*h.document);
        document->compositionStart = secs(3600);
        document->timecode = TimelineTimecode{3600 * 25, 25, false, TimelineRational{25, 1}};
        h.view->setDocument(document);
        TimelineViewport viewport = TimelineViewport::fitted(document.get());
        viewport.visibleStart = rationalFromSeconds(row.start);
        viewport.visibleDuration = rationalFromSeconds(row.span);
        h.view->setViewport(viewport);
        const auto drawing = h.view->tickDrawing(h.view->makeLayout());
        ASSERT_FALSE(drawing.labels.empty());
        const double left = 224;
        const double right = 836 - 12;
        bool sawEdge = false;
        for (const auto& label : drawing.labels) {
            if (label.tickX >= left && label.tickX <= right) {
                EXPECT_GE(label.rect.left(), left) << label.text;
                EXPECT_LE(label.rect.right(), right) << label.text;
                sawEdge = sawEdge || label.rect.left() == left;
            } else {
                EXPECT_DOUBLE_EQ(label.rect.center().x(), label.tickX) << label.text; // partly shown, as before
            }
        }
        if (row.start == 0) { // the start's tick sits on the edge; its label begins there
            EXPECT_TRUE(sawEdge);
            EXPECT_EQ(drawing.labels.front().text, "01:00:00:00");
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
