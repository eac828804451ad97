#pragma once

#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QColor>
#include <QImage>

#include <cmath>
#include <cstdlib>

namespace turnvale::testing_views {

// One QApplication for the suite, on the offscreen platform.
inline QApplication& overlayApplication()
{
    return testsupport::offscreenApplication("TurnvaleTimelineOverlaysTests");
}

inline QImage blankImage(int width, int height, QColor fill = QColor(0, 0, 0, 0))
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Colours compared by channel within `tolerance`.
inline bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline QColor pixel(const QImage& image, double x, double y)
{
    return image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

} // namespace turnvale::testing_views
