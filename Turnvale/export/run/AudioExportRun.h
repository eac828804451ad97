#pragma once

#include "Turnvale/export/ClipAudioExporter.h"
#include "Turnvale/export/run/ExportRun.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace turnvale {

// One audio export from the confirmed sheet to its outcome: proves the
// session's sources, leases the staged audio, has the user choose and approve
// a folder and settle name clashes, runs the clip audio exporter on a worker
// with cancellation and hands back an outcome, a failure or nothing (a
// cancel). Main thread for every member.
class AudioExportRun final : public ExportRun {
public:
    struct Services : ExportRun::Services {
        const ClipAudioExporter::TestHooks* exporterHooks = nullptr;
    };

    explicit AudioExportRun(Services services);

    // Proves the sources and leases the staged audio, then goes on with the
    // window answering: the plans are made on the run's worker, the folder
    // dialog comes up once they are (none when there is nothing to export),
    // the folder's names are read and matched on the worker, a clash is
    // asked about, and the worker authorizes every name and writes the files.
    // False when it ended at once (a failure may then be reported through
    // onFinished); once true, it ends through onFinished, or through
    // onProgressChanged alone when there is nothing to show.
    // `buildPlans` runs on the worker: it holds all it reads.
    bool start(const DocumentSession& session, std::function<ClipExportPlanSet()> buildPlans);

    // "Interview Audio" for Interview.aaf, "Export Audio" without a file.
    static std::string suggestedFolderName(const std::optional<std::filesystem::path>& documentPath);

private:
    struct Running;
    struct Ending;

    // The steps on the main thread, each after the worker's before it.
    void chooseFolder(
        const std::shared_ptr<Running>& running, std::optional<ClipExportPlanSet> planSet, std::exception_ptr error);
    void settleClashes(const std::shared_ptr<Running>& running,
        std::optional<ExportCoordinator::DestinationSurvey> survey, std::exception_ptr error);
    // Ends the run when the worker failed, or silently when it was cancelled;
    // false when it goes on.
    bool endsEarly(Held& held, std::exception_ptr error);
    void concludeFailed(Held& held, std::exception_ptr error);
    void startWriting(const std::shared_ptr<Running>& running, std::optional<ExportCoordinator::Proceed> proceed,
        std::exception_ptr error);
    // The export's worker: the files written and the outcome made.
    static Ending exportOnWorker(Running& running, const ClipAudioExporter::TestHooks* hooks);

    const ClipAudioExporter::TestHooks* exporterHooks_;
};

} // namespace turnvale
