/*
 * Works out how a deck key looks from its style and live state, without drawing anything.
 * transportButtonColors picks the fill, then the glyph, then the border, the first two through
 * chains in which the first match wins. The palette entries are resolved for the given appearance
 * as each result is stored.
 */
#include "Turnvale/transport/TransportButtonChrome.h"

namespace turnvale {

namespace {

struct Pair {
    DynamicColor top;
    DynamicColor bottom;
};

Pair familyFill(TransportActiveFamily family)
{
    using namespace deck_palette;
    switch (family) {
    case TransportActiveFamily::play: return {activePlayTop, activePlayBottom};
    case TransportActiveFamily::renderedGold: return {activeGoldTop, activeGoldBottom};
    case TransportActiveFamily::waveformZoom: return {activeZoomTop, activeZoomBottom};
    case TransportActiveFamily::waveformZoomFaint: return {activeZoomFaintTop, activeZoomFaintBottom};
    }
    // Reached only by a value outside the enumerators; a family added without a case would be
    // drawn as play.
    return {activePlayTop, activePlayBottom};
}

} // namespace

TransportButtonColors transportButtonColors(
    const TransportButtonStyle& style, const TransportButtonState& state, Appearance appearance)
{
    using namespace deck_palette;
    const bool dimmed = !state.enabled || style.looksDisabled;
    TransportButtonColors out;

    Pair fill{buttonRestTop, buttonRestBottom};
    double fillOpacity = 1;
    if (dimmed) {
        fillOpacity = 0.55;
    } else if (state.pressed) {
        fill = {buttonPressedTop, buttonPressedBottom};
    } else if (style.isActive) {
        fill = familyFill(style.activeFamily);
    } else if (state.hovering) {
        fill = {buttonHoverTop, buttonHoverBottom};
    }
    out.fillTop = fill.top.resolve(appearance).withOpacity(fillOpacity);
    out.fillBottom = fill.bottom.resolve(appearance).withOpacity(fillOpacity);

    // The order differs from the fill's: active comes before pressed here. A pressed, active play
    // key therefore has the pressed fill under the glyphOnActive colour. The neutral tint is left
    // for a key that is neither dimmed, active nor pressed.
    if (dimmed)
        out.glyph = glyphDisabled.resolve(appearance);
    else if (style.isActive)
        out.glyph = (style.activeFamily == TransportActiveFamily::waveformZoomFaint ? glyph : glyphOnActive)
                        .resolve(appearance);
    else if (state.pressed || !style.neutralGlyphTint)
        out.glyph = glyph.resolve(appearance);
    else
        out.glyph = style.neutralGlyphTint->resolve(appearance);

    const bool hoverBorder = state.hovering && state.enabled && !state.pressed && !style.looksDisabled;
    out.border = (hoverBorder ? buttonBorderHover : buttonBorder).resolve(appearance);
    out.highlight = buttonHighlight.resolve(appearance);
    // Shadow and scale follow the press alone, so a key that merely looks disabled still sinks
    // when pressed.
    out.hasShadow = !state.pressed;
    out.scale = state.pressed ? 0.97 : 1;
    return out;
}

CornerRadii transportButtonRadii(TransportButtonCorners corners)
{
    const double r = transportButtonCornerRadius;
    // With a radius of 5, top gives {5, 5, 0, 0} and bottom {0, 0, 5, 5}, so two stacked halves
    // meet along square edges.
    switch (corners) {
    case TransportButtonCorners::all: return {r, r, r, r};
    case TransportButtonCorners::top: return {r, r, 0, 0};
    case TransportButtonCorners::bottom: return {0, 0, r, r};
    }
    return {r, r, r, r};
}

} // namespace turnvale
