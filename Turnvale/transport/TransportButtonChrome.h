/*
 * Describes a deck key in plain values: the caller's style and the live state go in, and
 * transportButtonColors gives back colours, shadow and scale for one appearance. The corner choice
 * is turned into radii separately, by transportButtonRadii.
 */
#pragma once

#include "Turnvale/transport/DeckPalette.h"

#include <optional>

namespace turnvale {

enum class TransportActiveFamily { play, renderedGold, waveformZoom, waveformZoomFaint };

enum class TransportButtonCorners { all, top, bottom };

// How a caller wants one deck key drawn.
struct TransportButtonStyle {
    bool isActive = false;
    TransportActiveFamily activeFamily = TransportActiveFamily::play;
    double width = 44;
    double height = 36;
    TransportButtonCorners corners = TransportButtonCorners::all;
    bool flexibleWidth = false;
    // Glyph colour while the key is neither dimmed, active nor pressed; empty means the ordinary
    // glyph colour.
    std::optional<DynamicColor> neutralGlyphTint;
    // Dims the fill and glyph and stops the hover border, whatever the state's enabled flag says.
    bool looksDisabled = false;

    bool operator==(const TransportButtonStyle&) const = default;
};

// The live inputs of one paint.
struct TransportButtonState {
    bool enabled = true;
    bool pressed = false;
    bool hovering = false;
};

struct TransportButtonColors {
    DeckColor fillTop;
    DeckColor fillBottom;
    DeckColor glyph;
    DeckColor border;
    DeckColor highlight;
    bool hasShadow = true;
    // Drops to 0.97 while the key is pressed.
    double scale = 1;

    bool operator==(const TransportButtonColors&) const = default;
};

TransportButtonColors transportButtonColors(
    const TransportButtonStyle& style, const TransportButtonState& state, Appearance appearance);

// Radii per corner (top-left, top-right, bottom-right, bottom-left).
struct CornerRadii {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    bool operator==(const CornerRadii&) const = default;
};

inline constexpr double transportButtonCornerRadius = 5;
CornerRadii transportButtonRadii(TransportButtonCorners corners);

} // namespace turnvale
