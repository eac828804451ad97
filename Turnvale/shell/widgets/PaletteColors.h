#pragma once

#include "Turnvale/shell/AppPalette.h"

#include <QColor>

class QPalette;

namespace turnvale {

class AppSettings;

// The appearance to draw with now: the hidden "TurnvaleDebugAppearance"
// setting, else the lightness of the application palette's window colour.
Appearance currentAppearance(const AppSettings& settings, const QPalette& palette);

QColor toQColor(const PaletteColor& color);
// A palette member resolved for the appearance, as a QColor.
QColor paletteColor(AppPalette::Member member, Appearance appearance);

} // namespace turnvale
