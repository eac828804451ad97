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

    // Runs the dialogue and, when approved, starts the export; false when it
    // ended before (a failure may then be reported through onFinished).
    // `buildPlans` is the sheet's audio plan, rebuilt from the selection.
    bool start(const DocumentSession& session, const std::function<ClipExportPlanSet()>& buildPlans);

    // "Interview Audio" for Interview.aaf, "Export Audio" without a file.
    static std::string suggestedFolderName(const std::optional<std::filesystem::path>& documentPath);

private:
    struct Running;
    void finishOnMain(const std::shared_ptr<Running>& running, const ClipExportReport* report, std::exception_ptr error);

    const ClipAudioExporter::TestHooks* exporterHooks_;
};

} // namespace turnvale
