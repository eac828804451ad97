/*
 * Runs the export of selected clips to an AAF, from the first checks to the shown result. start()
 * proves the sources, leases the staged audio, plans and routes the clips, asks for a destination,
 * fills the job and launches runAAFExport(); finishOnMain() receives its outcome or error. One
 * shared Running carries the lease, output scope, job, progress inbox and stop source between the
 * two. Once it exists, each early return in start() must release it first.
 */
#include "Turnvale/export/run/AAFExportRun.h"

#include "Turnvale/export/run/ExportSourceNotices.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/EssenceCacheAAFRouting.h"
#include "Turnvale/export/ExportDestinationError.h"
#include "Turnvale/export/ExportFileNames.h"
#include "Turnvale/platform/FileIdentity.h"
#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/shell/RememberedFolders.h"

#include <variant>

namespace turnvale {

// Shared by the worker's closure and the completion closure, so the job stays in place until both
// are done with it.
struct AAFExportRun::Running : ExportRun::Held {
    AAFExportJob job;
    // Set by the worker, read on the main thread once it has finished.
    std::optional<ExportDestinationError> destinationError;
};

// The base is built first, while `services` is still whole; the members then move their parts out
// of it. Without given copy operations the standard ones are used.
AAFExportRun::AAFExportRun(Services services)
    : ExportRun(services),
      saveDialog_(services.saveDialog),
      settings_(services.settings),
      termination_(services.termination),
      appShortVersion_(std::move(services.appShortVersion)),
      bundleCopyOperations_(services.bundleCopyOperations ? std::move(*services.bundleCopyOperations)
                                                          : standardBundleMediaCopyOperations())
{
}

// "Reel 3.aaf" gives "Reel 3 (subset)"; the extension is added later, and only for a single file.
std::string AAFExportRun::subsetBaseName(const std::filesystem::path& documentPath)
{
    return documentPath.stem().string() + " (subset)";
}

namespace {

// The chosen item named with one ".aaf" for a file and none for a bundle folder.
std::filesystem::path exportItemURL(const std::filesystem::path& chosen, bool bundle)
{
    const std::string typed = chosen.filename().string();
    // A path without a last component has no name to adjust.
    if (typed.empty())
        return chosen;
    // May differ from the name the dialog returned, so start() checks for an existing item under
    // the new name.
    return chosen.parent_path() / aafExportItemName(typed, bundle);
}

} // namespace

bool AAFExportRun::isTerminating() const { return termination_ != nullptr && termination_->isTerminating(); }

// Nothing when the app is quitting, when there is no dialog to show, or when the dialog itself
// returns nothing; start() ends quietly in each case. The dialog opens in the remembered folder,
// or the document's own when none is remembered.
std::optional<std::filesystem::path> AAFExportRun::chooseAAFDestination(const std::filesystem::path& documentFolder,
                                                                        bool bundle, const std::string& baseName)
{
    if (isTerminating() || saveDialog_ == nullptr)
        return std::nullopt;
    AAFSaveDialogRequest request;
    request.startFolder = settings_ != nullptr ? rememberedFolder(RememberedFolderKind::export_, *settings_)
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
    // Lives until the return, so it spans the whole run of the dialog; left empty when there is no
    // termination coordinator.
    std::optional<AppTerminationCoordinator::ModalDialogScope> modal;
    if (termination_ != nullptr)
        modal.emplace(*termination_);
    return saveDialog_->runAAFSaveDialog(request);
}

// Answers true only once the worker is launched. False may come with a message, as for unproven
// sources, or without one, as for a run already going, a missing lease, no kept clips or a
// cancelled dialog.
bool AAFExportRun::start(const DocumentSession& session, const TimelineDocument& displayedDocument,
                         const std::vector<ExportClipSelection>& selection)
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
    // From here on the lease belongs to `running`, and release() is what gives it back on an early
    // return.
    running->lease = std::move(lease);

