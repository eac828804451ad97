/*
 * Shows read-only, selectable text that takes the height it needs and is shortened in the middle
 * when it would exceed a line limit. full_ keeps the whole text, and fitToWidth() derives the
 * shown text from it after each resize or font change, so widening brings characters back. The fit
 * is found by laying out trial cuts outside the widget and counting their lines.
 */
#include "Turnvale/transport/InspectorText.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace turnvale {

namespace {

// Must match the wrap mode set in the constructor, or the counted lines would differ from those
// displayed.
QTextOption wrapAnywhere()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The first `count` characters of `text` shared between its two ends around
// an ellipsis, never splitting a surrogate pair.
QString middleCut(const QString& text, qsizetype count)
{
    // An odd count gives the extra character to the head: 5 becomes 3 and 2.
    qsizetype head = count - count / 2;
    qsizetype tail = count / 2;
    // A high surrogate at the end of the head has lost its partner to the cut, so it is dropped
    // too; the tail does the same for a leading low surrogate.
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

} // namespace

int wrappedLineCount(const QString& text, const QFont& font, double width)
{
    QTextLayout layout(text, font);
    layout.setTextOption(wrapAnywhere());
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the next createLine(), because it decides where that line
        // begins.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString elidedToLines(const QString& text, const QFont& font, double width, int maxLines)
{
    if (maxLines <= 0 || wrappedLineCount(text, font, width) <= maxLines)
        return text;
    // The most characters whose middle cut still fits.
    qsizetype fits = 0;
    // The whole text is known not to fit. Halving keeps fits below over: 100 characters try 50,
    // then 25 or 75. If no count fits, the ellipsis alone remains.
    qsizetype over = text.size();
    while (over - fits > 1) {
        const qsizetype count = (fits + over) / 2;
        if (wrappedLineCount(middleCut(text, count), font, width) <= maxLines)
            fits = count;
        else
            over = count;
    }
    return middleCut(text, fits);
}

InspectorText::InspectorText(const QString& text, int maxLines, QWidget* parent)
    : QTextEdit(parent), full_(text), maxLines_(maxLines)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus); // selecting never takes the keyboard from the window
    // Only limited text can be cut, so only it needs the full text in a tooltip.
    if (maxLines_ > 0)
        setToolTip(full_);
    setPlainText(full_);
    // One line high until a resize supplies a width.
    setFixedHeight(QFontMetrics(font()).lineSpacing());
}

QSize InspectorText::sizeHint() const { return QSize(QTextEdit::sizeHint().width(), height()); }

QSize InspectorText::minimumSizeHint() const { return QSize(0, height()); }

void InspectorText::resizeEvent(QResizeEvent* event)
{
    // The base class goes first so that the viewport already has its new width when fitToWidth()
    // reads it.
    QTextEdit::resizeEvent(event);
    fitToWidth();
}

void InspectorText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitToWidth();
}

void InspectorText::fitToWidth()
{
    const int width = viewport()->width();
    if (width <= 0)
        return;
    const QString shown = elidedToLines(full_, font(), width, maxLines_);
    // Setting the text again would drop the user's selection, so unchanged text is left alone.
    if (shown != toPlainText())
        setPlainText(shown);
    document()->setTextWidth(width);
    // Rounded up so that a fractional height does not clip the last line.
    setFixedHeight(static_cast<int>(std::ceil(document()->size().height())));
}

} // namespace turnvale
