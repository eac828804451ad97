/*
 * Compares the palette with a full table of expected colours and checks how the appearance is
 * chosen. Each palette member is resolved for light, for dark and for no appearance at all, and
 * the result is compared component by component. A second table feeds the debug setting and the
 * system's dark flag to resolveAppearance(). A deliberate colour change therefore has to be made
 * both in the palette and in the table here.
 */
#include "Turnvale/shell/AppPalette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace turnvale {
namespace {

using C = PaletteColor;
using M = AppPalette::Member;

// Compares within 1e-9 because a colour may be computed by another route than the literal here, as
// with the gold glyph, and differ in the last bits. The smallest step written in the table is
// 0.001, a million times larger, so a real edit still fails. The label tells which member and
// appearance went wrong.
void expectNear(const PaletteColor& got, const PaletteColor& want, const std::string& what)
{
    EXPECT_NEAR(got.red, want.red, 1e-9) << what;
    EXPECT_NEAR(got.green, want.green, 1e-9) << what;
    EXPECT_NEAR(got.blue, want.blue, 1e-9) << what;
    EXPECT_NEAR(got.alpha, want.alpha, 1e-9) << what;
}

// The light column does double duty: it is the expected value for the light appearance and also
// for an absent one.
TEST(AppPalette, EveryMemberResolvesInLightAndDark)
{
    struct Row {
        M member;
        PaletteColor light;
        PaletteColor dark;
    };
    // hsb(43/360, 1, b) is (b, b * 43/60, 0): the hue sits in the red-yellow sixth.
    const double goldFraction = 43.0 / 60.0;
    // Rows in braces spell out alpha as the fourth number, for colours laid over others. For
    // renderedEffectsGlyph the green part is worked out from the hue: 0.58 * 43/60 is about 0.4157
    // in light and 0.42 * 43/60 is 0.301 in dark. The status colours are meant to be equal in both
    // columns. The timeline and canvas backgrounds share their values too, but each has its own
    // row, so changing one means changing only that row.
    const std::vector<Row> rows{
        {M::counterScreen, C::rgb(0.847, 0.871, 0.812), C::rgb(0.055, 0.09, 0.075)},
        {M::counterScreenBorder, C::rgb(0.725, 0.749, 0.682), C::rgb(0.10, 0.12, 0.11)},
        {M::counterBezel, {0, 0, 0, 0.18}, {0, 0, 0, 0.45}},
        {M::counterDigits, C::rgb(0.11, 0.161, 0.086), C::rgb(0.74, 0.92, 0.55)},
        {M::counterSecondaryDigits, C::rgb(0.20, 0.251, 0.169), C::rgb(0.58, 0.74, 0.50)},
        {M::counterCaption, C::rgb(0.353, 0.42, 0.314), C::rgb(0.50, 0.62, 0.46)},
        {M::counterCaptionFallback, C::rgb(0.55, 0.42, 0.12), C::rgb(0.78, 0.66, 0.40)},
        {M::buttonTop, C::rgb(0.97, 0.97, 0.97), C::rgb(0.205, 0.215, 0.235)},
        {M::buttonBottom, C::rgb(0.86, 0.86, 0.86), C::rgb(0.155, 0.16, 0.175)},
        {M::buttonHoverTop, C::rgb(1, 1, 1), C::rgb(0.245, 0.255, 0.275)},
        {M::buttonHoverBottom, C::rgb(0.92, 0.92, 0.92), C::rgb(0.19, 0.195, 0.215)},
        {M::buttonPressedTop, C::rgb(0.74, 0.74, 0.74), C::rgb(0.115, 0.12, 0.135)},
        {M::buttonPressedBottom, C::rgb(0.66, 0.66, 0.66), C::rgb(0.085, 0.09, 0.10)},
        {M::playActiveTop, C::rgb(0.42, 0.74, 0.46), C::rgb(0.30, 0.62, 0.36)},
        {M::playActiveBottom, C::rgb(0.34, 0.62, 0.36), C::rgb(0.22, 0.50, 0.28)},
        {M::renderedGoldTop, C::rgb(0.99, 0.83, 0.18), C::rgb(0.86, 0.72, 0.08)},
        {M::renderedGoldBottom, C::rgb(0.91, 0.72, 0.10), C::rgb(0.72, 0.58, 0.04)},
        {M::buttonBorder, {0, 0, 0, 0.18}, {0, 0, 0, 0.55}},
        {M::buttonHoverBorder, {0, 0, 0, 0.30}, {1, 1, 1, 0.18}},
        {M::buttonHighlight, {1, 1, 1, 0.55}, {1, 1, 1, 0.08}},
        {M::buttonGlyph, C::rgb(0.20, 0.20, 0.20), C::rgb(0.86, 0.88, 0.92)},
        {M::activeButtonGlyph, C::rgb(1, 1, 1), C::rgb(0.96, 0.99, 0.92)},
        {M::disabledButtonGlyph, {0, 0, 0, 0.30}, {1, 1, 1, 0.25}},
        {M::renderedEffectsGlyph, C::rgb(0.58, 0.58 * goldFraction, 0), C::rgb(0.42, 0.42 * goldFraction, 0)},
        {M::playGlyph, C::rgb(0.18, 0.52, 0.22), C::rgb(0.55, 0.86, 0.55)},
        {M::stopGlyph, C::rgb(0.16, 0.36, 0.78), C::rgb(0.55, 0.74, 0.96)},
        {M::waveformZoomTop, C::rgb(0.22, 0.66, 0.90), C::rgb(0.12, 0.52, 0.74)},
        {M::waveformZoomBottom, C::rgb(0.07, 0.53, 0.80), C::rgb(0.07, 0.42, 0.62)},
        {M::waveformZoomFaintTop, C::rgb(0.80, 0.90, 0.97), C::rgb(0.17, 0.28, 0.35)},
        {M::waveformZoomFaintBottom, C::rgb(0.70, 0.83, 0.93), C::rgb(0.13, 0.22, 0.28)},
        {M::tileTop, C::rgb(0.93, 0.93, 0.93), C::rgb(0.19, 0.20, 0.22)},
        {M::tileBottom, C::rgb(0.89, 0.89, 0.89), C::rgb(0.165, 0.175, 0.195)},
        {M::tileBorder, {0, 0, 0, 0.10}, {0, 0, 0, 0.45}},
        {M::tileText, C::rgb(0.20, 0.20, 0.20), C::rgb(0.88, 0.88, 0.88)},
        {M::tileCaption, C::rgb(0.42, 0.42, 0.42), C::rgb(0.62, 0.62, 0.62)},
        {M::divider, {0, 0, 0, 0.22}, {0, 0, 0, 0.65}},
        {M::inspectorBackground, C::rgb(0.81, 0.81, 0.81), C::rgb(0.17, 0.17, 0.17)},
        {M::timelineBackground, C::rgb(0.87, 0.87, 0.87), C::rgb(0.13, 0.13, 0.13)},
        {M::statusGreen, C::rgb(0.40, 0.74, 0.45), C::rgb(0.40, 0.74, 0.45)},
        {M::statusAmber, C::rgb(0.95, 0.75, 0.30), C::rgb(0.95, 0.75, 0.30)},
        {M::statusRed, C::rgb(0.95, 0.45, 0.35), C::rgb(0.95, 0.45, 0.35)},
        {M::canvasBackground, C::rgb(0.87, 0.87, 0.87), C::rgb(0.13, 0.13, 0.13)},
        {M::canvasAlternateRow, C::rgb(0.83, 0.83, 0.83), C::rgb(0.16, 0.16, 0.16)},
        {M::canvasHeaderBackground, C::rgb(0.81, 0.81, 0.81), C::rgb(0.17, 0.17, 0.17)},
        {M::canvasTrackNumberColumn, C::rgb(0.74, 0.74, 0.74), C::rgb(0.135, 0.135, 0.135)},
        {M::canvasToggleOffFill, C::rgb(0.60, 0.60, 0.60), C::rgb(0.10, 0.10, 0.10)},
        {M::canvasToggleOffBorder, {0, 0, 0, 0.30}, {0, 0, 0, 0.55}},
        {M::canvasToggleOffLabel, C::rgb(0.96, 0.96, 0.96), C::rgb(0.70, 0.70, 0.70)},
        {M::canvasAutomationLine, C::rgb(0.95, 0.78, 0.10), C::rgb(1.0, 0.86, 0.30)},
        {M::canvasAutomationPoint, C::rgb(0.85, 0.65, 0.05), C::rgb(1.0, 0.92, 0.45)},
        {M::canvasAutomationLineShadow, {0, 0, 0, 0.30}, {0, 0, 0, 0.30}},
        {M::canvasAutomationPointCore, C::rgb(1, 1, 1), C::rgb(1, 1, 1)},
    };
    // Stops before the loop when a member was added to or removed from the palette without the
    // same change in the table.
    ASSERT_EQ(rows.size(), AppPalette::entries().size()) << "every member has a row";
    for (const Row& row : rows) {
        // Made into a string of its own so that the appearance can be appended to the label.
        const std::string name(AppPalette::entry(row.member).name);
        // A lookup must return the entry of the member asked for; an entry stored in the wrong
        // place is caught here, before its colours confuse the picture.
        EXPECT_EQ(AppPalette::entry(row.member).member, row.member) << name;
        expectNear(AppPalette::resolve(row.member, Appearance::light), row.light, name + " light");
        expectNear(AppPalette::resolve(row.member, Appearance::dark), row.dark, name + " dark");
        // No matching appearance resolves to the light value.
        expectNear(AppPalette::resolve(row.member, std::nullopt), row.light, name + " unmatched");
    }
}

// Setting 1 forces light and 2 forces dark. With 0, and with the out-of-range values 3 and -1, the
// system's choice decides.
TEST(AppPalette, AppearanceFollowsTheDebugSettingThenTheSystem)
{
    struct Case {
        int setting;
        bool systemDark;
        Appearance want;
    };
    // The forced settings are paired with the opposite system value, so following the system by
    // mistake would fail: 1 with a dark system must give light, and 2 with a light system must
    // give dark. The value 3 is tried with both system values to show that it follows them and has
    // no fixed result.
    for (const Case& c : std::vector<Case>{{0, false, Appearance::light},
                                           {0, true, Appearance::dark},
                                           {1, true, Appearance::light},
                                           {2, false, Appearance::dark},
                                           {3, false, Appearance::light},
                                           {3, true, Appearance::dark},
                                           {-1, true, Appearance::dark}})
        EXPECT_EQ(resolveAppearance(c.setting, c.systemDark), c.want) << c.setting << " " << c.systemDark;
}

} // namespace
} // namespace turnvale
