#pragma once

#include "Turnvale/export/run/AAFExportRun.h"

class QWidget;

namespace turnvale {

// The AAF export's save panel as a window-modal QFileDialog that can create
// folders: "*.aaf" for a self-contained file, any name for a bundle folder.
class QtAAFSavePanel final : public AAFSavePanel {
public:
    explicit QtAAFSavePanel(QWidget* window) : window_(window) {}
    std::optional<std::filesystem::path> runAAFSavePanel(const AAFSavePanelRequest& request) override;

private:
    QWidget* window_;
};

} // namespace turnvale
