#pragma once

#include "Turnvale/export/widgets/ExportProgressSheet.h"
#include "Turnvale/export/widgets/ExportReportSheet.h"
#include "Turnvale/export/widgets/ExportSheet.h"
#include "Turnvale/main-window/MainWindowExport.h"
#include "Turnvale/main-window/widgets/FailureSheetDialog.h"
#include "Turnvale/platform/Uuid.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QWidget;

namespace turnvale {

class AAFSaveDialog;
class ExportDialogs;
class MainWindowModel;

// The main window's export sheets over MainWindowExport: the export sheet,
// the progress sheet with Cancel, the outcome sheet and the failure sheet,
// each window-modal over `window` while its state says so. The export
// dialogue's folder chooser and alerts are Qt dialogs over the same window unless a
// test gives its own. Main thread.
class MainWindowExportSheets final : public QObject {
public:
    struct Services {
        QWidget* window = nullptr;
        // Passed on to MainWindowExport; its dialogs default to Qt ones and
        // its termination coordinator to the shared one when it is configured.
        MainWindowExport::Services exportServices;
    };

    MainWindowExportSheets(MainWindowModel& model, Services services, QObject* parent = nullptr);
    ~MainWindowExportSheets() override;

    MainWindowExport& exporter() { return *export_; }
    // Brings the sheets in line with the export's state.
    void refresh();

    ExportSheet* exportSheet() const { return exportSheet_; }
    ExportProgressSheet* progressSheet() const { return progressSheet_; }
    ExportReportSheet* reportSheet() const { return reportSheet_; }
    FailureSheetDialog* failureSheet() const { return failureSheet_; }

private:
    void refreshExportSheet();
    void refreshProgressSheet();
    void refreshReportSheet();
    void refreshFailureSheet();

    QWidget* window_;
    std::unique_ptr<ExportDialogs> ownDialogs_;
    std::unique_ptr<AAFSaveDialog> ownSaveDialog_;
    std::unique_ptr<MainWindowExport> export_;
    QPointer<ExportSheet> exportSheet_;
    QPointer<ExportProgressSheet> progressSheet_;
    QPointer<ExportReportSheet> reportSheet_;
    QPointer<FailureSheetDialog> failureSheet_;
    std::optional<Uuid> shownFailure_;
    bool refreshing_ = false;
    bool again_ = false;
};

} // namespace turnvale
