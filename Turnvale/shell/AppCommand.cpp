/*
 * Builds command values for the menus and keys and sends them through one application-wide bus.
 * The factories start from plain(), so fields a kind does not use keep their defaults, and the
 * post helpers wrap a factory call and emit at once. Beside the bus sit the handle that reopens
 * the main window and the facts the menus read. The bus and the menu state are created on first
 * use and not deleted.
 */
#include "Turnvale/shell/AppCommand.h"

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/shell/FileAccess.h"

#include <utility>

namespace turnvale {

std::string_view rawValue(VideoSizeMode mode)
{
    switch (mode) {
    case VideoSizeMode::quarter: return "0.25";
    case VideoSizeMode::half: return "0.5";
    case VideoSizeMode::actual: return "1.0";
    case VideoSizeMode::fit: return "fit";
    case VideoSizeMode::fullScreen: return "fullscreen";
    }
    return "1.0";
}

const std::vector<VideoSizeMode>& allVideoSizeModes()
{
    // videoSizeModeFromRaw searches this list, so a mode left out here could not be parsed even if
    // rawValue has a word for it.
    static const std::vector<VideoSizeMode> modes{VideoSizeMode::quarter, VideoSizeMode::half, VideoSizeMode::actual,
                                                  VideoSizeMode::fit, VideoSizeMode::fullScreen};
    return modes;
}

std::optional<VideoSizeMode> videoSizeModeFromRaw(std::string_view text)
{
    // Parsing runs rawValue backwards, so both directions share one set of words; "1" or "Fit"
    // matches nothing and gives nullopt.
    for (VideoSizeMode mode : allVideoSizeModes())
        if (rawValue(mode) == text)
            return mode;
    return std::nullopt;
}

AppCommand AppCommand::openAAFFile(std::filesystem::path url, std::shared_ptr<InputGrant> grant)
{
    AppCommand command = plain(Kind::openAAFFile);
    command.url = std::move(url);
    command.grant = std::move(grant);
    return command;
}

AppCommand AppCommand::zoomPreset(int level)
{
    AppCommand command = plain(Kind::zoomPreset);
    command.zoomLevel = level;
    return command;
}

AppCommand AppCommand::setVideoSize(VideoSizeMode mode)
{
    AppCommand command = plain(Kind::setVideoSize);
    command.videoSize = mode;
    return command;
}

// Compares only the field its kind uses: two markIn commands are equal whatever their zoomLevel. A
// new kind that carries a value needs its own case, because the default treats equal kinds as
// equal commands.
bool AppCommand::operator==(const AppCommand& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::openAAFFile: return url == other.url && grant.get() == other.grant.get();
    case Kind::zoomPreset: return zoomLevel == other.zoomLevel;
    case Kind::setVideoSize: return videoSize == other.videoSize;
    default: return true;
    }
}

AppCommandBus& AppCommandBus::shared()
{
    static AppCommandBus* bus = new AppCommandBus; // lives for the run
    return *bus;
}

void postAppCommand(AppCommand::Kind kind) { AppCommandBus::shared().post(AppCommand::plain(kind)); }
void postZoomPreset(int level) { AppCommandBus::shared().post(AppCommand::zoomPreset(level)); }
void postSetVideoSize(VideoSizeMode mode) { AppCommandBus::shared().post(AppCommand::setVideoSize(mode)); }
void postOpenAAFFile(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant)
{
    AppCommandBus::shared().post(AppCommand::openAAFFile(url, std::move(grant)));
}

std::function<void()>& MainWindowOpener::open()
{
    static std::function<void()> action;
    return action;
}

bool& MainWindowOpener::isMounted()
{
    static bool mounted = false;
    return mounted;
}

void MainWindowOpener::openIfNeeded()
{
    // The mounted flag is only read here, so until it turns true each further call runs open
    // again.
    if (!isMounted() && open())
        open()();
}

void openMainWindowThen(MainQueue& mainQueue, std::function<void()> action)
{
    MainWindowOpener::openIfNeeded();
    // The action is queued even when there was no window to ask for.
    mainQueue.post(std::move(action));
}

void newWindowFromMenu() { MainWindowOpener::openIfNeeded(); }

MenuCommandState& MenuCommandState::shared()
{
    static MenuCommandState* state = new MenuCommandState;
    return *state;
}

void MenuCommandState::setCanExportSelection(bool value)
{
    if (value == canExportSelection_)
        return;
    canExportSelection_ = value;
    emit changed();
}

void MenuCommandState::setHasSelectedClips(bool value)
{
    if (value == hasSelectedClips_)
        return;
    hasSelectedClips_ = value;
    emit changed();
}

void MenuCommandState::setUndoActionNames(std::optional<std::string> undo, std::optional<std::string> redo)
{
    // Both names are compared and stored together, so changing both gives one signal, and both are
    // stored before it so that slots read the new pair.
    if (undo == undoActionName_ && redo == redoActionName_)
        return;
    undoActionName_ = std::move(undo);
    redoActionName_ = std::move(redo);
    emit changed();
}

} // namespace turnvale
