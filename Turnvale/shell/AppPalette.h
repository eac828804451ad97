#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace turnvale {

// The two looks every palette colour has a value for.
enum class Appearance { light, dark };

// Which appearance to draw with: "TurnvaleDebugAppearance" 1 forces light, 2
// dark; any other value follows the system, which Qt 6.4 only tells through
// the lightness of the palette's window colour.
Appearance resolveAppearance(int debugAppearance, bool systemWindowIsDark);

// An sRGB colour with components and opacity from 0 to 1. Plain value.
struct PaletteColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static PaletteColor rgb(double r, double g, double b) { return {r, g, b, 1}; }
    static PaletteColor grey(double white) { return {white, white, white, 1}; }
    static PaletteColor black(double opacity) { return {0, 0, 0, opacity}; }
    static PaletteColor white(double opacity = 1) { return {1, 1, 1, opacity}; }
    // Hue, saturation and brightness from 0 to 1, full opacity.
    static PaletteColor hsb(double hue, double saturation, double brightness);

    bool operator==(const PaletteColor&) const = default;
};

// The program's named colours for the deck, the main window and the timeline
// canvas. Each member holds a light and a dark value and is resolved when it
// is drawn, so a change of appearance recolours without rebuilding anything.
// The table is built once; any thread may read it.
class AppPalette final {
public:
    enum class Member {
        counterScreen, counterScreenBorder, counterBezel, counterDigits, counterSecondaryDigits,
        counterCaption, counterCaptionFallback,
        buttonTop, buttonBottom, buttonHoverTop, buttonHoverBottom, buttonPressedTop, buttonPressedBottom,
        playActiveTop, playActiveBottom, renderedGoldTop, renderedGoldBottom,
        buttonBorder, buttonHoverBorder, buttonHighlight, buttonGlyph, activeButtonGlyph, disabledButtonGlyph,
        renderedEffectsGlyph, playGlyph, stopGlyph,
        waveformZoomTop, waveformZoomBottom, waveformZoomFaintTop, waveformZoomFaintBottom,
        tileTop, tileBottom, tileBorder, tileText, tileCaption, divider, inspectorBackground, timelineBackground,
        statusGreen, statusAmber, statusRed,
        canvasBackground, canvasAlternateRow, canvasHeaderBackground, canvasTrackNumberColumn,
        canvasToggleOffFill, canvasToggleOffBorder, canvasToggleOffLabel,
        canvasAutomationLine, canvasAutomationPoint, canvasAutomationLineShadow, canvasAutomationPointCore,
    };

    struct Entry {
        Member member;
        std::string_view name; // "counterDigits", "Canvas.background", ...
        PaletteColor light;
        PaletteColor dark;
    };

    // Every member, in declaration order.
    static const std::vector<Entry>& entries();
    static const Entry& entry(Member member);

    // The value for an appearance. No appearance (nothing matched) is light.
    static PaletteColor resolve(Member member, std::optional<Appearance> appearance);
    // The provider's choice between two values: dark only for the dark look.
    static PaletteColor chooseVariant(std::optional<Appearance> appearance, PaletteColor dark, PaletteColor light);
    static PaletteColor sRGB(double red, double green, double blue) { return PaletteColor::rgb(red, green, blue); }
};

} // namespace turnvale
