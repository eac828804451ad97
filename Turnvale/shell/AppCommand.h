#pragma once

#include "Turnvale/shell/FileAccess.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

class MainQueue;

// The size word the video client sends to the helper.
enum class VideoSizeMode { quarter, half, actual, fit, fullScreen };
std::string_view rawValue(VideoSizeMode mode);
// Exact, case-sensitive match of a raw value.
std::optional<VideoSizeMode> videoSizeModeFromRaw(std::string_view text);
const std::vector<VideoSizeMode>& allVideoSizeModes();

// One command of the menus and keys, posted on the application's command bus
// and dispatched by the main view. Plain value; the grant is shared.
struct AppCommand {
    enum class Kind {
        openAAFFile, zoomPreset, setVideoSize, openAAF, openReferenceVideo, togglePlayback,
        stepFrameBack, stepFrameForward, shuttleReverse, shuttleForward, shuttleStop,
        shuttleSlowForward, shuttleSlowReverse, markIn, markOut, clearTimeSelection, selectAllTracks,
        toggleMuteSelectedTracks, toggleSoloSelectedTracks, exportSelected, horizontalZoomIn,
        horizontalZoomOut, waveformZoomIn, waveformZoomOut, resetTrackOrder, nudgeVideoEarlier,
        nudgeVideoLater, resetVideoNudge, toggleReferenceTCOverlay,
    };
    static constexpr int kCaseCount = 29;

    Kind kind = Kind::togglePlayback;
    std::filesystem::path url;          // openAAFFile
    std::shared_ptr<InputGrant> grant;  // openAAFFile; the receiver releases it
    int zoomLevel = 0;                  // zoomPreset, 1-5
    VideoSizeMode videoSize = VideoSizeMode::actual; // setVideoSize

    static AppCommand plain(Kind kind) { return AppCommand{kind, {}, {}, 0, VideoSizeMode::actual}; }
    static AppCommand openAAFFile(std::filesystem::path url, std::shared_ptr<InputGrant> grant);
    static AppCommand zoomPreset(int level);
    static AppCommand setVideoSize(VideoSizeMode mode);

    // Same case and equal values; grants compare by identity.
    bool operator==(const AppCommand& other) const;
};

// The notification "Turnvale.appCommand": one application-wide bus whose
// signal carries each posted command. Main thread; delivery is synchronous.
class AppCommandBus final : public QObject {
    Q_OBJECT
public:
    static AppCommandBus& shared();
    static constexpr const char* kNotificationName = "Turnvale.appCommand";
    void post(const AppCommand& command) { emit appCommand(command); }

signals:
    void appCommand(const turnvale::AppCommand& command);
    // "Turnvale.stressScrollRequested": observed by the timeline view; nothing posts it.
    void stressScrollRequested();
    // Edit's Undo and Redo, answered by the main view from its undo history.
    void undoRequested();
    void redoRequested();
    // Edit's Select All with no text field focused: the timeline's own select all.
    void selectAllRequested();
};

void postAppCommand(AppCommand::Kind kind);
void postZoomPreset(int level);
void postSetVideoSize(VideoSizeMode mode);
void postOpenAAFFile(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant);

// The main window's reopening handle (main thread): `open` is set once the
// window's content has been shown and brings the window back; `isMounted` is
// true while the content is on screen.
struct MainWindowOpener {
    static std::function<void()>& open();
    static bool& isMounted();
    // Calls open when the window is not on screen and open is set.
    static void openIfNeeded();
};

// Asks for the window when needed, then runs the action one main-queue turn later.
void openMainWindowThen(MainQueue& mainQueue, std::function<void()> action);
void newWindowFromMenu();

// The selection and undo facts the menus enable items by, written by the main
// view. Main thread; signals only on change.
class MenuCommandState final : public QObject {
    Q_OBJECT
public:
    static MenuCommandState& shared();
    bool canExportSelection() const { return canExportSelection_; }
    bool hasSelectedClips() const { return hasSelectedClips_; }
    void setCanExportSelection(bool value);
    void setHasSelectedClips(bool value);
    // What Edit's Undo and Redo would take back or make again ("Reorder
    // Tracks"); none when there is nothing to undo or redo.
    const std::optional<std::string>& undoActionName() const { return undoActionName_; }
    const std::optional<std::string>& redoActionName() const { return redoActionName_; }
    void setUndoActionNames(std::optional<std::string> undo, std::optional<std::string> redo);

signals:
    void changed();

private:
    bool canExportSelection_ = false;
    bool hasSelectedClips_ = false;
    std::optional<std::string> undoActionName_;
    std::optional<std::string> redoActionName_;
};

} // namespace turnvale

Q_DECLARE_METATYPE(turnvale::AppCommand)
