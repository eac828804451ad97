/*
 * Puts the export's questions to the user: which folder receives the audio files, and how to
 * answer an alert. Both calls block and build a fresh dialog each time, so no answer carries over.
 * A folder comes back as a path or nullopt, an alert's answer as a position in its button list.
 */
#include "Turnvale/export/widgets/QtExportPanels.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace turnvale {

std::optional<std::filesystem::path> QtExportPanels::runAudioFolderPanel(
    const std::string& suggestedName, const std::optional<std::filesystem::path>& startFolder)
{
    QFileDialog panel(window_, QStringLiteral("Export Audio Files"));
    panel.setWindowModality(Qt::WindowModal);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, QStringLiteral("Export Here"));
    if (startFolder)
        panel.setDirectory(QString::fromStdString(startFolder->string()));
    // Qt's folder chooser will not accept a name that is no folder: "Export
    // Here" stays disabled until the user clears it. The suggestion is only
    // put in the field when it names a folder that exists here.
    const QString suggested = QString::fromStdString(suggestedName);
    // Relies on the start folder having been applied, since the name is checked in the panel's
    // current directory. exists() is also true for ordinary files, which isDir() then rules out.
    if (panel.directory().exists(suggested) && QFileInfo(panel.directory().filePath(suggested)).isDir())
        panel.selectFile(suggested);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

int QtExportPanels::runAlert(const ExportAlert& alert)
{
    QMessageBox box(window_);
    box.setWindowModality(Qt::WindowModal);
    box.setIcon(alert.style == ExportAlert::Style::critical ? QMessageBox::Critical : QMessageBox::Warning);
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    QPushButton* escape = nullptr;
    QPushButton* preferred = nullptr;
    // Keeps the created buttons in alert order, because the click is later matched by pointer and
    // reported by position. Clicking the second of three returns 1.
    for (const auto& button : alert.buttons) {
        auto* pushButton = box.addButton(QString::fromStdString(button.title), QMessageBox::ActionRole);
        // Stops Return from following keyboard focus: with auto-default on, whichever button had
        // focus would become the default.
        pushButton->setAutoDefault(false);
        if (button.key == ExportAlert::Key::escape)
            escape = pushButton;
        if (button.isDefault)
            preferred = pushButton;
        buttons.push_back(pushButton);
    }
    // An alert without buttons still gets an OK to close it. That button is not in the vector, so
    // the result is then -1.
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
    // When the clicked button matches none in the vector, the last one counts as the answer.
    return static_cast<int>(buttons.size()) - 1;
}

} // namespace turnvale
