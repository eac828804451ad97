#pragma once

#include "Turnvale/export/ClipAudioExporter.h"
#include "Turnvale/export/ExportDestinationPolicy.h"
#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/run/AAFExportRun.h"
#include "Turnvale/export/run/AudioExportRun.h"
#include "Turnvale/export/run/ExportCoordinator.h"
#include "Turnvale/export/run/ExportSheetModel.h"
#include "Turnvale/main-window/ExportHandOff.h"
#include "Turnvale/main-window/ExportRunAdapters.h"
#include "Turnvale/platform/Uuid.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QSettings;

namespace turnvale {

class AppTerminationCoordinator;
class MainQueue;
class MainWindowModel;
class MainWindowTermination;

// The main window's exporting, without widgets: the hand-off bound to the
// model (its handler for the Export command), the sheet's mode and options,
// the sheet's inputs rebuilt from the selection, and the audio and AAF runs
// behind one port chosen by the confirmed mode. The widgets draw the
// hand-off's state and forward the sheets' buttons. Main thread.
class MainWindowExport final : private ExportHandOffHost, private ExportRunPort<ExportOutcome> {
public:
    struct Services {
        // The folder dialog and alerts, and the AAF save dialog: required.
        ExportDialogs* dialogs = nullptr;
        AAFSaveDialog* saveDialog = nullptr;
        // Where results of the export workers come back (main thread): required.
        std::shared_ptr<MainQueue> mainQueue;
        // The remembered export folder's store; null: the model's settings.
        QSettings* settings = nullptr;
        // The window's termination port; null: never quitting.
        MainWindowTermination* termination = nullptr;
        // Counts the export's dialogs and alerts in the modal depth; may be null.
        AppTerminationCoordinator* appTermination = nullptr;
        // Empty: the application's version.
        std::string appShortVersion;
        // Empty: the standard Linux policy.
        std::function<ExportDestinationPolicy(const std::vector<std::filesystem::path>& extraDeniedTrees)> makePolicy;
        // Empty: a worker thread per export. Tests run the work inline.
        std::function<void(std::function<void()>)> runDetached;
        const ClipAudioExporter::TestHooks* exporterHooks = nullptr;
        std::function<std::chrono::system_clock::time_point()> now;
    };

    // Installs the Export command's handler in the model.
    MainWindowExport(MainWindowModel& model, Services services);
    ~MainWindowExport() override;
    MainWindowExport(const MainWindowExport&) = delete;
    MainWindowExport& operator=(const MainWindowExport&) = delete;

    ExportHandOff<ExportOutcome>& handOff() { return *handOff_; }
    const ExportHandOff<ExportOutcome>& handOff() const { return *handOff_; }
    ExportCoordinator& coordinator() { return *coordinator_; }
    AudioExportRun& audioRun() { return *audioRun_; }
    AAFExportRun& aafRun() { return *aafRun_; }

    // The sheet's audio options, bound two-way into the sheet.
    AudioExportOptions audioExportOptions;

    // The export sheet's inputs from the selection and the open session now.
    // Its audio plans are unnamed: the sheet shows counts and sizes only.
    // `only`: the inputs of that mode alone (the other's are built by
    // buildExportInputs when the sheet first shows it).
    ExportSheetContext exportContext(std::optional<ExportMode> only = std::nullopt) const;
    // Adds a mode's inputs to a context made by exportContext.
    void buildExportInputs(ExportSheetContext& context, ExportMode mode) const;
    // The context's audio plans alone, for the current options: all that an
    // options change alters (the mode alters none of the context).
    ClipExportPlanSet sheetAudioPlan() const;
    // The selected clips of the session view state (clip selections only).
    std::vector<ExportClipSelection> selectedClips() const;
    // The sheet's model over the current context, mode and options, its
    // handle field showing the options' handle ("1000" at first); edits come
    // back through the bindings.
    ExportSheetModel makeSheetModel();

    // Called after every change the widgets draw.
    std::function<void()> onChanged;

private:
    // ExportHandOffHost
    bool isTerminating() override;
    const TimelineDocument* displayedDocument() override;
    const DocumentSession* session() override;
    bool canExportSelection() override;
    void post(std::function<void()> work) override;
    std::function<void()> startTicker(std::function<void()> tick) override;
    std::chrono::system_clock::time_point now() override;
    void changed() override;

    // ExportRunPort: the run of the confirmed mode.
    bool start(ExportMode mode, const DocumentSession& session,
               std::function<void(ExportRunEnd<ExportOutcome>)> finished) override;
    std::optional<std::string> progressTitle() const override;
    std::string progressDetail() const override;
    std::optional<double> progressFraction() const override;
    void tick() override;
    void cancel() override;

    ClipExportPlanSet audioPlan(const std::vector<ExportClipSelection>& selection, ClipExportPlanUse use) const;
    // The plans of the selection, the displayed document and the options as
    // they are now, made when the answer is called, on any thread.
    std::function<ClipExportPlanSet()> audioPlanner(
        std::vector<ExportClipSelection> selection, ClipExportPlanUse use) const;
    void addExportInputs(ExportSheetContext& context, ExportMode mode, const TimelineDocument& document,
        const std::vector<ExportClipSelection>& selection) const;
    // The found clips of the stored selection, sorted; kept while the
    // selection and the displayed document stand, so that the other mode's
    // inputs do not read a big selection again. `facts`: also the
    // selection's facts, read afresh.
    const std::vector<ExportClipSelection>& sheetSelection(
        const std::shared_ptr<const TimelineDocument>& document, ExportSelectionFacts* facts) const;
    ExportRunPort<ExportOutcome>* activeRun() const;

    MainWindowModel& model_;
    Services services_;
    std::unique_ptr<ExportCoordinator> coordinator_;
    std::unique_ptr<AudioExportRun> audioRun_;
    std::unique_ptr<AAFExportRun> aafRun_;
    std::unique_ptr<AudioExportRunAdapter> audioPort_;
    std::unique_ptr<AAFExportRunAdapter> aafPort_;
    ExportMode activeMode_ = ExportMode::audioFiles;
    std::int64_t shownHandleMilliseconds_ = 1000;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The writer's answers as the sheet last read them from the open
    // document's file: reading them re-reads the file, so a sheet opened again
    // over the same session and sources reads them once. The export itself
    // reads them afresh.
    struct SheetEmbedding {
        Uuid sessionID;
        std::filesystem::path file;
        std::map<std::string, std::filesystem::path> staged;
        WriterEmbedding answer;
    };
    mutable std::optional<SheetEmbedding> sheetEmbedding_;
    struct SheetSelection {
        std::optional<std::pair<Uuid, std::uint64_t>> key;
        std::weak_ptr<const TimelineDocument> document;
        std::vector<ExportClipSelection> clips;
    };
    mutable std::optional<SheetSelection> sheetSelection_;
    // Last: goes first, so no run's ending reaches it while it is torn down.
    std::unique_ptr<ExportHandOff<ExportOutcome>> handOff_;
};

} // namespace turnvale
