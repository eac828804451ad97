#pragma once

#include <QColor>
#include <QPixmap>

namespace turnvale {

enum class Glyph { warning, info };

// Our own small icons, drawn at twice the size for sharp edges: a filled
// triangle with "!", a ring with "i". `size` is the side in device-independent
// pixels. Main thread.
QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size);

} // namespace turnvale
