#include "Turnvale/export/run/AAFExportRun.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/EssenceCacheAAFRouting.h"
#include "Turnvale/export/ExportDestinationError.h"
#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/shell/RememberedFolders.h"

#include <variant>

namespace turnvale {

struct AAFExportRun::Running {
    DocumentSession session;
    std::shared_ptr<EssenceCache::Lease> lease;
    std::shared_ptr<OutputScope> scope;
    AAFExportJob job;
    // Set by the worker, read on the main thread once it has finished.
    std::optional<ExportDestinationError> destinationError;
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

std::optional<ProtectedSourceSet> proveSources(const DocumentSession& session, std::string* refusal)
{
    auto proof = session.exportProtectedSources();
    if (auto* unavailable = std::get_if<SourceProtectionUnavailable>(&proof)) {
        if (refusal != nullptr)
            *refusal = unavailable->reason;
        return std::nullopt;
    }
    return std::get<ProtectedSourceSet>(std::move(proof));
}

std::string describeAAFFailure(const std::exception& error)
{
    if (const auto* aaf = dynamic_cast<const AAFExportError*>(&error))
        return aaf->description();
    if (const auto* destination = dynamic_cast<const ExportDestinationError*>(&error))
        return destination->description();
    if (const auto* safety = dynamic_cast<const ExportSafetyError*>(&error))
        return safety->description();
    return error.what();
}

} // namespace

AAFExportRun::AAFExportRun(Services services) : services_(std::move(services))
{
    if (!services_.makePolicy)
        services_.makePolicy = ExportDestinationPolicy::standard;
    if (!services_.openMeter)
        services_.openMeter = [](const std::string& path) { return DurableWriteMeter::open(path); };
    if (!services_.bundleCopyOperations)
        services_.bundleCopyOperations = standardBundleMediaCopyOperations();
}

AAFExportRun::~AAFExportRun()
{
    *alive_ = false;
    cancelAndWait();
}

std::string AAFExportRun::subsetBaseName(const std::filesystem::path& documentURL)
{
    return documentURL.stem().string() + " (subset)";
}

bool AAFExportRun::isTerminating() const
{
    return services_.termination != nullptr && services_.termination->isTerminating();
}

void AAFExportRun::report(const Finished& finished)
{
    if (onFinished)
        onFinished(finished);
}

void AAFExportRun::failWith(const std::string& message, const std::optional<std::string>& diagnostic)
{
    Finished finished;
    finished.failure = UserFacingFailure{Uuid::random(), "Export failed", message, std::nullopt, diagnostic};
    report(finished);
}

std::optional<std::filesystem::path> AAFExportRun::chooseAAFDestination(const std::filesystem::path& documentFolder,
                                                                        bool bundle, const std::string& baseName)
{
    if (isTerminating() || services_.savePanel == nullptr)
        return std::nullopt;
    AAFSavePanelRequest request;
    request.startFolder = services_.settings != nullptr
                              ? rememberedFolder(RememberedFolderKind::export_, *services_.settings)
                              : rememberedFolder(RememberedFolderKind::export_);
    if (!request.startFolder)
        request.startFolder = documentFolder;
    if (bundle) {
        request.nameFieldValue = baseName;
        request.message = "The export will be a folder containing the AAF and its media.";
        request.restrictToAAF = false;
    } else {
        request.nameFieldValue = baseName + ".aaf";
    }
    std::optional<AppTerminationCoordinator::ModalSession> modal;
    if (services_.termination != nullptr)
        modal.emplace(*services_.termination);
    return services_.savePanel->runAAFSavePanel(request);
}

bool AAFExportRun::start(const DocumentSession& session, const TimelineDocument& displayedDocument,
                         const std::vector<ExportClipSelection>& selection)
{
    if (running_)
        return false;
    std::string refusal;
    if (!proveSources(session, &refusal)) {
        const ExportSafetyError error(refusal);
        Finished finished;
        finished.failure = UserFacingFailure::exportFailed(exportFailureMessage(error), error.description());
        report(finished);
        return false;
    }
    auto lease = session.essenceCache ? session.essenceCache->acquireLease() : nullptr;
    if (!lease) {
        const auto [message, diagnostic] = exportFailureSentence(
            "This AAF is closing, so its staged audio is no longer available to export. Reopen the file to export "
            "from it.");
        failWith(message, diagnostic);
        return false;
    }
    auto running = std::make_shared<Running>();
    running->session = session;
    running->lease = std::move(lease);

    const ClipSubsetExportPlan plan = buildClipSubsetExportPlan(selection, displayedDocument);
    if (!displayedDocument.fileURL || plan.keptClips.empty()) {
        running->release();
        return false;
    }
    if (!displayedDocument.compositionMobIDHex) {
        running->release();
        Finished finished;
        finished.failure =
            UserFacingFailure::exportFailed(AAFExportError::noCompositionIdentity().description(), std::nullopt);
        report(finished);
        return false;
    }
    if (!session.sourceIdentity) {
        running->release();
        const auto [message, diagnostic] = exportFailureSentence(
            AAFExportError::sourceUnreadable(
                "the file changed while it was being opened, so this session cannot prove an export destination is "
                "safe. Reopen the AAF to export from it")
                .description());
        failWith(message, diagnostic);
        return false;
    }
    const AAFExportRouting routing =
        computeAAFExportRouting(plan.keptClips, displayedDocument, std::shared_ptr<const EssenceCache>(session.essenceCache));

    const std::filesystem::path documentURL = *displayedDocument.fileURL;
    const std::string baseName = subsetBaseName(documentURL);
    const ExportDestinationPolicy policy = services_.makePolicy({session.essenceCache->directoryURL});
    const bool bundle = routing.shape == AAFExportRouting::Shape::bundle;

    // The destination: at most five panels, as for an audio folder.
    std::optional<AAFDestinationAuthorization> authorization;
    std::exception_ptr lastRefusal;
    for (int shown = 0; !authorization;) {
        if (isTerminating()) {
            running->release();
            return false;
        }
        if (shown == ExportCoordinator::maximumFolderPanels) {
            try {
                std::rethrow_exception(lastRefusal);
            } catch (const std::exception& error) {
                if (services_.coordinator != nullptr)
                    services_.coordinator->showAAFNotExportableAlert(ExportCoordinator::makeNoLocationAccepted(error));
            }
            running->release();
            return false;
        }
        const auto url = chooseAAFDestination(documentURL.parent_path(), bundle, baseName);
        ++shown;
        if (!url) {
            running->release();
            return false;
        }
        auto scope = std::make_shared<OutputScope>(*url);
        try {
            std::string reason;
            const auto sources = proveSources(session, &reason);
            if (!sources)
                throw ExportSafetyError(reason);
            authorization = checkAAFDestination(*url, policy, *sources);
            const auto folder = lexicallyNormalizedURL(*url).parent_path();
            if (services_.settings != nullptr)
                rememberFolder(folder, RememberedFolderKind::export_, *services_.settings);
            else
                rememberFolder(folder, RememberedFolderKind::export_);
            running->scope = std::move(scope);
        } catch (const ExportSafetyError& error) {
            scope->release();
            if (services_.coordinator != nullptr)
                services_.coordinator->showAAFNotExportableAlert(error);
            running->release();
            return false;
        } catch (const std::exception& error) {
            scope->release();
            lastRefusal = std::current_exception();
            if (services_.coordinator == nullptr || !services_.coordinator->showLocationRefusedAlert(error)) {
                running->release();
                return false;
            }
        }
    }

    AAFExportJob& job = running->job;
    if (bundle) {
        try {
            job.bundleMedia = planBundleMedia(plan.keptClips, displayedDocument, session.pinnedExternalSources,
                                              [cache = session.essenceCache](std::int64_t index) {
                                                  return cache->verdict(index);
                                              });
        } catch (const std::exception& error) {
            running->release();
            Finished finished;
            finished.failure = UserFacingFailure::exportFailed(exportFailureMessage(error), describeAAFFailure(error));
            report(finished);
            return false;
        }
    }

    progressTitle_ = "Exporting AAF\u2026";
    progressDetail_.clear();
    progressFraction_.reset();
    running->meter = services_.openMeter(authorization->url.parent_path().string());
    std::optional<std::uint64_t> baseline;
    if (running->meter)
        baseline = running->meter->sample();
    running->tracker = std::make_unique<ExportProgressTracker>(durableBytesSinceStart(running->meter.get(), baseline));

    job.authorization = std::move(*authorization);
    job.isBundle = bundle;
    job.sourceURL = session.canonicalSourceURL.empty() ? documentURL : session.canonicalSourceURL;
    job.sourceIdentity = *session.sourceIdentity;
    job.compositionMobIDHex = *displayedDocument.compositionMobIDHex;
    job.plan = plan;
    job.routing = routing;
    job.damageNotices = OpenDamage::exportNotice(true, displayedDocument.compositionName,
                                                 collectCarriedSourceMobIDs(displayedDocument, plan.keptClips),
                                                 session.damage);
    job.appShortVersion = services_.appShortVersion;
    job.bundleCopyOperations = *services_.bundleCopyOperations;
    job.progress = [inbox = running->inbox](const AAFExportProgress& p) {
        inbox->storeAAF(p.phase, p.bytesCopied, p.totalBytes);
    };
    Running* raw = running.get();
    job.forgetExportFolderIfSubstituted = [raw](const ExportDestinationError& error) { raw->destinationError = error; };
    // The run releases both itself, once, on the main thread.
    job.releaseLease = nullptr;
    job.releaseScope = nullptr;

    current_ = running;
    running_ = true;
    if (onProgressChanged)
        onProgressChanged();

    auto work = [this, running, queue = services_.mainQueue, alive = std::weak_ptr<bool>(alive_)] {
        std::optional<ExportOutcome> outcome;
        std::exception_ptr error;
        try {
            outcome = runAAFExport(running->job, running->stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
        queue->post([this, running, alive, outcome = std::move(outcome), error] {
            const auto still = alive.lock();
            if (!still || !*still) {
                running->release();
                return;
            }
            finishOnMain(running, outcome, error);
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

void AAFExportRun::finishOnMain(const std::shared_ptr<Running>& running, std::optional<ExportOutcome> outcome,
                                std::exception_ptr error)
{
    Finished finished;
    bool show = true;
    if (running->destinationError && services_.coordinator != nullptr)
        services_.coordinator->forgetExportFolderIfSubstituted(*running->destinationError);
    if (outcome) {
        finished.outcome = std::move(outcome);
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const AAFExportError& e) {
            if (e.kind() == AAFExportError::Case::cancelled)
                show = false;
            else
                finished.failure = UserFacingFailure::exportFailed(exportFailureMessage(e), e.description());
        } catch (const std::exception& e) {
            finished.failure = UserFacingFailure::exportFailed(exportFailureMessage(e), describeAAFFailure(e));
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
        finished.protectedSources = proveSources(running->session, nullptr);
    }
    if (onProgressChanged)
        onProgressChanged();
    if (show)
        report(finished);
}

void AAFExportRun::tick()
{
    if (!current_)
        return;
    const auto latest = current_->inbox->latest();
    if (const auto* aaf = std::get_if<AAFExportProgress>(&latest)) {
        const auto status = current_->tracker->aafStatus(aaf->phase, aaf->bytesCopied, aaf->totalBytes);
        progressDetail_ = status.text;
        progressFraction_ = status.fraction;
        if (onProgressChanged)
            onProgressChanged();
    }
}

void AAFExportRun::cancel()
{
    if (current_)
        current_->stop.request_stop();
}

void AAFExportRun::cancelAndWait()
{
    cancel();
    if (worker_.joinable())
        worker_.join();
}

} // namespace turnvale
