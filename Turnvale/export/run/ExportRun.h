#pragma once

#include "Turnvale/export/ExportOutcome.h"
#include "Turnvale/export/ExportProgress.h"
#include "Turnvale/export/run/ExportCoordinator.h"
#include "Turnvale/opening/DocumentSession.h"
#include "Turnvale/opening/UserFacingFailure.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/staging/EssenceCache.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace turnvale {

// What the audio and the AAF export runs share: the resources an export
// holds, the progress sheet's values, the worker it runs on and how its end
// reaches the main window. The window drives a run: start (the run's own),
// tick for progress, cancel, and onFinished. Main thread for every member.
class ExportRun {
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
        ExportCoordinator* coordinator = nullptr; // alerts and the remembered folder
        std::shared_ptr<MainQueue> mainQueue;
        // The standard Linux policy unless a test gives its own.
        std::function<ExportDestinationPolicy(const std::vector<std::filesystem::path>& extraDeniedTrees)> makePolicy;
        // Runs the export off the main thread; empty: a thread of the run's
        // own. Tests run it inline.
        std::function<void(std::function<void()>)> runDetached;
        std::function<std::unique_ptr<DurableWriteMeter>(const std::string& path)> openMeter;
    };

    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;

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

    // Handed the ending to keep: a big export's outcome is moved, not copied.
    std::function<void(Finished)> onFinished;
    std::function<void()> onProgressChanged;

protected:
    // What one export holds from its start to its end, released exactly once
    // on the main thread by whichever path ends it.
    struct Held {
        DocumentSession session;
        std::shared_ptr<EssenceCache::Lease> lease;
        std::shared_ptr<OutputScope> scope;
        std::shared_ptr<ExportProgressInbox> inbox = std::make_shared<ExportProgressInbox>();
        std::unique_ptr<DurableWriteMeter> meter;
        std::unique_ptr<ExportProgressTracker> tracker;
        std::stop_source stop;

        void release();
    };

    explicit ExportRun(Services services);
    // Cancels a running export and waits for its worker. Not virtual: a run
    // is owned as itself.
    ~ExportRun();

    // The session's protected sources; none, with the reason in `refusal`,
    // when they can no longer be proved.
    static std::optional<ProtectedSourceSet> proveSources(const DocumentSession& session, std::string* refusal);
    // A lease on the session's staged audio; none, with the failure
    // reported, when the session is closing.
    std::shared_ptr<EssenceCache::Lease> leaseStagedAudio(const DocumentSession& session);

    void report(Finished finished);
    // "Export failed" with the error's description, cut where raw error
    // text starts (the whole text then goes behind "Details").
    static UserFacingFailure failureFor(const std::exception& error);
    // Reports failureFor(error).
    void fail(const std::exception& error);
    void failWith(const std::string& message, const std::optional<std::string>& diagnostic);

    // Puts the progress sheet up and meters the device of `destinationFolder`
    // from now on.
    void beginProgress(
        Held& held, std::string title, std::optional<double> fraction, const std::filesystem::path& destinationFolder);

    // Runs `job` on the worker and hands `finish` its result, or what it
    // threw, on the main queue; if the run has gone by then, the held
    // resources are only released. `job` must not touch the run: it may
    // outlive it.
    template <typename Result>
    void launch(std::shared_ptr<Held> held, std::function<Result()> job,
        std::function<void(std::optional<Result>, std::exception_ptr)> finish)
    {
        launchWork(std::move(held), [job = std::move(job), finish = std::move(finish)]() -> std::function<void()> {
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(job());
            } catch (...) {
                error = std::current_exception();
            }
            return [finish, result = std::move(result), error]() mutable { finish(std::move(result), error); };
        });
    }

    // Ends the export on the main thread: releases what it held, takes the
    // sheet down and, when `show`, reports `finished`, adding the source's
    // name, the time and the protected sources to an outcome.
    void conclude(Held& held, Finished finished, bool show);

    Services services_;

private:
    // `work` runs on the worker and returns the main-thread step that ends it.
    void launchWork(std::shared_ptr<Held> held, std::function<std::function<void()>()> work);

    std::shared_ptr<Held> current_;
    std::jthread worker_;
    bool running_ = false;
    std::optional<std::string> progressTitle_;
    std::string progressDetail_;
    std::optional<double> progressFraction_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace turnvale
