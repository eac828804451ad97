#pragma once

#include "Turnvale/opening/FailureSheet.h"

#include <QDialog>

class QLabel;
class QTextEdit;
class QPushButton;
class QToolButton;

namespace turnvale {

// The failure sheet: a window-modal dialog 460 wide. The orange warning
// symbol stands beside the title, message and suggestion; with a diagnostic,
// a "Details" disclosure holds the diagnostic text and Copy Details. OK,
// Return and Esc dismiss it through the model. Main thread.
class FailureSheetDialog final : public QDialog {
public:
    FailureSheetDialog(FailureSheet sheet, QWidget* parent = nullptr);

    const FailureSheet& sheet() const { return sheet_; }
    QLabel* warningSymbol() const { return symbol_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* suggestionLabel() const { return suggestion_; }
    QToolButton* detailsToggle() const { return detailsToggle_; }
    QTextEdit* detailsText() const { return details_; }
    QPushButton* copyDetailsButton() const { return copy_; }
    QPushButton* okButton() const { return ok_; }
    bool detailsShown() const;
    // Its fixed width, and the height its texts take at that width.
    QSize sizeHint() const override;

protected:
    void done(int result) override;

private:
    // Takes the height of what it shows, as the disclosure opens and closes.
    void fitToContent();

    FailureSheet sheet_;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* suggestion_ = nullptr;
    QToolButton* detailsToggle_ = nullptr;
    QWidget* detailsContent_ = nullptr;
    QTextEdit* details_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool dismissed_ = false;
};

} // namespace turnvale
