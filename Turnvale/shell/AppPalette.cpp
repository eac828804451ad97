/*
 * Turns a named colour and a look into the colour to draw with. resolveAppearance() reduces the
 * debug setting and the system's darkness to one look; resolve() then finds the member's row and
 * lets chooseVariant() take one of its two values. Rows are found by position, so the table and
 * the Member enumeration must keep the same order. The colours themselves are fixed numbers, apart
 * from those that hsb() converts to red, green and blue.
 */
#include "Turnvale/shell/AppPalette.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

// The debug setting is tested before the system: 1 on a dark system still gives light, while 0 or
// 7 on a dark system gives dark.
Appearance resolveAppearance(int debugAppearance, bool systemWindowIsDark)
{
    if (debugAppearance == 1)
        return Appearance::light;
    if (debugAppearance == 2)
        return Appearance::dark;
    return systemWindowIsDark ? Appearance::dark : Appearance::light;
}

// The usual six-sector conversion. In each sector one component holds the full brightness v, one
// the minimum p, and the third either falls (q) or rises (t) with the position f inside the
// sector. Only the hue is brought into range; saturation and brightness are used as given.
PaletteColor PaletteColor::hsb(double hue, double saturation, double brightness)
{
    // Negative hues become 0 and whole turns wrap: 1.0 gives 0, and 1.25 gives 0.25 and so h =
    // 1.5. The result stays below 6, which keeps the sector within 0 to 5.
    const double h = std::fmod(std::max(hue, 0.0), 1.0) * 6.0;
    const double sector = std::floor(h);
    const double f = h - sector;
    const double v = brightness;
    const double p = v * (1 - saturation);
    const double q = v * (1 - saturation * f);
    const double t = v * (1 - saturation * (1 - f));
    // For hue 43/360, saturation 1 and brightness 0.58, h is about 0.717, so the sector is 0 and f
    // is 0.717. Then p is 0 and t is 0.58 * 0.717, about 0.416, giving roughly (0.58, 0.416, 0).
    switch (static_cast<int>(sector)) {
    case 0: return rgb(v, t, p);
    case 1: return rgb(q, v, p);
    case 2: return rgb(p, v, t);
    case 3: return rgb(p, q, v);
    case 4: return rgb(t, p, v);
    // Sector 5, from magenta back to red.
    default: return rgb(v, p, q);
    }
}

