#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace turnvale {

// The text styles of the window's sheets and popovers, after the platform's
// headline, subheadline and caption, relative to the application's font.
enum class SheetTextStyle { headline, subheadline, caption };

// A plain-text label (file names are never markup), one line unless the
// caller lets it wrap; secondary text is the window text at 60 %.
QLabel* sheetLabel(const QString& text, SheetTextStyle style, bool secondary, QWidget* parent);
void setLabelColour(QLabel& label, const QColor& colour);
// A thin horizontal rule across the sheet.
QFrame* sheetDivider(QWidget* parent);

} // namespace turnvale
