/*
 * Runs one modal save dialog for an AAF export, set up wholly from the request, and returns the
 * chosen path. Folder, filter and caption are applied only when the request carries them.
 * Cancelling, or accepting with no selection, gives nullopt.
 */
#include "Turnvale/export/widgets/QtAAFSaveDialog.h"

#include <QFileDialog>

namespace turnvale {

std::optional<std::filesystem::path> QtAAFSaveDialog::runAAFSaveDialog(const AAFSaveDialogRequest& request)
{
    QFileDialog dialog(window_, QString::fromStdString(request.title));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Replacing is the export's own decision, proven against what is there.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (request.startFolder)
        dialog.setDirectory(QString::fromStdString(request.startFolder->string()));
    if (request.restrictToAAF) {
        dialog.setNameFilter(QStringLiteral("AAF (*.aaf)"));
        // Completes a name typed without an extension, so "Mix" comes back as "Mix.aaf".
        dialog.setDefaultSuffix(QStringLiteral("aaf"));
    }
    if (request.message)
        dialog.setLabelText(QFileDialog::FileName, QString::fromStdString(*request.message));
    // Comes after the start folder is set, because a bare name is resolved against the dialog's
    // current directory.
    dialog.selectFile(QString::fromStdString(request.nameFieldValue));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

} // namespace turnvale
