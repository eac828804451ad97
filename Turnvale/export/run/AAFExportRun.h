#pragma once

#include "Turnvale/export/AAFExportJob.h"
#include "Turnvale/export/BundleMediaCopy.h"
#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/export/run/ExportRun.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSettings;

namespace turnvale {

class AppTerminationCoordinator;

// The save dialog of an AAF export, as the run asks for it.
struct AAFSaveDialogRequest {
    std::string title = "Export AAF";
    std::string nameFieldValue;
    std::optional<std::string> message; // bundle only
    bool restrictToAAF = true;          // "*.aaf"; off for a bundle folder
    std::optional<std::filesystem::path> startFolder;

    bool operator==(const AAFSaveDialogRequest&) const = default;
};

// Runs the save dialog modally on the main thread; nothing when cancelled. The
// application's is a QFileDialog; tests script the answers.
class AAFSaveDialog {
public:
    virtual ~AAFSaveDialog() = default;
    virtual std::optional<std::filesystem::path> runAAFSaveDialog(const AAFSaveDialogRequest& request) = 0;
};

// One AAF export from the confirmed sheet to its outcome: proves the
// session's sources, leases the staged audio, has the user choose and approve
// the destination, plans a bundle's media, runs the export job on a worker
// with cancellation and hands back an outcome, a failure or nothing (a
// cancel). Main thread for every member.
class AAFExportRun final : public ExportRun {
public:
    struct Services : ExportRun::Services {
        AAFSaveDialog* saveDialog = nullptr;
        QSettings* settings = nullptr; // null: the application's
        AppTerminationCoordinator* termination = nullptr;
        std::string appShortVersion = "0";
        // Empty: the staging sniffer and the descriptor copy.
        std::optional<BundleMediaCopyOperations> bundleCopyOperations;
    };

    explicit AAFExportRun(Services services);

    // Runs the dialogue and, when approved, starts the export; false when it
    // ended before (a failure may then be reported through onFinished).
    // `displayedDocument` is the session's document with the user's track
    // order applied.
    bool start(const DocumentSession& session, const TimelineDocument& displayedDocument,
               const std::vector<ExportClipSelection>& selection);

    // "Scene 12 (subset)" for Scene 12.aaf.
    static std::string subsetBaseName(const std::filesystem::path& documentPath);
    // The save dialog for a self-contained file or a bundle folder; nothing
    // while terminating or when cancelled.
    std::optional<std::filesystem::path> chooseAAFDestination(const std::filesystem::path& documentFolder, bool bundle,
                                                              const std::string& baseName);

private:
    struct Running;
    void finishOnMain(const std::shared_ptr<Running>& running, std::optional<ExportOutcome> outcome,
                      std::exception_ptr error);
    bool isTerminating() const;

    AAFSaveDialog* saveDialog_;
    QSettings* settings_;
    AppTerminationCoordinator* termination_;
    std::string appShortVersion_;
    BundleMediaCopyOperations bundleCopyOperations_;
};

} // namespace turnvale
