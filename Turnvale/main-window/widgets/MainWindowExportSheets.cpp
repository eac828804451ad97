/*
 * Keeps four dialogs over the main window in step with the export's hand-off state.
 * MainWindowExport reports a change through onChanged, which runs refresh(); that takes the sheets
 * in turn and opens, updates or closes each to match the state. The button callbacks set here act
 * on the hand-off and close no sheet themselves, so control runs from button to state and back
 * through refresh() to the dialogs.
 */
#include "Turnvale/main-window/widgets/MainWindowExportSheets.h"

#include "Turnvale/export/run/ExportReportSheetModel.h"
#include "Turnvale/export/widgets/ExportProgressSheet.h"
#include "Turnvale/export/widgets/ExportReportSheet.h"
#include "Turnvale/export/widgets/ExportSheet.h"
#include "Turnvale/export/widgets/QtAAFSaveDialog.h"
#include "Turnvale/export/widgets/QtExportDialogs.h"
#include "Turnvale/main-window/widgets/FailureSheetDialog.h"
#include "Turnvale/opening/FailureSheet.h"
#include "Turnvale/shell/AppTerminationCoordinator.h"

#include <QWidget>

#include <utility>

namespace turnvale {

namespace {

// Closes a sheet that the state no longer shows; its own finished handler
// sees it already forgotten.
template <typename Sheet>
void closeSheet(QPointer<Sheet>& slot)
{
    // The slot is emptied before done(), because done() emits its signals synchronously and a
    // handler that compares the slot with its sheet must no longer match. Deletion is deferred
    // since the call may come from inside one of the sheet's own button handlers. An empty slot
    // does nothing.
    if (QPointer<Sheet> sheet = std::exchange(slot, nullptr)) {
        sheet->QDialog::done(QDialog::Accepted);
        sheet->deleteLater();
    }
}

} // namespace

MainWindowExportSheets::MainWindowExportSheets(MainWindowModel& model, Services services, QObject* parent)
    : QObject(parent), window_(services.window)
{
    MainWindowExport::Services exportServices = std::move(services.exportServices);
    if (exportServices.dialogs == nullptr) {
        // The export gets only a raw pointer. ownDialogs_ and ownSaveDialog_ are declared before
        // export_, so they are destroyed after it.
        ownDialogs_ = std::make_unique<QtExportDialogs>(window_);
        exportServices.dialogs = ownDialogs_.get();
    }
    if (exportServices.saveDialog == nullptr) {
        ownSaveDialog_ = std::make_unique<QtAAFSaveDialog>(window_);
        exportServices.saveDialog = ownSaveDialog_.get();
    }
    if (exportServices.appTermination == nullptr && AppTerminationCoordinator::hasShared())
        exportServices.appTermination = &AppTerminationCoordinator::shared();
    export_ = std::make_unique<MainWindowExport>(model, std::move(exportServices));
    export_->onChanged = [this] { refresh(); };
}

MainWindowExportSheets::~MainWindowExportSheets()
{
    // Cut first, so that no change reported during teardown can reach refresh() while the sheets
    // are being deleted.
    export_->onChanged = nullptr;
    // The sheets are children of the window, not of this object, so they would otherwise outlive
    // it with callbacks that capture this. A sheet the window has already destroyed reads as null
    // here, and deleting null does nothing.
    for (QDialog* sheet : std::initializer_list<QDialog*>{exportSheet_, progressSheet_, reportSheet_, failureSheet_})
        delete sheet;
}

void MainWindowExportSheets::refresh()
{
    // A sheet's button can change the state again while it is drawn.
    if (refreshing_) {
        // A nested call only leaves a mark; the outer loop then runs all four steps again, so a
        // change made in the last step still reaches the first sheet.
        again_ = true;
        return;
    }
    refreshing_ = true;
    do {
        again_ = false;
        refreshExportSheet();
        refreshProgressSheet();
        refreshReportSheet();
        refreshFailureSheet();
    } while (again_);
    refreshing_ = false;
}

void MainWindowExportSheets::refreshExportSheet()
{
    auto& handOff = export_->handOff();
    if (!handOff.isExportSheetPresented) {
        if (exportSheet_) {
            closeSheet(exportSheet_);
            // However it closed, the confirmed mode (if any) starts after it has gone.
            handOff.exportSheetDismissed();
        }
        return;
    }
    if (exportSheet_)
        return;
    auto* sheet = new ExportSheet(export_->makeSheetModel(), window_);
    exportSheet_ = sheet;
    // The bindings write the window's mode and options; the inputs follow.
    // The mode only builds its own inputs the first time it is shown, and the
    // options change only the audio plans: a big selection's AAF plan and
    // routing are built at most once.
    auto& model = sheet->model();
    // The model's own callback is moved into forward and runs first, so the plan is made after it
    // has handled the new options.
    model.onOptionsChanged = [this, sheet, forward = std::move(model.onOptionsChanged)](const AudioExportOptions& options) {
        if (forward)
            forward(options);
        sheet->setAudioPlan(export_->sheetAudioPlan());
    };
    sheet->onCancel = [this] { export_->handOff().cancelExportSheet(); };
    sheet->onExport = [this] { export_->handOff().confirmExportSheet(); };
    sheet->open();
}

void MainWindowExportSheets::refreshProgressSheet()
{
    auto& handOff = export_->handOff();
    // The title alone decides whether the sheet is up; detail and fraction are passed on at each
    // refresh while it is.
    if (!handOff.exportProgressTitle) {
        closeSheet(progressSheet_);
        return;
    }
    if (!progressSheet_) {
        progressSheet_ = new ExportProgressSheet(window_);
        progressSheet_->onCancel = [this] { export_->handOff().cancelRunningExport(); };
        progressSheet_->open();
    }
    progressSheet_->setValues(*handOff.exportProgressTitle, handOff.exportProgressDetail, handOff.exportProgressFraction);
}

void MainWindowExportSheets::refreshReportSheet()
{
    auto& handOff = export_->handOff();
    if (!handOff.exportOutcome) {
        closeSheet(reportSheet_);
        return;
    }
    if (reportSheet_)
        return;
    ExportReportSheetModel model(*handOff.exportOutcome, handOff.exportReportSource, handOff.exportReportCompletedAt,
                                 handOff.exportReportProtected);
    auto* sheet = new ExportReportSheet(std::move(model), window_);
    reportSheet_ = sheet;
    sheet->onDismiss = [this] { export_->handOff().clearExportOutcome(); };
    // Escape and the window's close dismiss it too.
    connect(sheet, &QDialog::rejected, this, [this, sheet] {
        // False once closeSheet has emptied the slot, so a sheet closed by the state does not
        // clear an outcome again.
        if (reportSheet_ == sheet)
            export_->handOff().clearExportOutcome();
    });
    sheet->open();
}

void MainWindowExportSheets::refreshFailureSheet()
{
    auto& handOff = export_->handOff();
    if (!handOff.exportFailure) {
        shownFailure_.reset();
        closeSheet(failureSheet_);
        return;
    }
    // Compared by id, so repeated refreshes leave the open sheet alone, while a second failure
    // that directly replaces the first closes its sheet and opens a new one.
    if (shownFailure_ == handOff.exportFailure->id)
        return;
    shownFailure_ = handOff.exportFailure->id;
    closeSheet(failureSheet_);
    auto* sheet = new FailureSheetDialog(FailureSheet(*handOff.exportFailure, [this] {
        export_->handOff().exportFailure.reset();
        refresh();
    }), window_);
    failureSheet_ = sheet;
    sheet->open();
}

} // namespace turnvale
