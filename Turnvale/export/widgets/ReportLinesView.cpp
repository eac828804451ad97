/*
 * Draws wrapped lines of varying height with a scroll bar whose value is a line index, not a pixel
 * offset. Painting, paging and the scroll range all measure lines through layoutLine, which
 * fetches the text on demand, so they agree on what fits. The range depends on the viewport's size
 * and is worked out at construction and after every resize.
 */
#include "Turnvale/export/widgets/ReportLinesView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace turnvale {

namespace {

// A line index as a scroll bar position.
int lineNumber(std::size_t index)
{
    // Scroll bars hold int, so larger indices are capped at its maximum instead of wrapping to a
    // negative position.
    return static_cast<int>(std::min<std::size_t>(index, std::numeric_limits<int>::max()));
}

} // namespace

ReportLinesView::ReportLinesView(std::size_t lineCount, LineText lineText, int lineSpacing, QWidget* parent)
    : QAbstractScrollArea(parent), lineCount_(lineCount), lineText_(std::move(lineText)), lineSpacing_(lineSpacing)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    updateScrollRange();
}

std::size_t ReportLinesView::firstShownLine() const
{
    return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

std::size_t ReportLinesView::wholeLinesShown() const
{
    const double bottom = viewport()->height();
    double y = 0;
    std::size_t whole = 0;
    QTextLayout layout;
    for (std::size_t i = firstShownLine(); i < lineCount_; ++i) {
        y += layoutLine(layout, i);
        // Spacing is added only after this test, so the gap below the last line need not fit. With
        // 30-pixel lines, spacing 5 and height 100, lines end at 30, 65 and 100, giving three.
        if (y > bottom)
            break;
        ++whole;
        y += lineSpacing_;
    }
    return whole;
}

std::size_t ReportLinesView::pageAbove(std::size_t first) const
{
    // The lines just above `first` that fit in the view whole; at least one.
    const double room = viewport()->height();
    double used = 0;
    std::size_t top = first;
    QTextLayout layout;
    while (top > 0) {
        // The first line taken carries no spacing and skips the fit test, so a line taller than
        // the view still moves the page up. With 30-pixel lines, spacing 5 and room for 100,
        // starting from 10 gives 7.
        used += layoutLine(layout, top - 1) + (top < first ? lineSpacing_ : 0);
        if (top < first && used > room)
            break;
        --top;
    }
    return top;
}

void ReportLinesView::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    // Keypad keys carry an extra modifier; dropping it makes them act like the main ones.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plainOrCtrl = modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier;
    if (event->key() == Qt::Key_Home && plainOrCtrl) {
        bar->setValue(bar->minimum());
    } else if (event->key() == Qt::Key_End && plainOrCtrl) {
        bar->setValue(bar->maximum());
    } else if (event->key() == Qt::Key_PageDown && modifiers == Qt::NoModifier) {
        const std::size_t first = firstShownLine();
        // Moves at least one line, or a first line taller than the view would block Page Down. The
        // scroll bar limits the value to its range.
        bar->setValue(lineNumber(first + std::max<std::size_t>(wholeLinesShown(), 1)));
    } else if (event->key() == Qt::Key_PageUp && modifiers == Qt::NoModifier) {
        bar->setValue(lineNumber(pageAbove(firstShownLine())));
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Replaces the layout's previous content, so one QTextLayout can serve a whole loop. It stays laid
// out afterwards, which lets paintEvent draw it directly.
double ReportLinesView::layoutLine(QTextLayout& layout, std::size_t index) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(lineText_(index));
    layout.setFont(font());
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    const double width = std::max(1, viewport()->width());
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

void ReportLinesView::updateScrollRange()
{
    // The last position shows the last lines whole: the page above the end.
    const std::size_t last = pageAbove(lineCount_);
    const std::size_t fitting = lineCount_ - last;
    verticalScrollBar()->setRange(0, lineNumber(last));
    verticalScrollBar()->setPageStep(lineNumber(std::max<std::size_t>(fitting, 1)));
}

void ReportLinesView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(foregroundRole()));
    const double bottom = viewport()->height();
    double y = 0;
    QTextLayout layout;
    // Goes on until the bottom edge is passed, so a last line that fits only in part is still
    // drawn, though wholeLinesShown does not count it.
    for (std::size_t i = firstShownLine(); i < lineCount_ && y < bottom; ++i) {
        const double height = layoutLine(layout, i);
        layout.draw(&painter, QPointF(0, y));
        y += height + lineSpacing_;
    }
}

void ReportLinesView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width changes the wrapping and a new height changes how many lines fit, so the last
    // position must be found again.
    updateScrollRange();
}

// The deltas count lines of unequal height, not pixels, so the view is repainted rather than
// shifted.
void ReportLinesView::scrollContentsBy(int, int) { viewport()->update(); }

} // namespace turnvale
