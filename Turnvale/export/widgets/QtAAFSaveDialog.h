#pragma once

#include "Turnvale/export/run/AAFExportRun.h"

class QWidget;

namespace turnvale {

// The AAF export's save dialog as a window-modal QFileDialog that can create
// folders: "*.aaf" for a self-contained file, any name for a bundle folder.
class QtAAFSaveDialog final : public AAFSaveDialog {
public:
    explicit QtAAFSaveDialog(QWidget* window) : window_(window) {}
    std::optional<std::filesystem::path> runAAFSaveDialog(const AAFSaveDialogRequest& request) override;

private:
    QWidget* window_;
};

} // namespace turnvale
