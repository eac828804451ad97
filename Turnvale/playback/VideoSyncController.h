#pragma once

#include "Turnvale/playback/HeardPosition.h"
#include "Turnvale/playback/TCOverlayConfig.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace turnvale {

class MainQueue;
class RepeatingTimer;
class RepeatingTimerFactory;
class VideoHelperLink;

// A value shared between the main thread and the feed thread; the lock is
// held only to copy or store it. Any thread.
template <typename T>
class LockedBox {
public:
    explicit LockedBox(T value = T{}) : value_(std::move(value)) {}
    T get() const
    {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value)
    {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

// Keeps the helper's reference picture on the audio clock: loads the video
// through the client, sends the overlay style, and runs a feed on its own
// thread that sends a seek line whenever the frame or the rate changes.
// Main thread, except the feed tick.
class VideoSyncController final {
public:
    using RenderedClock = std::function<std::optional<HeardPosition>()>;
    using TimecodeFormatter = std::function<std::string(double)>; // timeline seconds, no spaces

    struct Environment {
        VideoHelperLink& client;
        MainQueue& mainQueue;
        RepeatingTimerFactory& timers;
        std::function<void(const std::string&)> showAlert;   // "Reference Video" alert, informative text
        std::function<void(bool)> setPresentationFullScreen; // may be empty
        std::function<void(std::string_view)> log;
    };

    // What one feed run captured; the tick reads nothing else.
    struct FeedRun {
        RenderedClock clock;
        std::shared_ptr<LockedBox<double>> helperOffset;
        double fps = 30.0;
        TimecodeFormatter timecodeFormatter;
        std::shared_ptr<LockedBox<bool>> tcEnabledBox;
        std::shared_ptr<LockedBox<std::optional<double>>> stoppedPositionBox;
        LockedBox<std::pair<std::int64_t, double>> lastSent{{std::numeric_limits<std::int64_t>::min(), 0.0}};
        std::optional<double> lastPosition; // the tick's own: the position it read last
    };

    explicit VideoSyncController(Environment environment);
    ~VideoSyncController();
    VideoSyncController(const VideoSyncController&) = delete;
    VideoSyncController& operator=(const VideoSyncController&) = delete;

    void open() { openInHelper(false); }
    void openInHelper(bool isRecovery);
    void close();
    void nudge(std::int64_t frames);
    void resetNudge();
    void applyOverlayConfig(const TCOverlayConfig& config);
    // Shows or hides the helper's window. Showing a picture that is closed
    // (see onPictureClosed) opens the file again, at the playhead.
    void setHidden(bool hidden);
    // While the picture is closed the size waits for it to open again.
    void setSize(const std::string& name);
    void installEscMonitor();
    void removeEscMonitor();
    // The main window forwards Escape key-downs here; true when consumed
    // (the monitor is installed and the helper is in full screen).
    bool handleEscapeKey();
    // Whether handleEscapeKey would consume the key now; changes nothing.
    bool wouldHandleEscapeKey() const { return escMonitor_ && isFullScreen_; }

    // Half a frame in microseconds, never below 8 ms.
    static std::int64_t feedIntervalMicroseconds(double frameDurationSeconds);
    // fps x seconds rounded half away from zero, saturated to 64 bits.
    static std::int64_t frameAt(double fps, double seconds);
    // What the helper is told for a timeline position and the video's offset:
    // its frame, and the rate the helper moves the picture on at until the next
    // seek. Where the pass ends (`lastSeconds`, its last sample) neither takes
    // the picture past that sample's frame: the rate is held to what the
    // helper's longest extrapolation cannot carry past it. `notBefore`: the
    // frame given last, while play goes on.
    struct FeedSeek {
        std::int64_t frame = 0;
        double rate = 0;
        bool operator==(const FeedSeek&) const = default;
    };
    static FeedSeek seekFor(double fps, double seconds, double rate, std::optional<double> lastSeconds, double offset,
                            std::optional<std::int64_t> notBefore = std::nullopt);
    static void feedTick(FeedRun& run, VideoHelperLink& client);

    // Fields the main window sets directly.
    double baseOffsetSeconds = 0.0;
    std::int64_t nudgeFrames = 0;
    RenderedClock renderedClock;
    TimecodeFormatter timecodeFormatter;
    std::optional<std::string> currentURL; // the video's path
    // Called when the spotted file's picture closes without the main window
    // asking: the user closed the helper's window, or an open failed. The
    // file stays spotted, the picture hidden until setHidden(false). Main thread.
    std::function<void()> onPictureClosed;
    // The main window writes the playhead (seconds) at every change and pause.
    const std::shared_ptr<LockedBox<std::optional<double>>> stoppedPositionBox =
        std::make_shared<LockedBox<std::optional<double>>>();

    double frameDurationSeconds() const { return frameDurationSeconds_; }
    bool isFullScreen() const { return isFullScreen_; }
    bool hasEscMonitor() const { return escMonitor_; }
    bool isFeedRunning() const { return feedTimer_ != nullptr; }
    bool isPictureClosed() const { return pictureClosed_; }
    const TCOverlayConfig& tcOverlay() const { return tcOverlay_; }
    double helperOffset() const { return helperOffset_->get(); }

private:
    void startFeed();
    void stopFeed();
    bool helperIsRunning() const;
    void setFullScreen(bool fullScreen);
    void clearClientCallbacks();
    void closePicture();
    double feedFps() const;

    Environment env_;
    double frameDurationSeconds_ = 1.0 / 30.0;
    bool isFullScreen_ = false;
    bool escMonitor_ = false;
    std::unique_ptr<RepeatingTimer> feedTimer_;
    std::shared_ptr<FeedRun> feedRun_;
    std::shared_ptr<LockedBox<double>> helperOffset_ = std::make_shared<LockedBox<double>>(0.0);
    TCOverlayConfig tcOverlay_;
    std::shared_ptr<LockedBox<bool>> tcEnabledBox_ = std::make_shared<LockedBox<bool>>(true);
    std::uint64_t openSerial_ = 0; // an answer for an older open is not this file's
    bool pictureClosed_ = false;
    std::optional<std::string> sizeWhileClosed_;
    std::shared_ptr<VideoSyncController*> self_;
};

} // namespace turnvale
