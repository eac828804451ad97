/*
 * Checks the colours, shadow, scale and corner radii a transport button is drawn with.
 * transportButtonColors takes a style, the button's state and the light or dark appearance, and
 * the tests settle which wins when several apply. Dimming beats the active state and hover,
 * pressing beats the active fill, and the active fill beats the hover fill.
 */
#include "Turnvale/transport/TransportButtonChrome.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace deck_palette;

TEST(TransportButtonChrome, DisabledOrLooksDisabledDrawsDimmedRestRegardlessOfActive)
{
    TransportButtonStyle active;
    active.isActive = true;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        // The three flags are enabled, pressed and hovered, in that order.
        const auto disabled = transportButtonColors(active, {false, false, false}, appearance);
        EXPECT_EQ(disabled.fillTop, buttonRestTop.resolve(appearance).withOpacity(0.55));
        EXPECT_EQ(disabled.fillBottom, buttonRestBottom.resolve(appearance).withOpacity(0.55));
        EXPECT_EQ(disabled.glyph, glyphDisabled.resolve(appearance));

        TransportButtonStyle looks = active;
        looks.looksDisabled = true;
        // The button is enabled and hovered here, yet looksDisabled alone gives it the same dimmed
        // fill as a disabled one.
        EXPECT_EQ(transportButtonColors(looks, {true, false, true}, appearance).fillTop, disabled.fillTop);
        EXPECT_EQ(transportButtonColors(looks, {true, false, true}, appearance).border,
            buttonBorder.resolve(appearance)); // no hover border on a dimmed key
    }
}

TEST(TransportButtonChrome, PressedBeatsActiveForFillButActiveGlyphStays)
{
    TransportButtonStyle style;
    style.isActive = true;
    style.neutralGlyphTint = transportPlayTint;
    const auto pressed = transportButtonColors(style, {true, true, true}, Appearance::light);
    EXPECT_EQ(pressed.fillTop, buttonPressedTop.light);
    // The glyph follows the active state even while pressed, and the neutral tint set above has no
    // say in it.
    EXPECT_EQ(pressed.glyph, glyphOnActive.light);
    EXPECT_FALSE(pressed.hasShadow);
    EXPECT_DOUBLE_EQ(pressed.scale, 0.97);
    EXPECT_EQ(pressed.border, buttonBorder.light);

    const auto resting = transportButtonColors(style, {true, false, true}, Appearance::light);
    EXPECT_EQ(resting.fillTop, activePlayTop.light); // active beats hover
    // Hover loses the fill to the active state but still shows in the border.
    EXPECT_EQ(resting.border, buttonBorderHover.light);
}

TEST(TransportButtonChrome, NeutralTintTurnsPlainWhilePressed)
{
    TransportButtonStyle style;
    style.neutralGlyphTint = transportStopTint;
    // A state left at its defaults is an enabled button at rest: the tint shows, not the disabled
    // glyph.
    EXPECT_EQ(transportButtonColors(style, {}, Appearance::dark).glyph, transportStopTint.dark);
    EXPECT_EQ(transportButtonColors(style, {true, true, false}, Appearance::dark).glyph, glyph.dark);
    EXPECT_EQ(transportButtonColors(style, {true, false, true}, Appearance::dark).fillTop, buttonHoverTop.dark);
}

TEST(TransportButtonChrome, FamiliesAndFaintGlyph)
{
    struct Case {
        TransportActiveFamily family;
        DynamicColor top;
        DynamicColor glyphColor;
    };
    // The faint zoom fill is the one family here that keeps the ordinary glyph while active.
    const Case cases[] = {
        {TransportActiveFamily::play, activePlayTop, glyphOnActive},
        {TransportActiveFamily::renderedGold, activeGoldTop, glyphOnActive},
        {TransportActiveFamily::waveformZoom, activeZoomTop, glyphOnActive},
        {TransportActiveFamily::waveformZoomFaint, activeZoomFaintTop, glyph},
    };
    for (const Case& c : cases) {
        TransportButtonStyle style;
        style.isActive = true;
        style.activeFamily = c.family;
        const auto colors = transportButtonColors(style, {}, Appearance::dark);
        EXPECT_EQ(colors.fillTop, c.top.dark);
        EXPECT_EQ(colors.glyph, c.glyphColor.dark);
    }
}

TEST(TransportButtonChrome, CornerRadii)
{
    // The first two radii belong to the top and the last two to the bottom; the edge not named
    // stays square.
    EXPECT_EQ(transportButtonRadii(TransportButtonCorners::all), (CornerRadii{5, 5, 5, 5}));
    EXPECT_EQ(transportButtonRadii(TransportButtonCorners::top), (CornerRadii{5, 5, 0, 0}));
    EXPECT_EQ(transportButtonRadii(TransportButtonCorners::bottom), (CornerRadii{0, 0, 5, 5}));
}

} // namespace
} // namespace turnvale
