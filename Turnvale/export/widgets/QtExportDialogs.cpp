/*
 * Shows the export's folder chooser and its alerts, each blocking until the user answers. The
 * folder chooser turns its outcome into an optional path. An alert turns the clicked button into
 * its index in the alert's own button list, so callers must read the result against that same
 * order.
 */
#include "Turnvale/export/widgets/QtExportDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace turnvale {

std::optional<std::filesystem::path> QtExportDialogs::runAudioFolderDialog(
    const std::string& suggestedName, const std::optional<std::filesystem::path>& startFolder)
{
    QFileDialog dialog(window_, QStringLiteral("Export Audio Files"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Export Here"));
    if (startFolder)
        dialog.setDirectory(QString::fromStdString(startFolder->string()));
    // Qt's folder chooser will not accept a name that is no folder: "Export
    // Here" stays disabled until the user clears it. The suggestion is only
    // put in the field when it names a folder that exists here.
    const QString suggested = QString::fromStdString(suggestedName);
    // Looks in the dialog's current directory, so the start folder must already be set. A plain
    // file of that name passes exists(), hence the isDir() test too.
    if (dialog.directory().exists(suggested) && QFileInfo(dialog.directory().filePath(suggested)).isDir())
        dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

int QtExportDialogs::runAlert(const ExportAlert& alert)
{
    QMessageBox box(window_);
    box.setWindowModality(Qt::WindowModal);
    box.setIcon(alert.style == ExportAlert::Style::critical ? QMessageBox::Critical : QMessageBox::Warning);
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    QPushButton* escape = nullptr;
    QPushButton* preferred = nullptr;
    // Pushes one entry per alert button, which keeps vector positions equal to alert indices. If
    // several buttons claim Escape or the default, the last one wins.
    for (const auto& button : alert.buttons) {
        auto* pushButton = box.addButton(QString::fromStdString(button.title), QMessageBox::ActionRole);
        // An auto-default button becomes the default when it takes focus, and Return would then
        // press it instead of the one chosen below.
        pushButton->setAutoDefault(false);
        if (button.key == ExportAlert::Key::escape)
            escape = pushButton;
        if (button.isDefault)
            preferred = pushButton;
        buttons.push_back(pushButton);
    }
    if (buttons.empty())
        box.addButton(QMessageBox::Ok);
    if (escape != nullptr)
        box.setEscapeButton(escape);
    // Without a preferred button Return may only ever cancel, never act.
    if (preferred != nullptr)
        box.setDefaultButton(preferred);
    else if (escape != nullptr)
        box.setDefaultButton(escape);
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i])
            return static_cast<int>(i);
    // Reached when no listed button was clicked: the last index, such as 2 for three buttons, or
    // -1 when the alert had none and only OK was shown.
    return static_cast<int>(buttons.size()) - 1;
}

} // namespace turnvale
