#include "Turnvale/export/run/AudioExportRun.h"

#include "Turnvale/export/ExportDestinationError.h"

#include <variant>

namespace turnvale {

struct AudioExportRun::Running {
    DocumentSession session;
    std::shared_ptr<EssenceCache::Lease> lease;
    std::shared_ptr<OutputScope> scope;
    ClipExportPlanSet planSet;
    std::optional<std::string> note;
    std::optional<AudioDestinationAuthorization> authorization;
    std::shared_ptr<ExportProgressInbox> inbox = std::make_shared<ExportProgressInbox>();
    std::unique_ptr<DurableWriteMeter> meter;
    std::unique_ptr<ExportProgressTracker> tracker;
    std::stop_source stop;

    void release()
    {
        if (lease)
            lease->release();
        if (scope)
            scope->release();
    }
};

namespace {

ProtectedSourcesProvider providerFor(const DocumentSession& session)
{
    return [session] {
        auto proof = session.exportProtectedSources();
        if (auto* refusal = std::get_if<SourceProtectionUnavailable>(&proof))
            throw ExportSafetyError(refusal->reason);
        return std::get<ProtectedSourceSet>(std::move(proof));
    };
}

std::string describeAudioFailure(const std::exception& error)
{
    if (const auto* clip = dynamic_cast<const ClipExportError*>(&error))
        return clip->description();
    if (const auto* destination = dynamic_cast<const ExportDestinationError*>(&error))
        return destination->description();
    if (const auto* safety = dynamic_cast<const ExportSafetyError*>(&error))
        return safety->description();
    return error.what();
}

} // namespace

AudioExportRun::AudioExportRun(Services services) : services_(std::move(services))
{
    if (!services_.makePolicy)
        services_.makePolicy = ExportDestinationPolicy::standard;
    if (!services_.openMeter)
        services_.openMeter = [](const std::string& path) { return DurableWriteMeter::open(path); };
}

AudioExportRun::~AudioExportRun()
{
    *alive_ = false;
    cancelAndWait();
}

std::string AudioExportRun::suggestedFolderName(const std::optional<std::filesystem::path>& documentURL)
{
    std::string stem;
    if (documentURL)
        stem = documentURL->stem().string();
    return (stem.empty() ? std::string("Export") : stem) + " Audio";
}

void AudioExportRun::fail(const std::exception& error)
{
    Finished finished;
    finished.failure = UserFacingFailure::exportFailed(exportFailureMessage(error), describeAudioFailure(error));
    if (onFinished)
        onFinished(finished);
}

bool AudioExportRun::start(const DocumentSession& session, const std::function<ClipExportPlanSet()>& buildPlans)
{
    if (running_)
        return false;
    auto proof = session.exportProtectedSources();
    if (auto* refusal = std::get_if<SourceProtectionUnavailable>(&proof)) {
        fail(ExportSafetyError(refusal->reason));
        return false;
    }
    auto lease = session.essenceCache ? session.essenceCache->acquireLease() : nullptr;
    if (!lease) {
        const auto [message, diagnostic] = exportFailureSentence(
            "This AAF is closing, so its staged audio is no longer available to export. Reopen the file to export "
            "from it.");
        Finished finished;
        finished.failure = UserFacingFailure{Uuid::random(), "Export failed", message, std::nullopt, diagnostic};
        if (onFinished)
            onFinished(finished);
        return false;
    }
    auto running = std::make_shared<Running>();
    running->session = session;
    running->lease = std::move(lease);
    ClipExportPlanSet planSet = buildPlans ? buildPlans() : ClipExportPlanSet{};
    if (planSet.plans.empty()) {
        running->release();
        return false;
    }
    const auto provider = providerFor(session);
    const auto policy = services_.makePolicy({session.essenceCache->directoryURL});
    auto chosen =
        services_.coordinator->chooseAudioFolder(suggestedFolderName(session.document->fileURL), policy, provider);
    if (!chosen) {
        running->release();
        return false;
    }
    running->scope = chosen->second;
    const ApprovedLocation location = chosen->first;
    auto resolution = services_.coordinator->resolveAudioDestination(planSet.plans, planSet.exclusions, location,
                                                                     policy, provider);
    if (auto* refused = std::get_if<std::exception_ptr>(&resolution)) {
        running->release();
        try {
            std::rethrow_exception(*refused);
        } catch (const std::exception& error) {
            fail(error);
        }
        return false;
    }
    if (std::holds_alternative<ExportCoordinator::Cancelled>(resolution)) {
        running->release();
        return false;
    }
    auto& proceed = std::get<ExportCoordinator::Proceed>(resolution);
    running->planSet = std::move(proceed.planSet);
    running->note = std::move(proceed.note);
    running->authorization = std::move(proceed.authorization);

    progressTitle_ = "Exporting audio files…";
    progressDetail_.clear();
    progressFraction_ = 0.0;
    running->meter = services_.openMeter(location.directory.string());
    std::optional<std::uint64_t> baseline;
    if (running->meter)
        baseline = running->meter->sample();
    running->tracker =
        std::make_unique<ExportProgressTracker>(durableBytesSinceStart(running->meter.get(), baseline));
    current_ = running;
    running_ = true;
    if (onProgressChanged)
        onProgressChanged();

    auto work = [this, running, queue = services_.mainQueue, alive = std::weak_ptr<bool>(alive_),
                 hooks = services_.exporterHooks] {
        std::optional<ClipExportReport> report;
        std::exception_ptr error;
        try {
            report = ClipAudioExporter::run(
                running->planSet.plans, running->planSet.exclusions, *running->authorization,
                [inbox = running->inbox](const ClipExportProgress& p) { inbox->storeAudio(p); },
                running->stop.get_token(), hooks);
        } catch (...) {
            error = std::current_exception();
        }
        queue->post([this, running, alive, report = std::move(report), error] {
            const auto still = alive.lock();
            if (!still || !*still) {
                running->release();
                return;
            }
            finishOnMain(running, report ? &*report : nullptr, error);
        });
    };
    if (worker_.joinable())
        worker_.join();
    if (services_.runDetached)
        services_.runDetached(std::move(work));
    else
        worker_ = std::jthread(std::move(work));
    return true;
}

void AudioExportRun::finishOnMain(const std::shared_ptr<Running>& running, const ClipExportReport* report,
                                  std::exception_ptr error)
{
    const auto notices = OpenDamage::exportNotice(false, std::nullopt, {}, running->session.damage);
    const auto& folder = running->authorization->location.directory;
    Finished finished;
    bool show = true;
    if (report) {
        finished.outcome = buildClipExportReport(*report, folder, running->note, notices);
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const ExportDestinationError& e) {
            services_.coordinator->forgetExportFolderIfSubstituted(e);
            finished.outcome =
                audioDestinationErrorOutcome(e, folder, static_cast<std::int64_t>(running->planSet.plans.size()));
        } catch (const ClipExportError& e) {
            if (!e.published.empty()) {
                // Files already published are still reported.
                ClipExportReport partial;
                partial.written = e.published;
                partial.exclusions = running->planSet.exclusions;
                partial.destinationDirectory = folder;
                partial.plannedCount = static_cast<std::int64_t>(running->planSet.plans.size());
                partial.stoppedBy = e.kind() == ClipExportError::Case::cancelled ? std::string("The export was cancelled.")
                                                                                  : e.description();
                finished.outcome = buildClipExportReport(partial, folder, running->note, notices);
            } else if (e.kind() == ClipExportError::Case::cancelled) {
                show = false;
            } else {
                finished.failure = UserFacingFailure::exportFailed(exportFailureMessage(e), e.description());
            }
        } catch (const std::exception& e) {
            finished.failure = UserFacingFailure::exportFailed(exportFailureMessage(e), describeAudioFailure(e));
        }
    }
    running->release();
    progressTitle_.reset();
    running_ = false;
    current_.reset();
    if (finished.outcome) {
        const auto& url = running->session.document->fileURL;
        finished.sourceName = url ? url->filename().string() : std::string();
        finished.completedAt = std::chrono::system_clock::now();
        auto proof = running->session.exportProtectedSources();
        if (auto* set = std::get_if<ProtectedSourceSet>(&proof))
            finished.protectedSources = std::move(*set);
    }
    if (onProgressChanged)
        onProgressChanged();
    if (show && onFinished)
        onFinished(finished);
}

void AudioExportRun::tick()
{
    if (!current_)
        return;
    const auto latest = current_->inbox->latest();
    if (const auto* audio = std::get_if<ClipExportProgress>(&latest)) {
        const auto status = current_->tracker->audioStatus(*audio);
        progressDetail_ = status.text;
        progressFraction_ = status.fraction;
        if (onProgressChanged)
            onProgressChanged();
    }
}

void AudioExportRun::cancel()
{
    if (current_)
        current_->stop.request_stop();
}

void AudioExportRun::cancelAndWait()
{
    cancel();
    waitForWorker();
}

void AudioExportRun::waitForWorker()
{
    if (worker_.joinable())
        worker_.join();
}

} // namespace turnvale
