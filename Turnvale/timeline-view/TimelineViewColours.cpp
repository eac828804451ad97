/*
 * Turns a colour role and a dark flag into a concrete QColor for drawing. Apart from
 * isDarkAppearance(), which reads the application palette, the functions work from their arguments
 * alone, so a caller asks for the appearance once and passes the flag on. The breakpoint and
 * rendered-clip colours are built from roleColour(), so a change to accent or yellow changes them
 * too.
 */
#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QGuiApplication>
#include <QPalette>

namespace turnvale {

namespace {

QColor rgb(int r, int g, int b, double alpha = 1)
{
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

} // namespace

QColor whiteLevel(double white, double alpha)
{
    QColor c;
    c.setRgbF(static_cast<float>(white), static_cast<float>(white), static_cast<float>(white), static_cast<float>(alpha));
    return c;
}

QColor roleColour(ColourRole role, bool dark)
{
    switch (role) {
    case ColourRole::accent:
        return dark ? rgb(10, 132, 255) : rgb(0, 122, 255);
    case ColourRole::red:
        return dark ? rgb(255, 69, 58) : rgb(255, 59, 48);
    case ColourRole::orange:
        return dark ? rgb(255, 159, 10) : rgb(255, 149, 0);
    case ColourRole::yellow:
        return dark ? rgb(255, 214, 10) : rgb(255, 204, 0);
    case ColourRole::separator:
        return dark ? whiteLevel(1, 0.1) : whiteLevel(0, 0.1);
    case ColourRole::text:
        return dark ? whiteLevel(1, 0.85) : whiteLevel(0, 0.85);
    case ColourRole::secondaryText:
        return dark ? whiteLevel(1, 0.55) : whiteLevel(0, 0.5);
    case ColourRole::highlight:
        return dark ? rgb(0, 88, 208) : rgb(0, 99, 225);
    }
    // Reached only by a value that names no enumerator; the result is then an invalid QColor.
    // Leaving out a default label lets compilers warn when a new role has no case.
    return {};
}

QColor blendedColour(const QColor& colour, double fraction, const QColor& target)
{
    // Linear mix: fraction 0 gives a, 1 gives b. The light accent has red 0, so 0.35 toward white
    // gives 0.35, about 89 of 255.
    const auto mix = [fraction](float a, float b) { return static_cast<float>(a + (b - a) * fraction); };
    QColor out;
    out.setRgbF(mix(colour.redF(), target.redF()), mix(colour.greenF(), target.greenF()),
        mix(colour.blueF(), target.blueF()), mix(colour.alphaF(), target.alphaF()));
    return out;
}

bool isDarkAppearance()
{
    // With no application object the answer is dark, and the palette is not consulted.
    if (!qGuiApp)
        return true;
    // A window colour of exactly half lightness counts as light.
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

QColor timelineBackgroundColour(bool dark) { return whiteLevel(dark ? 0.13 : 0.87); }
QColor headerBackgroundColour(bool dark) { return whiteLevel(dark ? 0.17 : 0.81); }
QColor toggleButtonOffFill(bool dark) { return whiteLevel(dark ? 0.1 : 0.6); }
QColor toggleButtonOffBorder(bool dark) { return whiteLevel(0, dark ? 0.55 : 0.3); }
QColor toggleButtonOffText(bool dark) { return whiteLevel(dark ? 0.7 : 0.96); }

QColor breakpointHandleColour(bool dark)
{
    return blendedColour(roleColour(ColourRole::accent, dark), 0.35, Qt::white);
}

QColor renderedEffectClipColour(bool dark)
{
    QColor c = roleColour(ColourRole::yellow, dark);
    c.setAlphaF(0.82f);
    return c;
}

} // namespace turnvale
