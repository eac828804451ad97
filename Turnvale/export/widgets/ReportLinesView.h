#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <cstddef>
#include <functional>

class QKeyEvent;
class QTextLayout;

namespace turnvale {

// Lines of text, each wrapped to the view's width, of which only the lines in
// view are asked for, laid out and drawn: what it costs does not grow with the
// number of lines. Scrolls by whole lines. Main thread.
class ReportLinesView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    using LineText = std::function<QString(std::size_t index)>;

    ReportLinesView(std::size_t lineCount, LineText lineText, int lineSpacing, QWidget* parent = nullptr);

    std::size_t lineCount() const { return lineCount_; }
    QString lineText(std::size_t index) const { return lineText_(index); }
    // The first line drawn at the top.
    std::size_t firstShownLine() const;
    // How many lines from the first are shown whole (none when the first is
    // taller than the view).
    std::size_t wholeLinesShown() const;

protected:
    // Home and End (with Ctrl or without) go to the first and the last lines;
    // Page Down starts at the first line not shown whole, Page Up ends just
    // above the first line shown; the arrows step by a line.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Line `index` laid out at the viewport's width; its height is returned.
    double layoutLine(QTextLayout& layout, std::size_t index) const;
    // The first line of the page above the one that starts at `first`.
    std::size_t pageAbove(std::size_t first) const;
    void updateScrollRange();

    std::size_t lineCount_ = 0;
    LineText lineText_;
    int lineSpacing_ = 0;
};

} // namespace turnvale
