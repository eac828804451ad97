/*
 * Carries an export from its held resources through a worker and back to one finishing step on the
 * main queue. beginProgress sets the sheet's values and the tracker, launchWork starts the job and
 * posts its ending, and conclude releases the resources and reports. beginProgress has to come
 * before launchWork, because tick uses the tracker without checking it. Meanwhile current_ lets
 * tick and cancel reach the inbox and the stop source, and alive_ tells a posted step whether the
 * run still exists.
 */
#include "Turnvale/export/run/ExportRun.h"

#include <variant>

namespace turnvale {

void ExportRun::Held::release()
{
    if (lease)
        lease->release();
    if (scope)
        scope->release();
}

ExportRun::ExportRun(Services services) : services_(std::move(services))
{
    if (!services_.makePolicy)
        services_.makePolicy = ExportDestinationPolicy::standard;
    if (!services_.openMeter)
        services_.openMeter = [](const std::string& path) { return DurableWriteMeter::open(path); };
}

// The flag drops before the wait, so a step already posted, or posted during it, finds it false or
// expired, releases the held resources and leaves the run alone. Work given to runDetached is not
// joined here and relies on the same flag.
ExportRun::~ExportRun()
{
    *alive_ = false;
    cancelAndWait();
}

std::optional<ProtectedSourceSet> ExportRun::proveSources(const DocumentSession& session, std::string* refusal)
{
    auto proof = session.exportProtectedSources();
    if (auto* unavailable = std::get_if<SourceProtectionUnavailable>(&proof)) {
        if (refusal != nullptr)
            *refusal = unavailable->reason;
        return std::nullopt;
    }
    return std::get<ProtectedSourceSet>(std::move(proof));
}

std::shared_ptr<EssenceCache::Lease> ExportRun::leaseStagedAudio(const DocumentSession& session)
{
    // A session without a cache ends like one whose cache gives no lease. The failure is reported
    // before null is returned, so the caller must stop without reporting again.
    auto lease = session.essenceCache ? session.essenceCache->acquireLease() : nullptr;
    if (!lease) {
        const auto [message, diagnostic] = exportFailureSentence(
            "This AAF is closing, so its staged audio is no longer available to export. Reopen the file to export "
            "from it.");
        failWith(message, diagnostic);
    }
    return lease;
}

void ExportRun::report(Finished finished)
{
    if (onFinished)
        onFinished(std::move(finished));
}

UserFacingFailure ExportRun::failureFor(const std::exception& error)
{
    // The message is the error's whole description: there is no further detail.
    return UserFacingFailure::exportFailed(exportFailureMessage(error), std::nullopt);
}

void ExportRun::fail(const std::exception& error)
{
    Finished finished;
    finished.failure = failureFor(error);
    report(std::move(finished));
}

void ExportRun::failWith(const std::string& message, const std::optional<std::string>& diagnostic)
{
    Finished finished;
    finished.failure = UserFacingFailure{Uuid::random(), "Export failed", message, std::nullopt, diagnostic};
    report(std::move(finished));
}

void ExportRun::beginProgress(
    Held& held, std::string title, std::optional<double> fraction, const std::filesystem::path& destinationFolder)
{
    progressTitle_ = std::move(title);
    progressDetail_.clear();
    progressFraction_ = fraction;
    // The baseline is sampled here so that earlier writes to the device are not counted. The byte
    // source is built on the raw meter pointer; Held declares the meter before the tracker, so the
    // tracker is destroyed first.
    held.meter = services_.openMeter(destinationFolder.string());
    std::optional<std::uint64_t> baseline;
    if (held.meter)
        baseline = held.meter->sample();
    held.tracker = std::make_unique<ExportProgressTracker>(durableBytesSinceStart(held.meter.get(), baseline));
}

void ExportRun::launchWork(std::shared_ptr<Held> held, std::function<std::function<void()>()> work)
{
    // Set before the job starts, since runDetached may run it inline.
    current_ = held;
    running_ = true;
    if (onProgressChanged)
        onProgressChanged();

    auto body = [held, work = std::move(work), queue = services_.mainQueue, alive = std::weak_ptr<bool>(alive_)] {
        std::function<void()> finish = work();
        queue->post([held, alive, finish = std::move(finish)] {
            const auto still = alive.lock();
            if (!still || !*still) {
                held->release();
                return;
            }
            finish();
        });
    };
    // A thread that has ended stays joinable, so the previous export's thread is joined before its
    // slot is reused.
    if (worker_.joinable())
        worker_.join();
    if (services_.runDetached)
        services_.runDetached(std::move(body));
    else
        worker_ = std::jthread(std::move(body));
}

void ExportRun::conclude(Held& held, Finished finished, bool show)
{
    // State is cleared before the callbacks, so a handler finds isRunning() false. The caller must
    // own a share of `held`, as the posted step does, because current_ is reset here and the
    // session is read afterwards.
    held.release();
    progressTitle_.reset();
    running_ = false;
    current_.reset();
    if (finished.outcome) {
        const auto& url = held.session.document->fileURL;
        finished.sourceName = url ? url->filename().string() : std::string();
        finished.completedAt = std::chrono::system_clock::now();
        // A refusal here leaves the sources empty and does not turn the outcome into a failure.
        finished.protectedSources = proveSources(held.session, nullptr);
    }
    if (onProgressChanged)
        onProgressChanged();
    if (show)
        report(std::move(finished));
}

void ExportRun::tick()
{
    if (!current_)
        return;
    const auto latest = current_->inbox->latest();
    std::optional<ExportProgressStatus> status;
    if (const auto* audio = std::get_if<ClipExportProgress>(&latest))
        status = current_->tracker->audioStatus(*audio);
    else if (const auto* aaf = std::get_if<AAFExportProgress>(&latest))
        status = current_->tracker->aafStatus(aaf->phase, aaf->bytesCopied, aaf->totalBytes);
    // Until progress of either kind arrives, the sheet keeps the values beginProgress gave it.
    if (!status)
        return;
    progressDetail_ = status->text;
    progressFraction_ = status->fraction;
    if (onProgressChanged)
        onProgressChanged();
}

void ExportRun::cancel()
{
    // This merely asks the job to stop: the run counts as running until conclude is called.
    if (current_)
        current_->stop.request_stop();
}

void ExportRun::cancelAndWait()
{
    cancel();
    waitForWorker();
}

void ExportRun::waitForWorker()
{
    if (worker_.joinable())
        worker_.join();
}

} // namespace turnvale
