#pragma once

#include "Turnvale/export/ClipAudioExporter.h"
#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/ExportProgress.h"
#include "Turnvale/export/run/ExportCoordinator.h"
#include "Turnvale/opening/DocumentSession.h"
#include "Turnvale/opening/UserFacingFailure.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/staging/EssenceCache.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace turnvale {

// One audio export from the confirmed sheet to its outcome: proves the
// session's sources, leases the staged audio, has the user choose and approve
// a folder and settle name clashes, runs the clip audio exporter on a worker
// with cancellation and hands back an outcome, a failure or nothing (a
// cancel). The main window drives it: start, tick for progress, cancel,
// and onFinished. Main thread for every member.
class AudioExportRun final {
public:
    // How an export ended. Neither set: cancelled, or nothing to do.
    struct Finished {
        std::optional<ExportOutcome> outcome;
        std::optional<UserFacingFailure> failure;
        std::string sourceName;
        std::chrono::system_clock::time_point completedAt;
        std::optional<ProtectedSourceSet> protectedSources; // for the report's save
        bool operator==(const Finished&) const = default;
    };

    struct Services {
        ExportCoordinator* coordinator = nullptr;
        std::shared_ptr<MainQueue> mainQueue;
        // The standard Linux policy unless a test gives its own.
        std::function<ExportDestinationPolicy(const std::vector<std::filesystem::path>& extraDeniedTrees)> makePolicy;
        // Runs the exporter off the main thread; empty: a thread of the run's
        // own. Tests run it inline.
        std::function<void(std::function<void()>)> runDetached;
        std::function<std::unique_ptr<DurableWriteMeter>(const std::string& path)> openMeter;
        const ClipAudioExporter::TestHooks* exporterHooks = nullptr;
    };

    explicit AudioExportRun(Services services);
    // Cancels a running export and waits for its worker.
    ~AudioExportRun();
    AudioExportRun(const AudioExportRun&) = delete;
    AudioExportRun& operator=(const AudioExportRun&) = delete;

    // Runs the dialogue and, when approved, starts the export; false when it
    // ended before (a failure may then be reported through onFinished).
    // `buildPlans` is the sheet's audio plan, rebuilt from the selection.
    bool start(const DocumentSession& session, const std::function<ClipExportPlanSet()>& buildPlans);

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
    // Waits for the worker to end; its result still arrives through the main
    // queue.
    void waitForWorker();

    std::function<void(const Finished&)> onFinished;
    std::function<void()> onProgressChanged;

    // "Interview Audio" for Interview.aaf, "Export Audio" without a file.
    static std::string suggestedFolderName(const std::optional<std::filesystem::path>& documentURL);

private:
    struct Running;
    void fail(const std::exception& error);
    void finishOnMain(const std::shared_ptr<Running>& running, const ClipExportReport* report, std::exception_ptr error);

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
