#pragma once

#include "Turnvale/opening/FailureSheet.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace turnvale {

// The failure sheet: a window-modal dialog 460 wide with the title, the
// message, the suggestion and, with a diagnostic, a "Details" disclosure and
// Copy Details. OK, Return and Esc dismiss it through the model. Main thread.
class FailureSheetDialog final : public QDialog {
public:
    FailureSheetDialog(FailureSheet sheet, QWidget* parent = nullptr);

    const FailureSheet& sheet() const { return sheet_; }
    QToolButton* detailsToggle() const { return detailsToggle_; }
    QPushButton* copyDetailsButton() const { return copy_; }
    QPushButton* okButton() const { return ok_; }
    bool detailsShown() const;

protected:
    void done(int result) override;

private:
    FailureSheet sheet_;
    QToolButton* detailsToggle_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool dismissed_ = false;
};

} // namespace turnvale
