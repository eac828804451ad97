/*
 * Defines the transport deck's colours as compile-time constants, with no state and nothing to set
 * up. Each named entry pairs a light and a dark DeckColor, and drawing code picks one by calling
 * resolve() with the current appearance. The constants are inline, so several source files can
 * include them and share one definition.
 */
#pragma once

// Only the Appearance enum is taken from the application palette, so the
// deck and the rest of the program speak of one appearance type.
#include "Turnvale/shell/AppPalette.h"

namespace turnvale {

// sRGB with opacity.
struct DeckColor {
    // Channels are fractions from 0 to 1 and nothing here limits them. A default-constructed
    // colour is opaque black.
    double r = 0, g = 0, b = 0, a = 1;

    // The first argument is a grey level, not an opacity: white(0.2) is an opaque dark grey,
    // white(1, 0.25) a faint pure white.
    static constexpr DeckColor white(double level, double alpha = 1) { return {level, level, level, alpha}; }
    // Takes fractions, so 0 to 255 values must be divided by 255 first.
    static constexpr DeckColor rgb(double r, double g, double b) { return {r, g, b, 1}; }
    // Multiplies the existing opacity rather than replacing it: black(0.18) with 0.5 becomes 0.09.
    // The colour channels stay as they are, not premultiplied.
    constexpr DeckColor withOpacity(double alpha) const { return {r, g, b, a * alpha}; }
    bool operator==(const DeckColor&) const = default;
};

// A colour with a light and a dark variant, resolved at paint time so an
// appearance change recolours without rebuilding anything.
struct DynamicColor {
    // The palette entries below are filled by position, light first. Swapping these two fields
    // would still compile and exchange the appearances of every entry.
    DeckColor light;
    DeckColor dark;

