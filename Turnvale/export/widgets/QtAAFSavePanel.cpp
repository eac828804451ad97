/*
 * Asks the user where an AAF export should go and blocks until the panel closes. The request
 * supplies the title, the proposed name and, where present, a start folder, an AAF-only filter and
 * a caption. The result is nullopt unless a path was accepted.
 */
#include "Turnvale/export/widgets/QtAAFSavePanel.h"

#include <QFileDialog>

namespace turnvale {

std::optional<std::filesystem::path> QtAAFSavePanel::runAAFSavePanel(const AAFSavePanelRequest& request)
{
    QFileDialog panel(window_, QString::fromStdString(request.title));
    panel.setWindowModality(Qt::WindowModal);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    // Replacing is the export's own decision, proven against what is there.
    panel.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (request.startFolder)
        panel.setDirectory(QString::fromStdString(request.startFolder->string()));
    if (request.restrictToAAF) {
        panel.setNameFilter(QStringLiteral("AAF (*.aaf)"));
        // The suffix is added only when the typed name has none: "Scene" becomes "Scene.aaf".
        panel.setDefaultSuffix(QStringLiteral("aaf"));
    }
    if (request.message)
        panel.setLabelText(QFileDialog::FileName, QString::fromStdString(*request.message));
    // Preselects the proposed name in the directory set above, so that step has to come first.
    panel.selectFile(QString::fromStdString(request.nameFieldValue));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

} // namespace turnvale
