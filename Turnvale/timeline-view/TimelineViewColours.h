#pragma once

#include <QColor>

namespace turnvale {

// The timeline's colours by role, a fixed value for each appearance (they do not
// follow the desktop's palette), resolved at drawing time. Main thread.
enum class ColourRole {
    accent,
    red,
    orange,
    yellow,
    separator,
    text,
    secondaryText,
    highlight,
};

QColor roleColour(ColourRole role, bool dark);

// `colour` blended `fraction` of the way toward `target` (alpha included).
QColor blendedColour(const QColor& colour, double fraction, const QColor& target);

// True when the application's palette is a dark one (Qt 6.4 has no
// colour-scheme query); "TurnvaleDebugAppearance" is applied by the shell.
bool isDarkAppearance();

// A grey of level `white` (0 to 1).
QColor whiteLevel(double white, double alpha = 1);

// The palette colours the overlays draw with (light; dark).
QColor timelineBackgroundColour(bool dark);
QColor headerBackgroundColour(bool dark);
QColor toggleButtonOffFill(bool dark);
QColor toggleButtonOffBorder(bool dark);
QColor toggleButtonOffText(bool dark);

// The accent blended 35 % toward white: the selected breakpoint handle and
// the selected marker.
QColor breakpointHandleColour(bool dark);
// Yellow at alpha 0.82: clips with a rendered effect.
QColor renderedEffectClipColour(bool dark);

} // namespace turnvale
