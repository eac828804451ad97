#include "Turnvale/timeline-view/TimelineRulerOverlayView.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"
#include "tests/Turnvale/timeline-view/OverlayTestSupport.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <QFontMetricsF>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

// A ruler over a document with `timecode` (none: clock labels) starting at
// `origin` (01:00:00:00 at a whole rate), showing `span` seconds from `start`.
RulerHarness rulerWith(
    std::optional<TimelineTimecode> timecode, double width, double start, double span, RationalTime origin = secs(3600))
{
    RulerHarness h(secs(10), width);
    auto document = std::make_shared<TimelineDocument>(*h.document);
    document->compositionStart = origin;
    document->timecode = timecode;
    h.document = document;
    h.view->setDocument(document);
    TimelineViewport viewport = TimelineViewport::fitted(document.get());
    viewport.visibleStart = rationalFromSeconds(start);
    viewport.visibleDuration = rationalFromSeconds(span);
    h.view->setViewport(viewport);
    return h;
}

// The widest kind of label: a timecode starting at 01:00:00:00.
RulerHarness timecodeRuler(double width, double start, double span)
{
    return rulerWith(TimelineTimecode{3600 * 25, 25, false, TimelineRational{25, 1}}, width, start, span);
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

// Over the rates a turnover comes in, from a ruler a few labels wide to a
// wide one, at zooms from a few frames to an hour: the ruler keeps labels
// along its whole length (the larger step wins when labels crowd, so they
// thin out but never vanish) and no two of them come closer than the
// clearance. A 3.7 s 29.97 non-drop file beside the widest inspector, its
// whole length over 550 to 900 points, is among the rows.
TEST(TimelineRulerOverlayTest, LabelsThinOutButNeverVanishAtAnyRateWidthOrZoom)
{
    struct Rate {
        const char* name;
        std::optional<TimelineTimecode> timecode;
    };
    const std::vector<Rate> rates{{"clock", std::nullopt},
        {"23.976", TimelineTimecode{0, 24, false, TimelineRational{24000, 1001}}},
        {"24", TimelineTimecode{0, 24, false, TimelineRational{24, 1}}},
        {"25", TimelineTimecode{0, 25, false, TimelineRational{25, 1}}},
        {"29.97 NDF", TimelineTimecode{0, 30, false, TimelineRational{30000, 1001}}},
        {"29.97 DF", TimelineTimecode{0, 30, true, TimelineRational{30000, 1001}}},
        {"30", TimelineTimecode{0, 30, false, TimelineRational{30, 1}}},
        {"50", TimelineTimecode{0, 50, false, TimelineRational{50, 1}}},
        {"59.94 DF", TimelineTimecode{0, 60, true, TimelineRational{60000, 1001}}},
        {"25 without a rate", TimelineTimecode{0, 25, false, std::nullopt}}};
    overlayApplication(); // the label font is measured before any ruler exists
    const double widest =
        QFontMetricsF(TimelineRulerOverlayView::labelFont(true)).horizontalAdvance(QStringLiteral("00:00:00:00"));
    const double room = widest + TimelineRulerOverlayView::labelClearance;
    for (const Rate& rate : rates) {
        for (double content = 300; content <= 1700; content += 37) {
            for (const double span : {0.4, 1.0, 3.7, 10.0, 61.0, 600.0, 3700.0}) {
                for (const double start : {0.0, 1.37}) {
                    SCOPED_TRACE(::testing::Message()
                        << rate.name << ", ruler " << content << " pt, span " << span << " s from " << start);
                    const double width = content + 224 + 12;
                    RulerHarness h = rulerWith(rate.timecode, width, start, span);
                    const auto drawing = h.view->tickDrawing(h.view->makeLayout());
                    ASSERT_GE(drawing.labels.size(), content >= 4 * room ? 2u : 1u);
                    for (std::size_t i = 1; i < drawing.labels.size(); ++i)
                        ASSERT_GE(drawing.labels[i].rect.left(),
                            drawing.labels[i - 1].rect.right() + TimelineRulerOverlayView::labelClearance)
                            << drawing.labels[i - 1].text << " then " << drawing.labels[i].text;
                    // No stretch of the ruler longer than half of it, and the
                    // room of one label, goes unlabelled.
                    double edge = 224;
                    double widestGap = 0;
                    for (const auto& label : drawing.labels) {
                        widestGap = std::max(widestGap, label.rect.left() - edge);
                        edge = label.rect.right();
                    }
                    widestGap = std::max(widestGap, width - 12 - edge);
                    EXPECT_LE(widestGap, content / 2 + room);
                }
            }
        }
    }
}

// The labels of the 3.7 s 29.97 non-drop file read its whole timecode seconds
// at every ruler width from 550 to 900 points.
TEST(TimelineRulerOverlayTest, WholeSecondsOfA2997FileAreLabelledAcrossNarrowRulers)
{
    const TimelineTimecode ndf{0, 30, false, TimelineRational{30000, 1001}};
    for (double content = 550; content <= 900; content += 25) {
        SCOPED_TRACE(content);
        RulerHarness h = rulerWith(ndf, content + 224 + 12, 0, 3.7, RationalTime(108000 * 1001, 30000));
        std::string texts;
        for (const auto& label : h.view->tickDrawing(h.view->makeLayout()).labels) texts += label.text + " ";
        for (const char* second : {"01:00:00:00 ", "01:00:01:00 ", "01:00:02:00 ", "01:00:03:00 "})
            EXPECT_NE(texts.find(second), std::string::npos) << second << "missing from " << texts;
    }
}

// Labels as close as the clearance allows still read apart on screen: in
// the painted ruler at least 3 clear pixels part the ink of two neighbours,
// the start's label nudged onto the content included. The sweep meets pairs
// standing at the clearance itself.
TEST(TimelineRulerOverlayTest, NeighbouringLabelsInkNeverTouches)
{
    const QColor background = timelineBackgroundColour(true);
    int tightPairs = 0;
    for (double width = 600; width <= 1400; width += 3) {
        for (const double span : {3.7, 10.0, 61.0}) {
            for (const double start : {0.0, 0.3}) {
                SCOPED_TRACE(::testing::Message() << "width " << width << ", span " << span << " from " << start);
                RulerHarness h = timecodeRuler(width, start, span);
                const auto drawing = h.view->tickDrawing(h.view->makeLayout());
                QImage image = blankImage(static_cast<int>(width), 23);
                {
                    QPainter painter(&image);
                    h.view->paintOverlay(painter);
                }
                // The first and last columns, within a label's box and 3 beyond,
                // where the band of the capitals (above the ticks) is not background.
                const auto ink = [&](const QRectF& box) {
                    std::pair<int, int> columns{image.width(), -1};
                    for (int x = std::max(static_cast<int>(box.left()) - 3, 0);
                         x <= std::min(static_cast<int>(box.right()) + 3, image.width() - 1); ++x)
                        for (int y = 2; y <= 12; ++y)
                            if (!near(image.pixelColor(x, y), background, 24)) {
                                columns.first = std::min(columns.first, x);
                                columns.second = std::max(columns.second, x);
                            }
                    return columns;
                };
                for (std::size_t i = 1; i < drawing.labels.size(); ++i) {
                    const auto& before = drawing.labels[i - 1];
                    const auto& after = drawing.labels[i];
                    if (after.rect.left() - before.rect.right() < TimelineRulerOverlayView::labelClearance + 1)
                        ++tightPairs;
                    const int clear = ink(after.rect).first - ink(before.rect).second - 1;
                    EXPECT_GE(clear, 3) << before.text << " and " << after.text;
                }
            }
        }
    }
    EXPECT_GT(tightPairs, 0);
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
