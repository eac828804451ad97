#include "Turnvale/timeline-view/CachedLayer.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace turnvale {
namespace {

// A widget's drawing, a pattern of its own coordinates (clear in places when
// it is an overlay's).
QImage widgetDrawing(bool transparent)
{
    QImage pattern(300, 400, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            pattern.setPixel(
                x, y, transparent && (x / 7 + y / 5) % 4 == 0 ? qRgba(0, 0, 0, 0) : qRgba(x % 256, y % 256, 90, 255));
    return pattern;
}

// After the visible part moves or shrinks the layer shows the same pixels,
// having drawn only what came into view; a larger one is drawn where new.
TEST(CachedLayerTest, AMovedVisibleAreaKeepsItsPixelsAndDrawsOnlyWhatCameIntoView)
{
    struct Row {
        const char* what;
        QRect to;
    };
    const QRect from(0, 100, 200, 100);
    const std::vector<Row> rows = {
        {"scrolled down", QRect(0, 130, 200, 100)},
        {"scrolled up", QRect(0, 60, 200, 100)},
        {"scrolled right", QRect(40, 100, 200, 100)},
        {"smaller", QRect(10, 110, 180, 80)},
        {"larger", QRect(0, 90, 240, 130)},
    };
    for (const bool transparent : {false, true})
        for (const Row& row : rows) {
            const QImage drawing = widgetDrawing(transparent);
            CachedLayer layer(transparent);
            QRegion drawn;
            const auto draw = [&](QPainter& painter, const QRect& area) {
                drawn += area;
                painter.drawImage(area.topLeft(), drawing, area);
            };
            const auto show = [&](const QRect& visible) {
                QImage target(drawing.size(), QImage::Format_ARGB32_Premultiplied);
                target.fill(Qt::transparent);
                QPainter painter(&target);
                layer.paint(painter, QRegion(visible), visible, 1.0, draw);
                return target;
            };
            show(from);
            drawn = QRegion();
            const QImage shown = show(row.to);
            EXPECT_EQ(drawn, QRegion(row.to) - QRegion(from)) << row.what << (transparent ? ", transparent" : "");
            int differing = 0;
            for (int y = row.to.top(); y <= row.to.bottom(); ++y)
                for (int x = row.to.left(); x <= row.to.right(); ++x)
                    differing += shown.pixel(x, y) != drawing.pixel(x, y) ? 1 : 0;
            EXPECT_EQ(differing, 0) << row.what << (transparent ? ", transparent" : "");
        }
}

} // namespace
} // namespace turnvale
