#pragma once

#include <QString>
#include <QTextEdit>

class QFont;

namespace turnvale {

// How many lines `text` takes at `width` when lines break between words, and
// anywhere inside a word too long for a line (a path, a file name).
int wrappedLineCount(const QString& text, const QFont& font, double width);
// `text` as it fits in `maxLines` such lines: whole when it fits, else cut in
// the middle with "…" keeping as much of both ends as fits. 0 lines: no limit.
QString elidedToLines(const QString& text, const QFont& font, double width, int maxLines);

// One inspector text: read-only, selectable and copyable, wrapping as
// wrappedLineCount does and as tall as its lines; with a line limit it is cut
// in the middle and shows the whole text as its tooltip. Main thread.
class InspectorText final : public QTextEdit {
public:
    InspectorText(const QString& text, int maxLines, QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitToWidth();

    QString full_;
    int maxLines_;
};

} // namespace turnvale
