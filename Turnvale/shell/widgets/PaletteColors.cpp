/*
 * Picks the appearance to draw with and converts palette colours to QColor.
 */
#include "Turnvale/shell/widgets/PaletteColors.h"

#include "Turnvale/shell/AppSettings.h"

#include <QPalette>

namespace turnvale {

Appearance currentAppearance(const AppSettings& settings, const QPalette& palette)
{
    // The window colour stands in for the system theme: a grey of 32 out of 255 has lightness of
    // about 0.13, below 0.5, so it counts as dark.
    const bool systemDark = palette.color(QPalette::Window).lightnessF() < 0.5;
    return resolveAppearance(settings.intValue(QString::fromLatin1(settingKeys::debugAppearance), 0), systemDark);
}

QColor toQColor(const PaletteColor& color)
{
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QColor paletteColor(AppPalette::Member member, Appearance appearance)
{
    return toQColor(AppPalette::resolve(member, appearance));
}

} // namespace turnvale
