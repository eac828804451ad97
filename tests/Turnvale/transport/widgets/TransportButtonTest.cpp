/*
 * Checks the single key: which part of its shape takes clicks, which colours it paints and how it
 * reacts to a new style or palette. Colours are tested both as the values the key reports and as
 * pixels in a rendered image.
 */
#include "Turnvale/transport/widgets/TransportButton.h"
#include "Turnvale/transport/widgets/DeckPainting.h"

#include "WidgetTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using test::application;

// With the corners set to top, the upper two are round and the lower two square. A click at (1, 1)
// falls outside the shape and is ignored, while one at (1, 34) hits the key.
TEST(TransportButton, RoundedCornersAreNotClickableAndPaintTheFill)
{
    application();
    TransportButton key;
    TransportButtonStyle style;
    style.corners = TransportButtonCorners::top;
    key.setStyle(style);
    int clicks = 0;
    QObject::connect(&key, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&key, Qt::LeftButton, {}, QPoint(1, 1)); // rounded top-left corner
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&key, Qt::LeftButton, {}, QPoint(1, 34)); // square bottom-left corner
    EXPECT_EQ(clicks, 1);

    style.isActive = true;
    style.activeFamily = TransportActiveFamily::renderedGold;
    key.setStyle(style);
    const QImage image = test::render(key);
    const Appearance appearance = appearanceOf(key);
    // The sample has 576 pixels. Asking for 100 with a wide tolerance leaves room for the symbol
    // and the other shades of the fill.
    EXPECT_GT(test::countNear(image, QRect(4, 10, 36, 16), toQColor(deck_palette::activeGoldTop, appearance), 50), 100);

    style.flexibleWidth = true;
    key.setStyle(style);
    // Flexible width must not free the height: 50 is asked for and 36 is kept.
    key.resize(120, 50);
    EXPECT_EQ(key.height(), 36);
}

// The appearance follows the palette's window colour: white gives the light colours and a dark
// grey the dark ones. Setting the palette is enough, with no call to setStyle.
TEST(TransportButton, AppearanceChangeRecoloursWithoutRebuilding)
{
    application();
    TransportButton key;
    QPalette light = key.palette();
    light.setColor(QPalette::Window, Qt::white);
    key.setPalette(light);
    EXPECT_EQ(key.currentColors().fillTop, deck_palette::buttonRestTop.light);
    const QImage lightImage = test::render(key);
    // Copied from the light palette so that the window colour is the one thing that differs.
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    key.setPalette(dark);
    EXPECT_EQ(key.currentColors().fillTop, deck_palette::buttonRestTop.dark);
    const QImage darkImage = test::render(key);
    EXPECT_GT(test::countNear(lightImage, QRect(8, 8, 28, 10), toQColor(deck_palette::buttonRestTop.light), 25), 100);
    EXPECT_GT(test::countNear(darkImage, QRect(8, 8, 28, 10), toQColor(deck_palette::buttonRestTop.dark), 25), 100);
}

} // namespace
} // namespace turnvale
