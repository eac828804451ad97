#pragma once

#include "Turnvale/export/AAFExportJob.h"
#include "Turnvale/export/BundleMediaCopy.h"
#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/ExportProgress.h"
#include "Turnvale/export/run/ExportCoordinator.h"
#include "Turnvale/opening/DocumentSession.h"
#include "Turnvale/opening/UserFacingFailure.h"
#include "Turnvale/platform/MainQueue.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QSettings;

namespace turnvale {

class AppTerminationCoordinator;

// The save panel of an AAF export, as the run asks for it.
struct AAFSavePanelRequest {
    std::string title = "Export AAF";
    std::string nameFieldValue;
    std::optional<std::string> message; // bundle only
    bool restrictToAAF = true;          // "*.aaf"; off for a bundle folder
    std::optional<std::filesystem::path> startFolder;

    bool operator==(const AAFSavePanelRequest&) const = default;
};

// Runs the save panel modally on the main thread; nothing when cancelled. The
// application's is a QFileDialog; tests script the answers.
class AAFSavePanel {
public:
    virtual ~AAFSavePanel() = default;
    virtual std::optional<std::filesystem::path> runAAFSavePanel(const AAFSavePanelRequest& request) = 0;
};

// One AAF export from the confirmed sheet to its outcome: proves the
// session's sources, leases the staged audio, has the user choose and approve
// the destination, plans a bundle's media, runs the export job on a worker
// with cancellation and hands back an outcome, a failure or nothing (a
// cancel). The main window drives it: start, tick for progress, cancel, and
// onFinished. Main thread for every member.
class AAFExportRun final {
public:
    // How an export ended. Neither set: cancelled, or nothing to do.
    struct Finished {
        std::optional<ExportOutcome> outcome;
        std::optional<UserFacingFailure> failure;
        std::string sourceName;
        std::chrono::system_clock::time_point completedAt;
        std::optional<ProtectedSourceSet> protectedSources; // for the report's save
    };

    struct Services {
        ExportCoordinator* coordinator = nullptr; // alerts and the remembered folder
        AAFSavePanel* savePanel = nullptr;
        QSettings* settings = nullptr;            // null: the application's
        AppTerminationCoordinator* termination = nullptr;
        std::shared_ptr<MainQueue> mainQueue;
        std::string appShortVersion = "0";
        // The standard Linux policy unless a test gives its own.
        std::function<ExportDestinationPolicy(const std::vector<std::filesystem::path>& extraDeniedTrees)> makePolicy;
        // Runs the job off the main thread; empty: a thread of the run's own.
        std::function<void(std::function<void()>)> runDetached;
        std::function<std::unique_ptr<DurableWriteMeter>(const std::string& path)> openMeter;
        // Empty: the staging sniffer and the descriptor copy.
        std::optional<BundleMediaCopyOperations> bundleCopyOperations;
    };

    explicit AAFExportRun(Services services);
    // Cancels a running export and waits for its worker.
    ~AAFExportRun();
    AAFExportRun(const AAFExportRun&) = delete;
    AAFExportRun& operator=(const AAFExportRun&) = delete;

    // Runs the dialogue and, when approved, starts the export; false when it
    // ended before (a failure may then be reported through onFinished).
    // `displayedDocument` is the session's document with the user's track
    // order applied.
    bool start(const DocumentSession& session, const TimelineDocument& displayedDocument,
               const std::vector<ExportClipSelection>& selection);

    bool isRunning() const { return running_; }
    // The progress sheet: up while the title is set.
    const std::optional<std::string>& progressTitle() const { return progressTitle_; }
    const std::string& progressDetail() const { return progressDetail_; }
    std::optional<double> progressFraction() const { return progressFraction_; }

    // The ticker's step: the latest progress into the sheet's values.
    void tick();
    // The progress sheet's Cancel.
    void cancel();
    // Termination shutdown: cancel and wait for the worker.
    void cancelAndWait();

    std::function<void(const Finished&)> onFinished;
    std::function<void()> onProgressChanged;

    // "Scene 12 (subset)" for Scene 12.aaf.
    static std::string subsetBaseName(const std::filesystem::path& documentURL);
    // The save panel for a self-contained file or a bundle folder; nothing
    // while terminating or when cancelled.
    std::optional<std::filesystem::path> chooseAAFDestination(const std::filesystem::path& documentFolder, bool bundle,
                                                              const std::string& baseName);

private:
    struct Running;
    void report(const Finished& finished);
    void failWith(const std::string& message, const std::optional<std::string>& diagnostic);
    void finishOnMain(const std::shared_ptr<Running>& running, std::optional<ExportOutcome> outcome,
                      std::exception_ptr error);
    bool isTerminating() const;

    Services services_;
    std::shared_ptr<Running> current_;
    std::jthread worker_;
    bool running_ = false;
    std::optional<std::string> progressTitle_;
    std::string progressDetail_;
    std::optional<double> progressFraction_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace turnvale
