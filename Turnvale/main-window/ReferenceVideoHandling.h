#pragma once

#include "Turnvale/main-window/VideoSpotSheetModel.h"
#include "Turnvale/playback/HeardPosition.h"
#include "Turnvale/playback/TCOverlayConfig.h"
#include "Turnvale/playback/VideoProbe.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-view/TimelineSelection.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace turnvale {

class AppTerminationCoordinator;
class VideoSyncController;

// What the reference-video handlers tell the picture-sync controller.
// Main thread.
class ReferenceVideoController {
public:
    virtual ~ReferenceVideoController() = default;
    virtual void applyOverlayConfig(const TCOverlayConfig& config) = 0;
    virtual void setBaseOffset(double seconds) = 0; // also restarts the nudge at 0
    virtual void close() = 0;
    // The engine's rendered clock, the overlay text maker (may be empty) and the file.
    virtual void prepare(std::function<std::optional<HeardPosition>()> renderedClock,
        std::function<std::string(double)> timecodeFormatter, const std::filesystem::path& url) = 0;
    virtual void installEscMonitor() = 0;
    // Returns at once; a file the helper cannot open is the controller's own alert.
    virtual void open() = 0;
    // Showing a closed picture opens the file again.
    virtual void setHidden(bool hidden) = 0;
    virtual void setSize(const std::string& name) = 0;
    // Called when the picture closes without being asked: the user closed the
    // helper's window, or the open failed.
    virtual void setOnPictureClosed(std::function<void()> handler) = 0;
};

// The port over the application's controller.
class VideoSyncControllerPort final : public ReferenceVideoController {
public:
    explicit VideoSyncControllerPort(VideoSyncController& controller) : controller_(controller) {}
    void applyOverlayConfig(const TCOverlayConfig& config) override;
    void setBaseOffset(double seconds) override;
    void close() override;
    void prepare(std::function<std::optional<HeardPosition>()> renderedClock,
        std::function<std::string(double)> timecodeFormatter, const std::filesystem::path& url) override;
    void installEscMonitor() override;
    void open() override;
    void setHidden(bool hidden) override;
    void setSize(const std::string& name) override;
    void setOnPictureClosed(std::function<void()> handler) override;

private:
    VideoSyncController& controller_;
};

// What the handlers need besides the controller: the window's state, dialogs,
// probes and files. Main thread.
class ReferenceVideoHost {
public:
    virtual ~ReferenceVideoHost() = default;
    virtual const TimelineDocument* displayedDocument() = 0;
    virtual void presentDocumentFailure(const std::string& title, const std::string& message) = 0;
    virtual std::optional<TimelineSelection> currentSelection() = 0;
    virtual void setSelection(const TimelineSelection& selection) = 0;
    // The engine's rendered clock, for the picture's feed (any thread).
    virtual std::function<std::optional<HeardPosition>()> renderedClock() = 0;
    // Loaded video, hidden flag and overlay style: the window's view state.
    virtual std::optional<VideoLoadedState>& loadedVideo() = 0;
    virtual bool& videoHidden() = 0;
    virtual bool& confirmRemoveVideo() = 0;
    virtual TCOverlayConfig& tcOverlayConfig() = 0;
    virtual void saveOverlayConfig(const TCOverlayConfig& config) = 0;
    // Runs the "Open Reference Video" dialog modally; the chosen file or none.
    virtual std::optional<std::filesystem::path> runOpenVideoDialog(
        const std::optional<std::filesystem::path>& startFolder) = 0;
    virtual bool isTerminating() = 0;
    virtual std::optional<std::filesystem::path> rememberedVideoFolder() = 0;
    virtual void rememberVideoFolder(const std::filesystem::path& folder) = 0;
    // Probes the file off the main thread; `completion` runs once on the main thread.
    virtual void probe(const std::filesystem::path& url,
        std::function<void(std::optional<VideoProbe>, bool timedOut)> completion) = 0;
    virtual std::optional<std::int64_t> fileSize(const std::filesystem::path& url) = 0;
    // Something the widgets show changed.
    virtual void changed() = 0;
};

// Choosing, probing, spotting and the commands of a reference video. Main
// thread.
class ReferenceVideoHandling {
public:
    static constexpr const char* noDocumentTitle = "Open an AAF first";
    static constexpr const char* noDocumentImportMessage =
        "The reference video spots to the open timeline \u2014 open an AAF before importing a video.";
    static constexpr const char* noDocumentDropMessage =
        "The reference video spots to the open timeline \u2014 open an AAF before dropping in a video.";
    static constexpr const char* removeAlertMessage =
        "This takes the reference video off the timeline. The video file itself isn\u2019t deleted.";

    ReferenceVideoHandling(ReferenceVideoHost& host, ReferenceVideoController& controller);

    void importReferenceVideo();
    // A chosen or dropped file.
    void beginVideoSpot(const std::filesystem::path& url);
    void respotReferenceVideo();
    // The sheet for the pending spot; none while nothing is pending.
    std::optional<VideoSpotSheetModel> videoSpotSheet();
    void commitVideoSpot(const std::filesystem::path& url, const std::optional<VideoProbe>& probe, double offsetSeconds,
        double durationSeconds);
    // The window burn's text maker; none without a document timecode.
    std::function<std::string(double)> overlayTimecodeFormatter();
    void requestRemoveVideo();
    void removeReferenceVideo();
    void toggleVideoHidden();
    // The picture closed by itself: the lane's eye says hidden, and showing
    // opens it again.
    void pictureClosed();
    void selectVideoLane();
    void applyTCOverlayConfig(const TCOverlayConfig& config);
    void setVideoSize(const std::string& name);
    // A change of session closes the picture.
    void closeForSessionChange();

    const std::optional<PendingVideoSpot>& pendingVideoSpot() const { return pendingVideoSpot_; }
    void cancelPendingSpot();

private:
    ReferenceVideoHost& host_;
    ReferenceVideoController& controller_;
    std::optional<PendingVideoSpot> pendingVideoSpot_;
    std::shared_ptr<ReferenceVideoHandling*> self_;
};

} // namespace turnvale
