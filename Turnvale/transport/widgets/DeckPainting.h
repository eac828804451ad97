#pragma once

#include "Turnvale/transport/DeckPalette.h"
#include "Turnvale/transport/TransportButtonChrome.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

#include <string>

class QPainter;
class QWidget;

namespace turnvale {

QColor toQColor(const DeckColor& color);
QColor toQColor(const DynamicColor& color, Appearance appearance);

// Dark when the widget's window colour is dark.
Appearance appearanceOf(const QWidget& widget);

// The counters' monospaced digit face.
QFont counterFont(double pointSize, QFont::Weight weight);
// The deck's captions and labels.
QFont deckFont(double pointSize, QFont::Weight weight, double letterSpacing = 0);

QPainterPath roundedPath(const QRectF& rect, const CornerRadii& radii);

// The deck's glyphs by name, drawn as simple vector shapes in `box`; an
// unknown name draws as text.
void drawDeckSymbol(QPainter& painter, const QRectF& box, const std::string& name, const QColor& color);

} // namespace turnvale
