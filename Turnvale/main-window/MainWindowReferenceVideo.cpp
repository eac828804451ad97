/*
 * Serves the reference video code as its host: it reads and changes the video state held by the
 * main window model, and reaches dialogs, remembered folders and probing through the services. A
 * service that has been supplied takes precedence, and otherwise the call falls back to the
 * settings, the termination port or a built-in helper. The state accessors return references into
 * the model, so a caller that writes through them calls changed() to have the model settle.
 */
#include "Turnvale/main-window/MainWindowHandlers.h"

#include "Turnvale/main-window/ExportHandOff.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/playback/VideoProbeReader.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/RememberedFolders.h"

namespace turnvale {

// --- Reference video host

void MainWindowHandlers::presentDocumentFailure(const std::string& title, const std::string& message)
{
    model_.presentDocumentFailure(title, message, std::nullopt);
}

std::optional<TimelineSelection> MainWindowHandlers::currentSelection()
{
    // Declared outside the call because the returned pointer may refer to this local, which
    // therefore has to live until the selection has been copied out.
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = model_.viewStateInPlace(fresh);
    if (!state)
        return std::nullopt;
    return state->selection;
}

std::function<std::optional<HeardPosition>()> MainWindowHandlers::renderedClock()
{
    // Without a real engine the result is an empty function, which a caller must test before
    // calling. Otherwise the function holds a plain pointer, so the engine has to outlive it.
    RingBufferPlaybackEngine* engine = model_.engine().realEngine();
    if (engine == nullptr)
        return {};
    // Called on the controller's feed thread: the snapshot is thread-safe.
    return [engine] { return engine->heardPositionNow(); };
}

std::optional<VideoLoadedState>& MainWindowHandlers::loadedVideo() { return model_.loadedVideo; }

bool& MainWindowHandlers::videoHidden() { return model_.videoHidden; }

bool& MainWindowHandlers::confirmRemoveVideo() { return model_.confirmRemoveVideo; }

TCOverlayConfig& MainWindowHandlers::tcOverlayConfig() { return model_.tcOverlayConfig; }

void MainWindowHandlers::saveOverlayConfig(const TCOverlayConfig& config)
{
    if (services_.saveOverlayConfig)
        services_.saveOverlayConfig(config);
    else
        config.save(model_.settings().settings());
}

std::optional<std::filesystem::path> MainWindowHandlers::runOpenVideoDialog(
    const std::optional<std::filesystem::path>& startFolder)
{
    if (!services_.runOpenVideoDialog)
        return std::nullopt;
    // With no termination port there is no modal depth to raise, so the dialog runs directly.
    if (services_.termination == nullptr)
        return services_.runOpenVideoDialog(startFolder);
    std::optional<std::filesystem::path> chosen;
    services_.termination->runModal([&] { chosen = services_.runOpenVideoDialog(startFolder); });
    return chosen;
}

bool MainWindowHandlers::isTerminating()
{
    // The supplied check decides alone when it is set; the port is not asked as well. With
    // neither, the answer is false.
    if (services_.isTerminating)
        return services_.isTerminating();
    return services_.termination != nullptr && services_.termination->isTerminating();
}

std::optional<std::filesystem::path> MainWindowHandlers::rememberedVideoFolder()
{
    if (services_.rememberedVideoFolder)
        return services_.rememberedVideoFolder();
    return rememberedFolder(RememberedFolderKind::video, model_.settings().settings());
}

void MainWindowHandlers::rememberVideoFolder(const std::filesystem::path& folder)
{
    if (services_.rememberVideoFolder)
        services_.rememberVideoFolder(folder);
    else
        rememberFolder(folder, RememberedFolderKind::video, model_.settings().settings());
}

void MainWindowHandlers::probe(
    const std::filesystem::path& url, std::function<void(std::optional<VideoProbe>, bool timedOut)> completion)
{
    if (services_.probe) {
        services_.probe(url, std::move(completion));
        return;
    }
    // The helper needs a queue to deliver its answer on. Without one, completion runs before probe
    // returns, with no result and timedOut false, so a caller must be ready for an immediate
    // answer.
    if (!services_.mainQueue) {
        completion(std::nullopt, false);
        return;
    }
    // The completion moves into the callback, which keeps it alive after probe has returned.
    VideoProbeReader::probeViaHelper(
        url.string(), *services_.mainQueue, [completion = std::move(completion)](VideoProbeReader::Outcome outcome) {
            completion(std::move(outcome.probe), outcome.timedOut);
        });
}

std::optional<std::int64_t> MainWindowHandlers::fileSize(const std::filesystem::path& url)
{
    return fileSizeAtURL(url);
}

void MainWindowHandlers::changed()
{
    // Runs the watchers and tells the widgets (deferred inside a model handler).
    model_.settle();
}

} // namespace turnvale
