#include "Turnvale/export/run/AudioExportRun.h"

#include "Turnvale/export/run/ExportSourceNotices.h"

#include "Turnvale/export/ExportDestinationError.h"

#include <utility>
#include <variant>

namespace turnvale {

struct AudioExportRun::Running : ExportRun::Held {
    ExportDestinationPolicy policy;
    ProtectedSourcesProvider provider;
    // Filled in as the run goes, each read by one side at a time: the main
    // thread leaves them alone while a worker step runs. The worker that
    // writes takes the plans, so that a big export's are freed there.
    ClipExportPlanSet planSet;
    std::optional<ApprovedLocation> location;
    std::optional<ExportCoordinator::DestinationSurvey> survey;
    std::optional<ExportCoordinator::Proceed> proceed;
};

// How the export's worker ended: what to report, and the destination error
// after which the window forgets a substituted folder (its settings are the
// main thread's).
struct AudioExportRun::Ending {
    Finished finished;
    bool show = true;
    std::optional<ExportDestinationError> destinationError;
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

bool AudioExportRun::start(const DocumentSession& session, std::function<ClipExportPlanSet()> buildPlans)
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
    running->provider = providerFor(session);
    running->policy = services_.makePolicy({session.essenceCache->directoryURL});
    // The plans of a big selection take long to make: the window answers
    // meanwhile, and the folder dialog follows once they are made.
    launch<ClipExportPlanSet>(
        running, [buildPlans = std::move(buildPlans)] { return buildPlans ? buildPlans() : ClipExportPlanSet{}; },
        [this, running](std::optional<ClipExportPlanSet> planSet, std::exception_ptr error) {
            chooseFolder(running, std::move(planSet), error);
        });
    return true;
}

bool AudioExportRun::endsEarly(Held& held, std::exception_ptr error)
{
    if (error) {
        concludeFailed(held, error);
        return true;
    }
    if (held.stop.stop_requested()) {
        conclude(held, {}, false);
        return true;
    }
    return false;
}

void AudioExportRun::concludeFailed(Held& held, std::exception_ptr error)
{
    Finished finished;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        finished.failure = failureFor(e);
    }
    conclude(held, std::move(finished), true);
}

void AudioExportRun::chooseFolder(
    const std::shared_ptr<Running>& running, std::optional<ClipExportPlanSet> planSet, std::exception_ptr error)
{
    if (endsEarly(*running, error))
        return;
    // Nothing exportable in the selection: no dialog.
    if (!planSet || planSet->plans.empty()) {
        conclude(*running, {}, false);
        return;
    }
    running->planSet = std::move(*planSet);
    auto chosen = services_.coordinator->chooseAudioFolder(
        suggestedFolderName(running->session.document->fileURL), running->policy, running->provider);
    if (!chosen || running->stop.stop_requested()) {
        conclude(*running, {}, false);
        return;
    }
    running->scope = chosen->second;
    running->location = chosen->first;
    // One read of the folder, and every planned name folded and looked up in
    // it. The main thread leaves the plans alone until the survey is back.
    launch<ExportCoordinator::DestinationSurvey>(
        running,
        [running] { return ExportCoordinator::surveyAudioDestination(running->planSet.plans, *running->location); },
        [this, running](std::optional<ExportCoordinator::DestinationSurvey> survey, std::exception_ptr error) {
            settleClashes(running, std::move(survey), error);
        });
}

void AudioExportRun::settleClashes(const std::shared_ptr<Running>& running,
    std::optional<ExportCoordinator::DestinationSurvey> survey, std::exception_ptr error)
{
    if (endsEarly(*running, error))
        return;
    const ExportCoordinator::ClashAnswer answer = services_.coordinator->settleNameClashes(*survey, *running->location);
    if (answer == ExportCoordinator::ClashAnswer::cancel || running->stop.stop_requested()) {
        conclude(*running, {}, false);
        return;
    }
    ProtectedSourceSet sources;
    try {
        sources = running->provider();
    } catch (const std::exception&) {
        concludeFailed(*running, std::current_exception());
        return;
    }
    running->survey = std::move(*survey);
    // One lookup of each name, to authorize it.
    launch<ExportCoordinator::Proceed>(
        running,
        [running, answer, sources = std::move(sources)] {
            auto proceed = ExportCoordinator::authorizeAudioDestination(
                std::move(running->planSet), *running->survey, answer, *running->location, running->policy, sources);
            running->survey.reset();
            return proceed;
        },
        [this, running](std::optional<ExportCoordinator::Proceed> proceed, std::exception_ptr error) {
            startWriting(running, std::move(proceed), error);
        });
}

void AudioExportRun::startWriting(const std::shared_ptr<Running>& running,
    std::optional<ExportCoordinator::Proceed> proceed, std::exception_ptr error)
{
    if (endsEarly(*running, error))
        return;
    running->proceed = std::move(proceed);
    beginProgress(*running, "Exporting audio files…", 0.0, running->location->directory);
    launch<Ending>(
        running, [running, hooks = exporterHooks_] { return exportOnWorker(*running, hooks); },
        [this, running](std::optional<Ending> ending, std::exception_ptr error) {
            // A cancel while writing still reports the files already published.
            if (!ending) {
                concludeFailed(*running, error);
                return;
            }
            if (ending->destinationError)
                services_.coordinator->forgetExportFolderIfSubstituted(*ending->destinationError);
            conclude(*running, std::move(ending->finished), ending->show);
        });
}

AudioExportRun::Ending AudioExportRun::exportOnWorker(Running& running, const ClipAudioExporter::TestHooks* hooks)
{
    Ending ending;
    const auto& folder = running.location->directory;
    // Taken from the run: a big export's plans and names are freed here, not
    // on the main thread.
    const std::optional<ExportCoordinator::Proceed> proceed = std::exchange(running.proceed, std::nullopt);
    std::vector<ExportClipSelection> exported;
    for (const ClipExportPlan& plan : proceed->planSet.plans) exported.push_back({plan.trackID, plan.clipID});
    const auto notices = exportSourceNotices(false, std::nullopt, {}, {}, running.session.damage,
        takenChannels(*running.session.document, exported, running.session.essenceCache->heldFormats()));
    const auto planned = static_cast<std::int64_t>(proceed->planSet.plans.size());
    try {
        const ClipExportReport report = ClipAudioExporter::run(
            proceed->planSet.plans, proceed->planSet.exclusions, proceed->authorization,
            [inbox = running.inbox](const ClipExportProgress& p) { inbox->storeAudio(p); }, running.stop.get_token(),
            hooks);
        ending.finished.outcome = buildClipExportReport(report, folder, proceed->note, notices);
    } catch (const ExportDestinationError& e) {
        ending.destinationError = e;
        ending.finished.outcome = audioDestinationErrorOutcome(e, folder, planned);
    } catch (const ClipExportError& e) {
        if (!e.published.empty()) {
            // Files already published are still reported.
            ClipExportReport partial;
            partial.written = e.published;
            partial.exclusions = proceed->planSet.exclusions;
            partial.destinationDirectory = folder;
            partial.plannedCount = planned;
            partial.stoppedBy = e.kind() == ClipExportError::Case::cancelled ? std::string("The export was cancelled.")
                                                                             : e.description();
            ending.finished.outcome = buildClipExportReport(partial, folder, proceed->note, notices);
        } else if (e.kind() == ClipExportError::Case::cancelled) {
            ending.show = false;
        } else {
            ending.finished.failure = failureFor(e);
        }
    } catch (const std::exception& e) {
        ending.finished.failure = failureFor(e);
    }
    return ending;
}

} // namespace turnvale
