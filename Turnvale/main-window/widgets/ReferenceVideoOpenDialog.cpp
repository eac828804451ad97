/*
 * Sets up a file dialog that the caller owns, shows and reads, so that it picks one existing video
 * file.
 */
#include "Turnvale/main-window/widgets/ReferenceVideoOpenDialog.h"

#include "Turnvale/main-window/ReferenceVideoFiles.h"

namespace turnvale {

void prepareReferenceVideoOpenDialog(QFileDialog& dialog, const std::optional<std::filesystem::path>& startFolder)
{
    dialog.setWindowTitle(QStringLiteral("Open Reference Video"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
    // The video filter holds some hundred patterns: its name is enough.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(referenceVideoNameFilters());
    // With no start folder the dialog keeps the directory it already has.
    if (startFolder)
        dialog.setDirectory(QString::fromStdString(startFolder->string()));
}

} // namespace turnvale
