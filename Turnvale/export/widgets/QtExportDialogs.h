#pragma once

#include "Turnvale/export/run/ExportCoordinator.h"

class QWidget;

namespace turnvale {

// The export dialogue's folder chooser and alerts as Qt dialogs, window-modal over
// the main window: a folder-only file dialog with "Export Here", and message
// boxes with the export's buttons in order and their key rules.
class QtExportDialogs final : public ExportDialogs {
public:
    explicit QtExportDialogs(QWidget* window) : window_(window) {}

    std::optional<std::filesystem::path> runAudioFolderDialog(
        const std::string& suggestedName, const std::optional<std::filesystem::path>& startFolder) override;
    int runAlert(const ExportAlert& alert) override;

private:
    QWidget* window_;
};

} // namespace turnvale
