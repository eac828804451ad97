/*
 * Checks how wide the inspector pane is during and after a drag, and what it shows for each kind
 * of selection. A drag runs from beginResize through any number of updateResize calls to
 * endResize, which stores the live width and returns it, or returns nothing if the pointer never
 * moved.
 */
#include "Turnvale/main-window/InspectorPaneContent.h"
#include "Turnvale/main-window/InspectorPaneWidth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace turnvale {
namespace {

TEST(InspectorPaneTest, WidthsFollowTheDragWithinTheLimits)
{
    struct Row {
        double remembered;
        double dx;
        double live;
    };
    // The width is the remembered one minus dx, held within 240 to 480, so dragging left widens:
    // 280 + 100 = 380. The drag starts from the remembered value as it is: 100 + 50 = 150 shows as
    // 240, where starting from the clamped 240 would give 290.
    const std::vector<Row> rows{
        {280, -100, 380}, {280, 100, 240}, {280, -300, 480}, {280, 0, 280}, {600, 0, 480}, {100, -50, 240},
    };
    for (const Row& row : rows) {
        InspectorPaneWidth width(row.remembered);
        width.beginResize();
        width.updateResize(row.dx);
        EXPECT_EQ(width.effectiveWidth(), row.live) << row.remembered << " " << row.dx;
        EXPECT_EQ(width.endResize(), row.live);
        EXPECT_EQ(width.inspectorWidth(), row.live);
        EXPECT_EQ(width.liveWidth(), std::nullopt);
    }

    EXPECT_EQ(InspectorPaneWidth{}.effectiveWidth(), 280);
    // NaN has no order, so it needs a defined result: the lower limit.
    EXPECT_EQ(InspectorPaneWidth::clamp(std::numeric_limits<double>::quiet_NaN()), 240);
    // A remembered width outside the limits shows clamped but is kept as is.
    InspectorPaneWidth wide(900);
    EXPECT_EQ(wide.effectiveWidth(), 480);
    EXPECT_EQ(wide.inspectorWidth(), 900);

    // A click without movement, and a mouse-up without a drag, store nothing.
    InspectorPaneWidth clicked(300);
    clicked.beginResize();
    EXPECT_EQ(clicked.endResize(), std::nullopt);
    EXPECT_EQ(clicked.endResize(), std::nullopt);
    EXPECT_EQ(clicked.inspectorWidth(), 300);

    // Drags are measured from where they began, not accumulated.
    InspectorPaneWidth dragging(280);
    dragging.beginResize();
    dragging.updateResize(-20);
    dragging.updateResize(-50);
    // 280 + 50 = 330. Adding up both moves would give 350.
    EXPECT_EQ(dragging.effectiveWidth(), 330);
}

TEST(InspectorPaneTest, ContentForEachSelection)
{
    using Content = InspectorPaneContent;
    EXPECT_EQ(Content::forSelection(std::nullopt), Content{});
    EXPECT_EQ(Content::forSelection(TimelineSelection::ofClips({{1, 2}, {1, 3}})),
        (Content{std::nullopt, InspectorPlaceholder::multipleItems}));
    EXPECT_EQ(Content::forSelection(TimelineSelection::ofClips({{1, 2}})),
        (Content{InspectedItem{TimelineClipSelection{1, 2}}, InspectorPlaceholder::nothingSelected}));
    // A time range has nothing to inspect and looks the same as no selection.
    EXPECT_EQ(Content::forSelection(TimelineSelection::ofTimeRange({})), Content{});
    EXPECT_EQ(Content::forSelection(TimelineSelection::ofMarker(3)).inspectedItem, InspectedItem{SelectedMarker{3}});
}

} // namespace
} // namespace turnvale
