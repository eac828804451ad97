#pragma once

#include "Turnvale/export/ClipExportPlanner.h"
#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/run/AAFExportRun.h"
#include "Turnvale/export/run/AudioExportRun.h"
#include "Turnvale/main-window/ExportHandOff.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// Hands a run's ending to the hand-off exactly once per start. A cancelled
// run reports no ending of its own; once it has stopped without one, an
// empty ending (nothing to show) is posted in its place. Main thread.
class ExportRunEnding final {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Finished = std::function<void(ExportRunEnd<ExportOutcome>)>;

    ExportRunEnding(Post post, std::function<bool()> isRunning);

    void begin(Finished finished);
    // The run's start returned `started`.
    void started(bool started);
    // The run's onProgressChanged.
    void progressChanged();
    // The run's onFinished.
    void deliver(ExportRunEnd<ExportOutcome> end);

private:
    Post post_;
    std::function<bool()> isRunning_;
    Finished finished_;
    bool pending_ = false;
    std::shared_ptr<ExportRunEnding*> self_ = std::make_shared<ExportRunEnding*>(this);
};

// What both runs' adapters share: the run's progress and cancel behind the
// port, and its ending handed on once. Main thread.
class ExportRunAdapter : public ExportRunPort<ExportOutcome> {
public:
    ~ExportRunAdapter() override;

    std::optional<std::string> progressTitle() const override { return run_.progressTitle(); }
    std::string progressDetail() const override { return run_.progressDetail(); }
    std::optional<double> progressFraction() const override { return run_.progressFraction(); }
    void tick() override { run_.tick(); }
    void cancel() override { run_.cancel(); }

    // The run's progress came up or went: a run may ask for its folder and
    // settle its names before its progress is up.
    std::function<void()> onProgressChanged;

protected:
    ExportRunAdapter(ExportRun& run, ExportRunEnding::Post post);

    // Starts the run through `start` (its own start, which says whether it
    // did), with `finished` waiting for its ending.
    bool startRun(std::function<void(ExportRunEnd<ExportOutcome>)> finished, const std::function<bool()>& start);

private:
    ExportRun& run_;
    ExportRunEnding ending_;
};

// The audio export run behind the hand-off's port. The plans are rebuilt from
// the selection and options as they stand when the export begins: `planner`
// takes them then, and answers the work that makes the plans on the run's
// worker. Main thread.
class AudioExportRunAdapter final : public ExportRunAdapter {
public:
    using Planner = std::function<std::function<ClipExportPlanSet()>()>;

    AudioExportRunAdapter(AudioExportRun& run, Planner planner, ExportRunEnding::Post post);

    bool start(ExportMode mode, const DocumentSession& session,
        std::function<void(ExportRunEnd<ExportOutcome>)> finished) override;

    AudioExportRun& run() { return run_; }

private:
    AudioExportRun& run_;
    Planner planner_;
};

// The AAF export run behind the hand-off's port: the displayed document (the
// user's track order applied) and the selected clips are read when it starts.
// Main thread.
class AAFExportRunAdapter final : public ExportRunAdapter {
public:
    AAFExportRunAdapter(AAFExportRun& run, std::function<const TimelineDocument*()> displayedDocument,
        std::function<std::vector<ExportClipSelection>()> selection, ExportRunEnding::Post post);

    bool start(ExportMode mode, const DocumentSession& session,
        std::function<void(ExportRunEnd<ExportOutcome>)> finished) override;

    AAFExportRun& run() { return run_; }

private:
    AAFExportRun& run_;
    std::function<const TimelineDocument*()> displayedDocument_;
    std::function<std::vector<ExportClipSelection>()> selection_;
};

} // namespace turnvale
