/*
 * Checks window geometry with exact numbers: the size after a load, the resize drag, the size menu
 * and the overlay text box. The functions under test take plain values and return their result, so
 * the cases share no state and can run in any order. Odd input such as a zero height, NaN or
 * infinity must still give a usable result.
 */
#include "Lumenhold/WindowGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumenhold {
namespace {

TEST(WindowGeometryTest, ContentSizeAfterALoad)
{
    // The width stays 640 and the height follows the aspect: 720 / 576 is 1.25, and 640 / 1.25 =
    // 512. A zero height gives the 16:9 size.
    EXPECT_EQ(contentSizeForLoad(1920, 1080), (WindowSize{640, 360}));
    EXPECT_EQ(contentSizeForLoad(720, 576), (WindowSize{640, 512}));
    EXPECT_EQ(contentSizeForLoad(1920, 0), (WindowSize{640, 360}));
    EXPECT_EQ(contentSizeForLoad(1, 1000), (WindowSize{640, 6400})) << "aspect at least 0.1";
}

TEST(WindowGeometryTest, ResizeDragKeepsAspectAndTopLeft)
{
    const WindowRect start{100, 50, 640, 360};
    // 640 + 160 = 800 and 800 * 9 / 16 = 450; the 10 down is ignored.
    EXPECT_EQ(resizeDragFrame(start, 160, 10), (WindowRect{100, 50, 800, 450})) << "horizontal leads";
    EXPECT_EQ(resizeDragFrame(start, 0, 90), (WindowRect{100, 50, 800, 450})) << "down enlarges";
    EXPECT_EQ(resizeDragFrame(start, -600, 0), (WindowRect{100, 50, 200, 112.5})) << "never below 200 wide";
    EXPECT_TRUE(isInResizeCorner(620, 340, 640, 360));
    EXPECT_FALSE(isInResizeCorner(600, 340, 640, 360));
    EXPECT_FALSE(isInResizeCorner(620, 300, 640, 360));
}

TEST(WindowGeometryTest, SizeMenuFollowsFullScreen)
{
    const auto windowed = sizeMenuItems(false);
    ASSERT_EQ(windowed.size(), 6u);
    EXPECT_EQ(windowed[0], (SizeMenuItem{"25%", "0.25"}));
    EXPECT_EQ(windowed[3], (SizeMenuItem{"", ""}));
    EXPECT_EQ(windowed[5], (SizeMenuItem{"Full Screen", "fullscreen"}));
    EXPECT_EQ(sizeMenuItems(true)[5], (SizeMenuItem{"Exit Full Screen", "fit"}));
}

TEST(WindowGeometryTest, OverlayFontAndPlacement)
{
    EXPECT_EQ(overlayFontSize(100, 0.07), 8) << "7 points are raised to 8";
    EXPECT_EQ(overlayFontSize(360, 0.1), 36);
    EXPECT_EQ(overlayFontSize(360, std::nan("")), 8);
    EXPECT_DOUBLE_EQ(overlayCornerRadius(20, true), 8.4);
    EXPECT_EQ(overlayCornerRadius(20, false), 0);

    // Default place: centred, its centre 90 % down (top-left origin).
    const OverlayPlacement placed = placeOverlay(640, 360, 100, 20, 0.5, 0.9);
    // Padding turns the 100 x 20 text into 120 x 31. x is 320 - 60 = 260; y is 324 - 15.5 = 308.5,
    // which ends as 308.
    EXPECT_EQ(placed.box, (WindowRect{260, 308, 120, 31}));
    EXPECT_EQ(placed.label, (WindowRect{10, 6, 100, 20}));
    // Near the top; pushed inside at the edges; wider than the view: x 0.
    EXPECT_EQ(placeOverlay(640, 360, 100, 20, 0.5, 0.1).box.y, 20);
    EXPECT_EQ(placeOverlay(640, 360, 100, 20, 1.0, 1.0).box, (WindowRect{520, 329, 120, 31}));
    EXPECT_EQ(placeOverlay(640, 360, 100, 20, -1.0, -1.0).box, (WindowRect{0, 0, 120, 31}));
    EXPECT_EQ(placeOverlay(100, 360, 200, 20, 0.5, 0.9).box.x, 0);
    EXPECT_EQ(placeOverlay(640, 360, 100, 20, std::nan(""), INFINITY).box.x, 0);
}

} // namespace
} // namespace lumenhold
