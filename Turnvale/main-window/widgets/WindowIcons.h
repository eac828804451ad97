#pragma once

#include <QColor>
#include <QRectF>

#include <string>

class QPainter;

namespace turnvale {

// Our own line drawings of the few symbols the main window shows, by the
// symbol's name ("sidebar.trailing", "xmark", "headphones",
// "hifispeaker.fill", "speaker.slash.fill"), fitted into `rect`. An unknown
// name draws nothing.
void drawWindowIcon(QPainter& painter, const std::string& name, const QRectF& rect, const QColor& colour);

} // namespace turnvale
