#include "Turnvale/export/widgets/ReportLinesView.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace turnvale {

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
    // The last position shows the last lines whole: walk back from the end
    // until the viewport is full.
    const double room = viewport()->height();
    std::size_t fitting = 0;
    double used = 0;
    QTextLayout layout;
    for (std::size_t i = lineCount_; i > 0; --i) {
        const double height = layoutLine(layout, i - 1) + (fitting > 0 ? lineSpacing_ : 0);
        if (fitting > 0 && used + height > room)
            break;
        used += height;
        ++fitting;
    }
    const auto last = lineCount_ - std::min(lineCount_, std::max<std::size_t>(fitting, 1));
    const int maximum = static_cast<int>(std::min<std::size_t>(last, std::numeric_limits<int>::max()));
    verticalScrollBar()->setRange(0, maximum);
    verticalScrollBar()->setPageStep(static_cast<int>(std::max<std::size_t>(fitting, 1)));
}

void ReportLinesView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(foregroundRole()));
    const double bottom = viewport()->height();
    double y = 0;
    QTextLayout layout;
    for (std::size_t i = firstShownLine(); i < lineCount_ && y < bottom; ++i) {
        const double height = layoutLine(layout, i);
        layout.draw(&painter, QPointF(0, y));
        y += height + lineSpacing_;
    }
}

void ReportLinesView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void ReportLinesView::scrollContentsBy(int, int) { viewport()->update(); }

} // namespace turnvale