namespace {

using C = PaletteColor;
using M = AppPalette::Member;

std::vector<AppPalette::Entry> buildEntries()
{
    // Each row gives the light value first and the dark one second. Both have the same type, so
    // swapping them would still compile. A new member needs its row at the same position as in the
    // enumeration, since a row in the wrong place would shift the lookups after it.
    return {
        {M::counterScreen, "counterScreen", C::rgb(0.847, 0.871, 0.812), C::rgb(0.055, 0.09, 0.075)},
        {M::counterScreenBorder, "counterScreenBorder", C::rgb(0.725, 0.749, 0.682), C::rgb(0.10, 0.12, 0.11)},
        {M::counterBezel, "counterBezel", C::black(0.18), C::black(0.45)},
        {M::counterDigits, "counterDigits", C::rgb(0.11, 0.161, 0.086), C::rgb(0.74, 0.92, 0.55)},
        {M::counterSecondaryDigits, "counterSecondaryDigits", C::rgb(0.20, 0.251, 0.169), C::rgb(0.58, 0.74, 0.50)},
        {M::counterCaption, "counterCaption", C::rgb(0.353, 0.42, 0.314), C::rgb(0.50, 0.62, 0.46)},
        {M::counterCaptionFallback, "counterCaptionFallback", C::rgb(0.55, 0.42, 0.12), C::rgb(0.78, 0.66, 0.40)},
        {M::buttonTop, "buttonTop", C::grey(0.97), C::rgb(0.205, 0.215, 0.235)},
        {M::buttonBottom, "buttonBottom", C::grey(0.86), C::rgb(0.155, 0.16, 0.175)},
        {M::buttonHoverTop, "buttonHoverTop", C::grey(1.0), C::rgb(0.245, 0.255, 0.275)},
        {M::buttonHoverBottom, "buttonHoverBottom", C::grey(0.92), C::rgb(0.19, 0.195, 0.215)},
        {M::buttonPressedTop, "buttonPressedTop", C::grey(0.74), C::rgb(0.115, 0.12, 0.135)},
        {M::buttonPressedBottom, "buttonPressedBottom", C::grey(0.66), C::rgb(0.085, 0.09, 0.10)},
        {M::playActiveTop, "playActiveTop", C::rgb(0.42, 0.74, 0.46), C::rgb(0.30, 0.62, 0.36)},
        {M::playActiveBottom, "playActiveBottom", C::rgb(0.34, 0.62, 0.36), C::rgb(0.22, 0.50, 0.28)},
        {M::renderedGoldTop, "renderedGoldTop", C::rgb(0.99, 0.83, 0.18), C::rgb(0.86, 0.72, 0.08)},
        {M::renderedGoldBottom, "renderedGoldBottom", C::rgb(0.91, 0.72, 0.10), C::rgb(0.72, 0.58, 0.04)},
        {M::buttonBorder, "buttonBorder", C::black(0.18), C::black(0.55)},
        {M::buttonHoverBorder, "buttonHoverBorder", C::black(0.30), C::white(0.18)},
        {M::buttonHighlight, "buttonHighlight", C::white(0.55), C::white(0.08)},
        {M::buttonGlyph, "buttonGlyph", C::grey(0.20), C::rgb(0.86, 0.88, 0.92)},
        {M::activeButtonGlyph, "activeButtonGlyph", C::white(), C::rgb(0.96, 0.99, 0.92)},
        {M::disabledButtonGlyph, "disabledButtonGlyph", C::black(0.30), C::white(0.25)},
        {M::renderedEffectsGlyph, "renderedEffectsGlyph", C::hsb(43.0 / 360.0, 1, 0.58), C::hsb(43.0 / 360.0, 1, 0.42)},
        {M::playGlyph, "playGlyph", C::rgb(0.18, 0.52, 0.22), C::rgb(0.55, 0.86, 0.55)},
        {M::stopGlyph, "stopGlyph", C::rgb(0.16, 0.36, 0.78), C::rgb(0.55, 0.74, 0.96)},
        {M::waveformZoomTop, "waveformZoomTop", C::rgb(0.22, 0.66, 0.90), C::rgb(0.12, 0.52, 0.74)},
        {M::waveformZoomBottom, "waveformZoomBottom", C::rgb(0.07, 0.53, 0.80), C::rgb(0.07, 0.42, 0.62)},
        {M::waveformZoomFaintTop, "waveformZoomFaintTop", C::rgb(0.80, 0.90, 0.97), C::rgb(0.17, 0.28, 0.35)},
        {M::waveformZoomFaintBottom, "waveformZoomFaintBottom", C::rgb(0.70, 0.83, 0.93), C::rgb(0.13, 0.22, 0.28)},
        {M::tileTop, "tileTop", C::grey(0.93), C::rgb(0.19, 0.20, 0.22)},
        {M::tileBottom, "tileBottom", C::grey(0.89), C::rgb(0.165, 0.175, 0.195)},
        {M::tileBorder, "tileBorder", C::black(0.10), C::black(0.45)},
        {M::tileText, "tileText", C::grey(0.20), C::grey(0.88)},
        {M::tileCaption, "tileCaption", C::grey(0.42), C::grey(0.62)},
        {M::divider, "divider", C::black(0.22), C::black(0.65)},
        {M::inspectorBackground, "inspectorBackground", C::grey(0.81), C::grey(0.17)},
        {M::timelineBackground, "timelineBackground", C::grey(0.87), C::grey(0.13)},
        // Fixed: the same in both looks.
        {M::statusGreen, "statusGreen", C::rgb(0.40, 0.74, 0.45), C::rgb(0.40, 0.74, 0.45)},
        {M::statusAmber, "statusAmber", C::rgb(0.95, 0.75, 0.30), C::rgb(0.95, 0.75, 0.30)},
        {M::statusRed, "statusRed", C::rgb(0.95, 0.45, 0.35), C::rgb(0.95, 0.45, 0.35)},
        {M::canvasBackground, "Canvas.background", C::grey(0.87), C::grey(0.13)},
        {M::canvasAlternateRow, "Canvas.alternateRow", C::grey(0.83), C::grey(0.16)},
        {M::canvasHeaderBackground, "Canvas.headerBackground", C::grey(0.81), C::grey(0.17)},
        {M::canvasTrackNumberColumn, "Canvas.trackNumberColumn", C::grey(0.74), C::grey(0.135)},
        {M::canvasToggleOffFill, "Canvas.toggleOffFill", C::grey(0.60), C::grey(0.10)},
        {M::canvasToggleOffBorder, "Canvas.toggleOffBorder", C::black(0.30), C::black(0.55)},
        {M::canvasToggleOffLabel, "Canvas.toggleOffLabel", C::grey(0.96), C::grey(0.70)},
        {M::canvasAutomationLine, "Canvas.automationLine", C::rgb(0.95, 0.78, 0.10), C::rgb(1.0, 0.86, 0.30)},
        {M::canvasAutomationPoint, "Canvas.automationPoint", C::rgb(0.85, 0.65, 0.05), C::rgb(1.0, 0.92, 0.45)},
        {M::canvasAutomationLineShadow, "Canvas.automationLineShadow", C::black(0.30), C::black(0.30)},
        {M::canvasAutomationPointCore, "Canvas.automationPointCore", C::white(), C::white()},
    };
}

} // namespace

const std::vector<AppPalette::Entry>& AppPalette::entries()
{
    // Built on the first call, which the language makes thread-safe for a local static, and not
    // changed afterwards. References to its rows therefore stay valid, and the names view string
    // literals, which last for the whole run.
    static const std::vector<Entry> table = buildEntries();
    return table;
}

// counterBezel has the value 2 and so reads the third row. A member beyond the end of the table
// makes at() throw std::out_of_range, but a misplaced row is returned without any error.
const AppPalette::Entry& AppPalette::entry(Member member)
{
    // The table is in declaration order, so the member is its own index.
    return entries().at(static_cast<std::size_t>(member));
}

// An empty optional never equals a value, which is how a missing appearance ends up light. The
// dark colour comes first here, the reverse of the order in Entry.
PaletteColor AppPalette::chooseVariant(std::optional<Appearance> appearance, PaletteColor dark, PaletteColor light)
{
    return appearance == Appearance::dark ? dark : light;
}

// Returns a copy, so a caller that keeps the colour must resolve again after the look changes.
PaletteColor AppPalette::resolve(Member member, std::optional<Appearance> appearance)
{
    const Entry& e = entry(member);
    return chooseVariant(appearance, e.dark, e.light);
}

} // namespace turnvale