    const ClipSubsetExportPlan plan = buildClipSubsetExportPlan(selection, displayedDocument);
    if (!displayedDocument.fileURL || plan.keptClips.empty()) {
        running->release();
        return false;
    }
    // This test and the next come before any dialog, and they make it valid to dereference both
    // optionals when the job is filled in below.
    if (!displayedDocument.compositionMobIDHex) {
        running->release();
        fail(AAFExportError::noCompositionIdentity());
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
    // Needed before the dialog, because the shape decides whether the user names a bundle folder
    // or an .aaf file.
    const AAFExportRouting routing =
        computeAAFExportRouting(plan.keptClips, displayedDocument, std::shared_ptr<const EssenceCache>(session.essenceCache));

    const std::filesystem::path documentPath = *displayedDocument.fileURL;
    const std::string baseName = subsetBaseName(documentPath);
    const ExportDestinationPolicy policy = services_.makePolicy({session.essenceCache->directoryURL});
    const bool bundle = routing.shape == AAFExportRouting::Shape::bundle;

    // The destination: at most five save dialogs, as for an audio folder.
    std::optional<AAFDestinationAuthorization> authorization;
    std::exception_ptr lastRefusal;
    // `shown` counts dialogs. Only a refused location leads to another pass, so lastRefusal is set
    // by the time the limit is reached: after five refusals `shown` is 5, and the sixth pass shows
    // the final alert instead of a dialog.
    for (int shown = 0; !authorization;) {
        // Asked on every pass, since quitting may have begun while a dialog or alert was open.
        if (isTerminating()) {
            running->release();
            return false;
        }
        if (shown == ExportCoordinator::maximumFolderDialogs) {
            try {
                std::rethrow_exception(lastRefusal);
            } catch (const std::exception& error) {
                if (services_.coordinator != nullptr)
                    services_.coordinator->showAAFNotExportableAlert(ExportCoordinator::makeNoLocationAccepted(error));
            }
            running->release();
            return false;
        }
        const auto chosen = chooseAAFDestination(documentPath.parent_path(), bundle, baseName);
        ++shown;
        if (!chosen) {
            running->release();
            return false;
        }
        const std::filesystem::path url = exportItemURL(*chosen, bundle);
        auto scope = std::make_shared<OutputScope>(url);
        try {
            std::string reason;
            // Proved again, because files may have changed while the dialog was open; the
            // destination is checked against this fresh result and not the one from the start.
            const auto sources = proveSources(session, &reason);
            if (!sources)
                throw ExportSafetyError(reason);
            // The dialog offered only the name it was given for replacement.
            if (url != *chosen && FileIdentity::probePath(url).kind == FileIdentity::Probe::Case::present)
                throw AAFExportError::destinationExists(url);
            authorization = checkAAFDestination(url, policy, *sources);
            // Remembered only after the destination has passed its check, so a refused folder does
            // not become the next starting point.
            const auto folder = lexicallyNormalizedURL(url).parent_path();
            if (settings_ != nullptr)
                rememberFolder(folder, RememberedFolderKind::export_, *settings_);
            else
                rememberFolder(folder, RememberedFolderKind::export_);
            // Moved as the last step: the handlers below call release() through `scope`, which is
            // null once moved from.
            running->scope = std::move(scope);
        } catch (const ExportSafetyError& error) {
            // A safety error ends the run at once, with no offer of another location.
            scope->release();
            if (services_.coordinator != nullptr)
                services_.coordinator->showAAFNotExportableAlert(error);
            running->release();
            return false;
        } catch (const std::exception& error) {
            scope->release();
            lastRefusal = std::current_exception();
            // Another dialog follows only if the coordinator's alert answers true; without a
            // coordinator the run stops here.
            if (services_.coordinator == nullptr || !services_.coordinator->showLocationRefusedAlert(error)) {
                running->release();
                return false;
            }
        }
    }

    AAFExportJob& job = running->job;
    if (bundle) {
        try {
            // The closure holds its own reference to the cache, so it does not depend on
            // `session`. A failure here comes before any progress is shown and ends the run with
            // its message.
            job.bundleMedia = planBundleMedia(plan.keptClips, displayedDocument, session.pinnedExternalSources,
                                              [cache = session.essenceCache](std::int64_t index) {
                                                  return cache->verdict(index);
                                              });
        } catch (const std::exception& error) {
            running->release();
            fail(error);
            return false;
        }
    }

    // Has to come before the authorization is moved into the job, as it still reads the URL from
    // it.
    beginProgress(*running, "Exporting AAF\u2026", std::nullopt, authorization->url.parent_path());

    job.authorization = std::move(*authorization);
    job.isBundle = bundle;
    job.sourceURL = session.canonicalSourceURL.empty() ? documentPath : session.canonicalSourceURL;
    job.sourceIdentity = *session.sourceIdentity;
    job.compositionMobIDHex = *displayedDocument.compositionMobIDHex;
    job.plan = plan;
    job.routing = routing;
    job.soundSourceMobIDs = collectCarriedSourceMobIDs(displayedDocument, plan.keptClips);
    // The export keeps the media of its clips as they are: a kept clip whose
    // media cannot give all of its sound lacks it in the export too, as a
    // player that plays each file at its own rate hears it.
    std::vector<std::string> shortClipLines = exportedShortClipLines(
        keptShortClips(exportedShortClips(displayedDocument,
                           [cache = session.essenceCache](std::int64_t index) { return cache->verdict(index); }),
            selection, plan),
        displayedDocument);
    // Captures values, because start() returns while the export is still running and the caller's
    // document and session may be gone by then. The taken channels and short clips are worked out
    // now; only describedFromMedia is supplied when the worker calls.
    job.damageNotices = [name = displayedDocument.compositionName, damage = session.damage,
                            carried = job.soundSourceMobIDs,
                            taken = takenChannels(displayedDocument, selection, session.essenceCache->heldFormats()),
                            shortClipLines = std::move(shortClipLines)](
                            const std::set<std::string>& describedFromMedia) {
        std::vector<std::string> lines = exportSourceNotices(true, name, carried, describedFromMedia, damage, taken);
        lines.insert(lines.end(), shortClipLines.begin(), shortClipLines.end());
        return lines;
    };
    job.appShortVersion = appShortVersion_;
    job.bundleCopyOperations = bundleCopyOperations_;
    // Captures the inbox alone. The job is a member of Running, so a closure in it that held
    // `running` would form a cycle and neither would be freed.
    job.progress = [inbox = running->inbox](const AAFExportProgress& p) {
        inbox->storeAAF(p.phase, p.bytesCopied, p.totalBytes);
    };
    // A plain pointer for the same reason; the worker's closure keeps the object alive during the
    // export.
    Running* raw = running.get();
    // The worker only records the error. The coordinator is told in finishOnMain(), on the main
    // thread.
    job.forgetExportFolderIfSubstituted = [raw](const ExportDestinationError& error) { raw->destinationError = error; };
    // The run releases both itself, once, on the main thread.
    job.releaseLease = nullptr;
    job.releaseScope = nullptr;

    launch<ExportOutcome>(
        running, [running] { return runAAFExport(running->job, running->stop.get_token()); },
        [this, running](std::optional<ExportOutcome> outcome, std::exception_ptr error) {
            finishOnMain(running, std::move(outcome), error);
        });
    return true;
}

// Expects an outcome or an error: without an outcome the error is rethrown to sort it by type, so
// it must not be null. Both ways end in conclude().
void AAFExportRun::finishOnMain(const std::shared_ptr<Running>& running, std::optional<ExportOutcome> outcome,
                                std::exception_ptr error)
{
    Finished finished;
    bool show = true;
    // Done whether the export succeeded or not, as the destination error is recorded apart from
    // the result.
    if (running->destinationError && services_.coordinator != nullptr)
        services_.coordinator->forgetExportFolderIfSubstituted(*running->destinationError);
    if (outcome) {
        finished.outcome = std::move(outcome);
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const AAFExportError& e) {
            // A cancelled export is concluded like the others, but with nothing to show and no
            // failure filled in.
            if (e.kind() == AAFExportError::Case::cancelled)
                show = false;
            else
                finished.failure = failureFor(e);
        } catch (const std::exception& e) {
            finished.failure = failureFor(e);
        }
    }
    conclude(*running, std::move(finished), show);
}

} // namespace turnvale
