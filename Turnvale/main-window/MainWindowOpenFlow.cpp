/*
 * Takes an AAF document from request to outcome: a path comes from the open dialog or a drop, goes
 * through openDocument to the coordinator, and the result comes back through the session and
 * outcome handlers. Those handlers bring the transport clock, the loaded video and the notices
 * into line with the session the coordinator now holds. The path kept in attemptedOpenURL ties a
 * later failure text to the open that caused it. SettleScopes nest here, since the dialog and the
 * drop handler both call openDocument inside their own.
 */
#include "Turnvale/main-window/MainWindowModel.h"

#include "Turnvale/main-window/MainWindowModelScope.h"
#include "Turnvale/main-window/ReferenceVideoFiles.h"
#include "Turnvale/main-window/StatusTexts.h"
#include "Turnvale/opening/ClipSkipBreakdown.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/FileAccess.h"

namespace turnvale {

using window_model::lowercased;

// --- Open flow

void MainWindowModel::requestOpenDialog()
{
    // The posted work may run after the model is gone, so it holds a weak reference and checks
    // both the lock and the pointer inside before it touches the model.
    std::weak_ptr<MainWindowModel*> weak = self_;
    env_.timers.post([weak] {
        if (const auto self = weak.lock(); self && *self)
            (*self)->runOpenDialog();
    });
}

void MainWindowModel::runOpenDialog()
{
    SettleScope scope(*this);
    const auto startFolder = env_.rememberedAAFFolder ? env_.rememberedAAFFolder() : std::nullopt;
    // Quit may have begun between the request and this posted call, and then no dialog is opened.
    if (env_.termination.isTerminating())
        return;
    std::optional<std::filesystem::path> chosen;
    // The dialog's answer is written through a reference to a local, so runModal has to finish the
    // callback before it returns.
    env_.termination.runModal([&] { chosen = env_.dialogs.runOpenAAFDialog(startFolder); });
    if (!chosen)
        return;
    if (env_.rememberAAFFolder)
        env_.rememberAAFFolder(chosen->parent_path());
    openDocument(*chosen, nullptr);
}

bool MainWindowModel::openDocument(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant)
{
    SettleScope scope(*this);
    stopAudioPlayback();
    // Recorded before the coordinator is called, because handleOpenOutcome reads it to name the
    // file in a failure.
    attemptedOpenURL = url;
    if (lowercased(url.extension().string()) == ".aaf")
        env_.dialogs.printLine("Turnvale selected AAF path: " + url.string());
    return env_.coordinator.open(url, std::move(grant), playRenderedEffects());
}

bool MainWindowModel::handleDrop(const std::vector<std::filesystem::path>& urls,
                                 const std::function<void(const std::filesystem::path&)>& stopAccess)
{
    SettleScope scope(*this);
    if (urls.empty())
        return false;
    const auto& first = urls.front();
    bool kept = false;
    // Only the first occurrence of the first path keeps its access; a repeat of it is given back
    // like the others. For a drop of a, b, a, stopAccess runs for b and for the second a.
    for (const auto& url : urls) {
        if (!kept && url == first) {
            kept = true;
            continue;
        }
        if (stopAccess)
            stopAccess(url);
    }
    auto grant = std::make_shared<InputGrant>(first, stopAccess);
    const auto byContent = env_.isMovieByContentType ? env_.isMovieByContentType(first) : std::nullopt;
    if (isReferenceVideoFile(first, byContent)) {
        grant->release();
        if (handlers_.spotReferenceVideo)
            handlers_.spotReferenceVideo(first);
        // The drop counts as handled even when no video handler is set, so it doesn't fall through
        // to openDocument.
        return true;
    }
    return openDocument(first, std::move(grant));
}

void MainWindowModel::resetTransportClock()
{
    stoppedAudio_ = StoppedAudio::settled;
    transportClock = stoppedTransportClock(RationalTime::zero);
}

void MainWindowModel::handleSessionChange(const DocumentSession& newSession)
{
    SettleScope scope(*this);
    // The video and the reorder undo belong to the document that was replaced, so they are dropped
    // before the clock returns to zero.
    env_.video.close();
    loadedVideo.reset();
    if (env_.clearReorderUndo)
        env_.clearReorderUndo();
    editableSessionViewState();
    resetTransportClock();
    env_.dialogs.printLine(sessionStatusReport(session(), newSession, newSession.mappingWarnings));
}

void MainWindowModel::handleSessionEnd()
{
    // Whatever took the document (the window's teardown, quit, an open that
    // failed or was cancelled), nothing is left to play: the transport and
    // the deck come to rest at the start instead of running on without it.
    SettleScope scope(*this);
    stopAudioPlayback();
    resetTransportClock();
}

void MainWindowModel::handleOpenOutcome(const OpenOutcome& outcome)
{
    SettleScope scope(*this);
    const auto* open = session();
    // Prefers the path last attempted over that of the open document, which may be a different
    // file that stayed open.
    const auto failureURL = [&]() -> std::filesystem::path {
        if (attemptedOpenURL)
            return *attemptedOpenURL;
        if (open)
            return open->url;
        return "(unknown)";
    };
    switch (outcome.kind) {
    case OpenOutcome::Kind::opened: {
        documentNotice.reset();
        if (!open)
            break;
        lastActiveTrackCount = outcome.activeTrackCount;
        presentOpenedNotice(*open, breakdownFor(*open), outcome.activeTrackCount);
        break;
    }
    case OpenOutcome::Kind::declined:
        // With a document still open, its clock position is kept; only an empty window goes back
        // to zero.
        if (!open)
            resetTransportClock();
        // A failure supplied by the outcome wins over the general text built from its message.
        documentFailure = outcome.failure ? *outcome.failure : UserFacingFailure::openFailed(failureURL(), outcome.message);
        break;
    case OpenOutcome::Kind::loadFailed:
        if (!open)
            resetTransportClock();
        documentFailure = UserFacingFailure::openFailed(failureURL(), outcome.message);
        break;
    case OpenOutcome::Kind::unsupportedExtension:
        presentDocumentFailure("Unsupported file type", "Turnvale opens .aaf files. Please choose an .aaf.", std::nullopt);
        break;
    case OpenOutcome::Kind::cancelled:
        // A cancelled open stops the sound but sets no failure.
        stopAudioPlayback();
        if (!open)
            resetTransportClock();
        break;
    }
}

void MainWindowModel::handleRenderedEffectsChange(bool newValue)
{
    SettleScope scope(*this);
    if (!engine().setPlayRenderedEffects(newValue))
        presentOutputNotStartedNotice();
}

void MainWindowModel::cancelPreparingOpen()
{
    SettleScope scope(*this);
    env_.coordinator.cancelOpen();
}

} // namespace turnvale
