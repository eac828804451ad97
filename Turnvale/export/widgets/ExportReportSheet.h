#pragma once

#include "Turnvale/export/run/ExportReportSheetModel.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace turnvale {

// Shows the item in the desktop's file manager (org.freedesktop.FileManager1
// ShowItems over the session bus), else opens the folder that holds it.
void revealInFileManager(const std::filesystem::path& url);

// The window-modal outcome sheet: status icon and headline, details, the
// "Not written", "Please note" and "Written" lists, Reveal, Save Report… and
// Done (Return), and the save message. Draws ExportReportSheetModel.
class ExportReportSheet final : public QDialog {
    Q_OBJECT
public:
    // The save dialog's answer for a proposed name, run as a sheet of `host`.
    using SaveDialog = std::function<std::optional<std::filesystem::path>(QWidget* host, const QString& proposedName)>;

    explicit ExportReportSheet(ExportReportSheetModel model, QWidget* parent = nullptr);

    const ExportReportSheetModel& model() const { return model_; }
    std::function<void()> onDismiss;
    std::function<void(const std::filesystem::path&)> reveal = revealInFileManager;
    SaveDialog saveDialog = runSaveDialog;

    void revealItem();
    void saveReport();

    QLabel* iconLabel() const { return icon_; }
    QLabel* saveMessageLabel() const { return saveMessage_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* doneButton() const { return done_; }

    static std::optional<std::filesystem::path> runSaveDialog(QWidget* host, const QString& proposedName);

private:
    void refreshSaveMessage();

    ExportReportSheetModel model_;
    QLabel* icon_ = nullptr;
    QLabel* saveMessage_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace turnvale
