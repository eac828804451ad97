#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace turnvale {

// The window-modal sheet shown while an export runs: title, a bar that is
// determinate or not, one line of detail and Cancel (Escape). Main thread.
class ExportProgressSheet final : public QDialog {
    Q_OBJECT
public:
    explicit ExportProgressSheet(QWidget* parent = nullptr);

    void setValues(const std::string& title, const std::string& detail, std::optional<double> fraction);
    std::function<void()> onCancel;

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QProgressBar* progressBar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }

    static constexpr int barSteps = 1000;

protected:
    // Escape and the window's close ask to cancel; the sheet closes when the
    // export ends.
    void reject() override;

private:
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* detail_;
    QPushButton* cancel_;
    QString fullDetail_;
};

} // namespace turnvale
