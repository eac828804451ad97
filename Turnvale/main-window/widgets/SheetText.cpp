/*
 * Makes the labels and rules of sheets, with sizes and colours taken from the widget's own font
 * and palette and not from fixed values.
 */
#include "Turnvale/main-window/widgets/SheetText.h"

#include <QFrame>
#include <QLabel>

namespace turnvale {

QLabel* sheetLabel(const QString& text, SheetTextStyle style, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    switch (style) {
    case SheetTextStyle::headline:
        font.setWeight(QFont::DemiBold);
        // A factor keeps the step in proportion to the user's font: 13 points become 14.95 here
        // and 11.05 for a caption.
        font.setPointSizeF(font.pointSizeF() * 1.15);
        break;
    case SheetTextStyle::subheadline:
        break;
    case SheetTextStyle::caption:
        font.setPointSizeF(font.pointSizeF() * 0.85);
        break;
    }
    label->setFont(font);
    if (secondary) {
        QColor colour = label->palette().color(QPalette::WindowText);
        colour.setAlphaF(0.6f);
        setLabelColour(*label, colour);
    }
    return label;
}

// Changes only the text role in a copy of the palette, so the label's other colours stay as they
// were.
void setLabelColour(QLabel& label, const QColor& colour)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QFrame* sheetDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace turnvale
