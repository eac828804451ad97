#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace turnvale {

// The text styles of the window's sheets and popovers, as steps of the
// application's font: headline larger and semibold, subheadline as is, caption smaller.
enum class SheetTextStyle { headline, subheadline, caption };

// A plain-text label (file names are never markup), one line unless the
// caller lets it wrap; secondary text is the window text at 60 %.
QLabel* sheetLabel(const QString& text, SheetTextStyle style, bool secondary, QWidget* parent);
void setLabelColour(QLabel& label, const QColor& colour);
// A thin horizontal rule across the sheet.
QFrame* sheetDivider(QWidget* parent);

} // namespace turnvale