    // A value other than dark resolves to the light variant.
    constexpr DeckColor resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    bool operator==(const DynamicColor&) const = default;
};

namespace deck_palette {

// The argument here is the opacity, unlike the first argument of DeckColor::white: black(0.3) lets
// the background through, white(0.3) covers it.
constexpr DeckColor black(double alpha) { return {0, 0, 0, alpha}; }

// Button chrome.
inline constexpr DynamicColor buttonRestTop{DeckColor::white(0.97), DeckColor::rgb(0.205, 0.215, 0.235)};
// Top and bottom entries form a pair with the brighter colour on top, and the active and tile
// fills follow the same order. Change both ends together to keep the shading.
inline constexpr DynamicColor buttonRestBottom{DeckColor::white(0.86), DeckColor::rgb(0.155, 0.16, 0.175)};
// Hover is brighter than rest at both ends in both appearances, for example 0.86 to 0.92 at the
// light bottom.
inline constexpr DynamicColor buttonHoverTop{DeckColor::white(1.0), DeckColor::rgb(0.245, 0.255, 0.275)};
inline constexpr DynamicColor buttonHoverBottom{DeckColor::white(0.92), DeckColor::rgb(0.19, 0.195, 0.215)};
// Pressed is darker than even the bottom of the resting pair: 0.74 against 0.86 in light.
inline constexpr DynamicColor buttonPressedTop{DeckColor::white(0.74), DeckColor::rgb(0.115, 0.12, 0.135)};
inline constexpr DynamicColor buttonPressedBottom{DeckColor::white(0.66), DeckColor::rgb(0.085, 0.09, 0.1)};
inline constexpr DynamicColor activePlayTop{DeckColor::rgb(0.42, 0.74, 0.46), DeckColor::rgb(0.3, 0.62, 0.36)};
inline constexpr DynamicColor activePlayBottom{DeckColor::rgb(0.34, 0.62, 0.36), DeckColor::rgb(0.22, 0.5, 0.28)};
inline constexpr DynamicColor activeGoldTop{DeckColor::rgb(0.99, 0.83, 0.18), DeckColor::rgb(0.86, 0.72, 0.08)};
inline constexpr DynamicColor activeGoldBottom{DeckColor::rgb(0.91, 0.72, 0.1), DeckColor::rgb(0.72, 0.58, 0.04)};
inline constexpr DynamicColor activeZoomTop{DeckColor::rgb(0.22, 0.66, 0.9), DeckColor::rgb(0.12, 0.52, 0.74)};
inline constexpr DynamicColor activeZoomBottom{DeckColor::rgb(0.07, 0.53, 0.8), DeckColor::rgb(0.07, 0.42, 0.62)};
// The faint pair stays nearer the resting chrome than the full zoom pair: paler in light, deeper
// in dark.
inline constexpr DynamicColor activeZoomFaintTop{DeckColor::rgb(0.8, 0.9, 0.97), DeckColor::rgb(0.17, 0.28, 0.35)};
inline constexpr DynamicColor activeZoomFaintBottom{DeckColor::rgb(0.7, 0.83, 0.93), DeckColor::rgb(0.13, 0.22, 0.28)};
inline constexpr DynamicColor buttonBorder{black(0.18), black(0.55)};
// On hover the light border gets a stronger black, while the dark one changes from black to
// translucent white so that it stands out against a dark button.
inline constexpr DynamicColor buttonBorderHover{black(0.3), DeckColor::white(1, 0.18)};
inline constexpr DynamicColor buttonHighlight{DeckColor::white(1, 0.55), DeckColor::white(1, 0.08)};
inline constexpr DynamicColor glyph{DeckColor::white(0.2), DeckColor::rgb(0.86, 0.88, 0.92)};
inline constexpr DynamicColor glyphOnActive{DeckColor::white(1.0), DeckColor::rgb(0.96, 0.99, 0.92)};
// Translucent in both appearances, so the disabled glyph takes on some of the button colour behind
// it.
inline constexpr DynamicColor glyphDisabled{black(0.3), DeckColor::white(1, 0.25)};

// Counters.
inline constexpr DynamicColor counterFill{DeckColor::rgb(0.847, 0.871, 0.812), DeckColor::rgb(0.055, 0.09, 0.075)};
inline constexpr DynamicColor counterBorder{DeckColor::rgb(0.725, 0.749, 0.682), DeckColor::rgb(0.1, 0.12, 0.11)};
inline constexpr DynamicColor counterHalo{black(0.18), black(0.45)};
// Contrast flips with the appearance: dark digits on the pale fill, bright digits on the nearly
// black one. A change to counterFill needs a check against these, the sub-counter digits and the
// captions.
inline constexpr DynamicColor counterDigits{DeckColor::rgb(0.11, 0.161, 0.086), DeckColor::rgb(0.74, 0.92, 0.55)};
inline constexpr DynamicColor counterCaption{DeckColor::rgb(0.353, 0.42, 0.314), DeckColor::rgb(0.5, 0.62, 0.46)};
inline constexpr DynamicColor counterCaptionFallback{
    DeckColor::rgb(0.55, 0.42, 0.12), DeckColor::rgb(0.78, 0.66, 0.4)};
// Both variants are equal on purpose of the pair type, which needs two values; warningAmber and
// errorRed are the same in this.
inline constexpr DynamicColor playingDot{DeckColor::rgb(0.4, 0.74, 0.45), DeckColor::rgb(0.4, 0.74, 0.45)};
inline constexpr DynamicColor subCounterDigits{DeckColor::rgb(0.2, 0.251, 0.169), DeckColor::rgb(0.58, 0.74, 0.5)};

// Transport glyph tints.
inline constexpr DynamicColor transportStopTint{DeckColor::rgb(0.16, 0.36, 0.78), DeckColor::rgb(0.55, 0.74, 0.96)};
inline constexpr DynamicColor transportPlayTint{DeckColor::rgb(0.18, 0.52, 0.22), DeckColor::rgb(0.55, 0.86, 0.55)};

// Tiles, notices and status colours.
inline constexpr DynamicColor strongText{DeckColor::white(0.2), DeckColor::white(0.88)};
inline constexpr DynamicColor warningAmber{DeckColor::rgb(0.95, 0.75, 0.3), DeckColor::rgb(0.95, 0.75, 0.3)};
inline constexpr DynamicColor errorRed{DeckColor::rgb(0.95, 0.45, 0.35), DeckColor::rgb(0.95, 0.45, 0.35)};
// Weaker contrast than strongText in both appearances: 0.42 against 0.2 in light, 0.62 against
// 0.88 in dark.
inline constexpr DynamicColor tileLabelText{DeckColor::white(0.42), DeckColor::white(0.62)};
inline constexpr DynamicColor tileFillTop{DeckColor::white(0.93), DeckColor::rgb(0.19, 0.2, 0.22)};
inline constexpr DynamicColor tileFillBottom{DeckColor::white(0.89), DeckColor::rgb(0.165, 0.175, 0.195)};
inline constexpr DynamicColor tileBorder{black(0.1), black(0.45)};
inline constexpr DynamicColor noticeDivider{black(0.22), black(0.65)};
// Hue 43°, full saturation, brightness 0.58 / 0.42.
inline constexpr DynamicColor glyphOnGold{
    DeckColor::rgb(0.58, 0.58 * (43.0 / 60.0), 0), DeckColor::rgb(0.42, 0.42 * (43.0 / 60.0), 0)};

} // namespace deck_palette
} // namespace turnvale
