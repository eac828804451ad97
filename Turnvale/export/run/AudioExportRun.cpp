#include "Turnvale/export/run/AudioExportRun.h"

#include "Turnvale/export/ExportDestinationError.h"

#include <variant>

namespace turnvale {

struct AudioExportRun::Running : ExportRun::Held {
    ClipExportPlanSet planSet;
    std::optional<std::string> note;
    std::optional<AudioDestinationAuthorization> authorization;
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

} // namespace

AudioExportRun::AudioExportRun(Services services) : ExportRun(services), exporterHooks_(services.exporterHooks) {}

std::string AudioExportRun::suggestedFolderName(const std::optional<std::filesystem::path>& documentPath)
{
    std::string stem;
    if (documentPath)
        stem = documentPath->stem().string();
    return (stem.empty() ? std::string("Export") : stem) + " Audio";
}

bool AudioExportRun::start(const DocumentSession& session, const std::function<ClipExportPlanSet()>& buildPlans)
{
    if (isRunning())
        return false;
    std::string refusal;
    if (!proveSources(session, &refusal)) {
        fail(ExportSafetyError(refusal));
        return false;
    }
    auto lease = leaseStagedAudio(session);
    if (!lease)
        return false;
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

    beginProgress(*running, "Exporting audio files…", 0.0, location.directory);
    launch<ClipExportReport>(
        running,
        [running, hooks = exporterHooks_] {
            return ClipAudioExporter::run(
                running->planSet.plans, running->planSet.exclusions, *running->authorization,
                [inbox = running->inbox](const ClipExportProgress& p) { inbox->storeAudio(p); },
                running->stop.get_token(), hooks);
        },
        [this, running](std::optional<ClipExportReport> report, std::exception_ptr error) {
            finishOnMain(running, report ? &*report : nullptr, error);
        });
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
                finished.failure = failureFor(e);
            }
        } catch (const std::exception& e) {
            finished.failure = failureFor(e);
        }
    }
    conclude(*running, std::move(finished), show);
}

} // namespace turnvale
