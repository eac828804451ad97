/*
 * Keeps a helper process's picture in step with a timeline clock. The caller sets currentURL and
 * renderedClock, then opens; once the client reports the file loaded, client callbacks are
 * installed and a timer thread starts turning clock readings into seeks. The main thread and that
 * tick share values through locked boxes, while the rest is copied into a FeedRun at the start. A
 * serial number discards answers to overtaken opens, and pictureClosed_ marks a file that is still
 * chosen but has no picture.
 */
#include "Turnvale/playback/VideoSyncController.h"

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/playback/HelperCommand.h"
#include "Turnvale/playback/HelperFrameClock.h"
#include "Turnvale/playback/VideoHelperLink.h"
#include "Turnvale/playback/VideoScheduling.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace turnvale {

namespace {

// Trailing slashes are dropped first, so /a/b.mov/ gives b.mov; a lone slash gives an empty name.
std::string lastPathComponent(const std::string& path)
{
    std::string_view view = path;
    while (view.size() > 1 && view.back() == '/')
        view.remove_suffix(1);
    const auto slash = view.rfind('/');
    return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

} // namespace

// self_ points at this object without owning it. Callbacks hold weak pointers to it, so they can
// tell when the controller is gone.
VideoSyncController::VideoSyncController(Environment environment)
    : env_(std::move(environment))
    , self_(std::make_shared<VideoSyncController*>(this))
{
}

// Expiring self_ first makes callbacks still held by the client do nothing; stopping the feed then
// waits out a running tick.
VideoSyncController::~VideoSyncController()
{
    self_.reset();
    stopFeed();
}

bool VideoSyncController::helperIsRunning() const
{
    return env_.client.isHelperRunning();
}

double VideoSyncController::feedFps() const
{
    return frameDurationSeconds_ > 0 ? 1.0 / frameDurationSeconds_ : 30.0;
}

// Example: 25 fps gives 0.04 s and so 20000 microseconds, while 120 fps gives 4166 and is raised
// to 8000. The negated test sends NaN to the minimum as well.
std::int64_t VideoSyncController::feedIntervalMicroseconds(double frameDurationSeconds)
{
    const double half = std::trunc(frameDurationSeconds * 0.5 * 1'000'000.0);
    if (!(half > 8000.0))
        return 8000;
    // Converting a double too large for 64 bits is undefined in C++, so it is capped before the
    // cast.
    if (half >= 9.0e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(half);
}

// For example, 25 fps at 1.5 s is 37.5 and gives frame 38. NaN and out-of-range values are handled
// before the cast, which would be undefined for them.
std::int64_t VideoSyncController::frameAt(double fps, double seconds)
{
    const double value = std::round(fps * seconds); // halves away from zero
    if (std::isnan(value))
        return 0;
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

VideoSyncController::FeedSeek VideoSyncController::seekFor(double fps, double seconds, double rate,
                                                           std::optional<double> lastSeconds, double offset,
                                                           std::optional<std::int64_t> notBefore)
{
    FeedSeek seek{frameAt(fps, seconds + offset), rate};
    // Reverse play is not bounded.
    if (!lastSeconds || rate < 0 || !(fps > 0))
        return seek;
    // The end takes the same offset as the position, so both are counted in the video's own
    // frames.
    const std::int64_t last = frameAt(fps, *lastSeconds + offset);
    seek.frame = std::min(seek.frame, last);
    // Stopped, the helper does not move the picture on, so holding the frame to the last one is
    // enough.
    if (!(rate > 0))
        return seek;
    // The helper moves a seek on by whole frames, rate x fps x the time since,
    // for at most its longest extrapolation: short of a frame more than is left.
    const auto mostRate = [&] {
        // At this rate the longest extrapolation covers the frames left plus a half: with 3 left,
        // 3.5 frames. It is a lambda because seek.frame changes between its two uses.
        return (static_cast<double>(last - seek.frame) + 0.5) / (HelperFrameClock::longestExtrapolationSeconds * fps);
    };
    // Held back, it would show each frame late: it is given the frame due
    // when its next refresh is shown, as its own look-ahead would. Once the
    // pace drops it is given without, so a frame given stands.
    if (rate > mostRate())
        seek.frame = std::min(frameAt(fps, seconds + offset + HelperFrameClock::lookAheadSeconds * rate), last);
    // Keeps the picture from stepping back after a look-ahead frame was given. The end still wins:
    // notBefore 120 with last 100 gives 100.
    if (notBefore)
        seek.frame = std::min(std::max(seek.frame, *notBefore), last);
    // Worked out again, since a frame moved forward leaves fewer frames to the end and so allows a
    // lower rate.
    seek.rate = std::min(rate, mostRate());
    return seek;
}

// The flag decides whether Escape is consumed. The presentation hook is called even when the value
// has not changed.
void VideoSyncController::setFullScreen(bool fullScreen)
{
    isFullScreen_ = fullScreen;
    if (env_.setPresentationFullScreen)
        env_.setPresentationFullScreen(fullScreen);
}

void VideoSyncController::clearClientCallbacks()
{
    env_.client.onClosed = nullptr;
    env_.client.onUnexpectedTermination = nullptr;
    env_.client.onDecodeRepeatedlyCrashed = nullptr;
    env_.client.onFullScreenChanged = nullptr;
}

// Unlike close(), this keeps currentURL, so setHidden(false) can load the file again.
// onPictureClosed comes last, when the state it may query is settled.
void VideoSyncController::closePicture()
{
    clearClientCallbacks();
    stopFeed();
    // The helper holds no file now, so its exit is no crash of this one.
    env_.client.setHasLoadedFile(false);
    setFullScreen(false);
    pictureClosed_ = true;
    if (onPictureClosed)
        onPictureClosed();
}

// Loading is answered later through the callback, which may find the controller gone or the file
// replaced. Client callbacks and the feed are set up there, after success, not here.
void VideoSyncController::openInHelper(bool isRecovery)
{
    if (!currentURL)
        return;
    // A helper that ends after its window was closed held no picture to recover.
    if (isRecovery && pictureClosed_)
        return;
    pictureClosed_ = false;
    const std::string url = *currentURL;
    // close() raises this number too, so an answer that arrives after closing is also out of date.
    const std::uint64_t serial = ++openSerial_;
    const std::weak_ptr<VideoSyncController*> weak = self_;
    env_.client.load(url, isRecovery, [weak, url, serial, isRecovery](std::optional<VideoHelperLink::LoadedInfo> info) {
        const auto self = weak.lock();
        if (!self)
            return;
        VideoSyncController& controller = **self;
        const std::string name = lastPathComponent(url);
        // An open overtaken by another open or by close is not this file's
        // answer any more: no alert, no feed.
        const bool isCurrent = serial == controller.openSerial_ && controller.currentURL == url;
        if (!info) {
            controller.env_.log("[VideoSync] helper failed to open " + name);
            // A helper that cannot show a window fails every file alike: no
            // codec is to blame.
            const std::string reason = controller.env_.client.helperLackedDisplay()
                ? "The video helper could not show a window (no display)."
                : "The codec may be unsupported.";
            if (isCurrent && controller.env_.showAlert)
                controller.env_.showAlert("Couldn't open \xE2\x80\x9C" + name + "\xE2\x80\x9D.\n" + reason);
            // No picture: showing the video again is the way to try again.
            if (isCurrent)
                controller.closePicture();
            return;
        }
        if (!isCurrent)
            return;

        controller.frameDurationSeconds_ = info->fps > 0 ? 1.0 / info->fps : 1.0 / 30.0;
        // Nudges are counted in frames, so the offset is rebuilt for the new frame length: base 10
        // s and 3 frames at 25 fps give 10.12 s. It must precede startFeed, whose first tick reads
        // it.
        controller.helperOffset_->set(controller.baseOffsetSeconds
                                      + controller.frameDurationSeconds_ * static_cast<double>(controller.nudgeFrames));

        VideoHelperLink& client = controller.env_.client;
        // The user closed the window: the video stays spotted, its picture
        // closed until it is shown again.
        client.onClosed = [weak] {
            if (const auto s = weak.lock())
                (*s)->closePicture();
        };
        // The reload is posted rather than run inside the client's notification, and the weak
        // pointer is checked again because the controller may be destroyed before the post runs.
        client.onUnexpectedTermination = [weak] {
            if (const auto s = weak.lock()) {
                (*s)->env_.mainQueue.post([weak] {
                    if (const auto again = weak.lock())
                        (*again)->openInHelper(true);
                });
            }
        };
        // Closing forgets currentURL, so a file that keeps crashing the decoder is not loaded once
        // more.
        client.onDecodeRepeatedlyCrashed = [weak, name] {
            if (const auto s = weak.lock()) {
                if ((*s)->env_.showAlert)
                    (*s)->env_.showAlert("Reference video stopped \xE2\x80\x94 \xE2\x80\x9C" + name
                                         + "\xE2\x80\x9D repeatedly crashed the decoder and can't be played.");
                (*s)->close();
            }
        };
        client.onFullScreenChanged = [weak](bool fullScreen) {
            if (const auto s = weak.lock())
                (*s)->setFullScreen(fullScreen);
        };

        controller.tcEnabledBox_->set(controller.tcOverlay_.enabled);
        // Sent at each open because applyOverlayConfig stores a style but does not send it while
        // no file is chosen.
        if (controller.helperIsRunning())
            client.send(HelperCommand::tcstyle(controller.tcOverlay_.helperStyleString()).line());
        controller.startFeed();
        controller.env_.log(fmt::format("[VideoSync] {} {} via helper {}x{} fps={:.3f}",
                                        isRecovery ? "recovered" : "opened", name, info->width, info->height,
                                        info->fps));
        // Taken out before use, so a size chosen while the picture was closed is applied once.
        // pictureClosed_ is already false here, so setSize does not store it again.
        if (auto size = std::exchange(controller.sizeWhileClosed_, std::nullopt))
            controller.setSize(*size);
    });
}

void VideoSyncController::stopFeed()
{
    feedTimer_.reset(); // waits for a tick in progress
    feedRun_.reset();
}

// The clock, formatter and frame rate are copied, since the main thread may reassign its fields
// while a tick runs; changes to them wait for the next start. The offset, overlay switch and
// stopped position are shared boxes, so a running feed sees those at its next tick.
void VideoSyncController::startFeed()
{
    stopFeed();
    if (!renderedClock)
        return;
    // A new run starts with an impossible last frame, so its first usable reading is sent even if
    // the previous feed had sent the same frame.
    auto run = std::make_shared<FeedRun>();
    run->clock = renderedClock;
    run->helperOffset = helperOffset_;
    run->fps = feedFps();
    run->timecodeFormatter = timecodeFormatter;
    run->tcEnabledBox = tcEnabledBox_;
    run->stoppedPositionBox = stoppedPositionBox;
    feedRun_ = run;
    VideoHelperLink& client = env_.client;
    // The client is captured by reference and must outlive the timer.
    feedTimer_ = env_.timers.start(std::chrono::microseconds(feedIntervalMicroseconds(frameDurationSeconds_)),
                                   [run, &client] { feedTick(*run, client); });
}

// Runs on the timer's thread: reads the clock, works out the seek, and sends it if the frame or
// rate differs from the last. At 25 fps ticks come every 20 ms, so about every second one finds
// nothing new.
void VideoSyncController::feedTick(FeedRun& run, VideoHelperLink& client)
{
    const auto s = run.clock();
    if (!s)
        return;
    double t = s->seconds;
    // While stopped, the playhead written by the main window replaces the clock's position, if
    // there is one.
    if (s->rate == 0)
        if (const auto stopped = run.stoppedPositionBox->get())
            t = *stopped;
    const double off = run.helperOffset->get();
    // Positions before the video's start send nothing, such as 2 s with an offset of -5 s. NaN is
    // caught by the negation.
    if (!(t + off >= 0))
        return;
    const auto last = run.lastSent.get();
    // Played on, no frame before the one given.
    std::optional<std::int64_t> notBefore;
    // A position that moved backwards is a jump, so the earlier frame no longer bounds the new
    // one.
    if (last.second > 0 && run.lastPosition && t >= *run.lastPosition)
        notBefore = last.first;
    run.lastPosition = t;
    const FeedSeek seek = seekFor(run.fps, t, s->rate, s->lastSeconds, off, notBefore);
    if (seek.frame == last.first && seek.rate == last.second)
        return;
    run.lastSent.set({seek.frame, seek.rate});
    std::optional<std::string> text;
    // The text shows the timeline position, without the video's offset.
    if (run.tcEnabledBox->get() && run.timecodeFormatter)
        text = run.timecodeFormatter(t);
    client.feedSeek(seek.frame, std::move(text), seek.rate);
}

// A running feed picks up the new offset at its next tick, even while stopped: 2 frames at 25 fps
// shift the picture by 0.08 s.
void VideoSyncController::nudge(std::int64_t frames)
{
    if (!currentURL)
        return;
    nudgeFrames += frames;
    helperOffset_->set(baseOffsetSeconds + frameDurationSeconds_ * static_cast<double>(nudgeFrames));
}

void VideoSyncController::resetNudge()
{
    if (nudgeFrames == 0)
        return;
    nudgeFrames = 0;
    helperOffset_->set(baseOffsetSeconds);
}

// Sends a seek itself because the feed is silent while frame and rate stay the same; a paused
// picture would otherwise keep its old overlay text.
void VideoSyncController::applyOverlayConfig(const TCOverlayConfig& config)
{
    tcOverlay_ = config;
    tcEnabledBox_->set(config.enabled);
    if (!currentURL)
        return;
    if (helperIsRunning())
        env_.client.send(HelperCommand::tcstyle(config.helperStyleString()).line());
    if (!renderedClock)
        return;
    const auto s = renderedClock();
    if (!s)
        return;
    const double t = s->seconds;
    const double rate = s->rate;
    const double off = helperOffset_->get();
    if (!(t + off >= 0))
        return;
    std::optional<std::string> text;
    if (config.enabled && timecodeFormatter)
        text = timecodeFormatter(t);
    const FeedSeek seek = seekFor(feedFps(), t, rate, s->lastSeconds, off);
    env_.client.feedSeek(seek.frame, std::move(text), seek.rate);
}

void VideoSyncController::setHidden(bool hidden)
{
    if (!currentURL)
        return;
    if (pictureClosed_) {
        // The helper dropped the file with its window: load it again; the
        // new feed's first tick sends the playhead's frame.
        if (!hidden)
            open();
        return;
    }
    if (helperIsRunning())
        env_.client.send(HelperCommand::setVisible(!hidden).line());
}

// The full-screen flag follows the request at once, without waiting for the helper's report; a
// name other than fullscreen clears it.
void VideoSyncController::setSize(const std::string& name)
{
    if (!currentURL)
        return;
    if (pictureClosed_) {
        sizeWhileClosed_ = name;
        return;
    }
    setFullScreen(name == "fullscreen");
    if (helperIsRunning())
        env_.client.send(HelperCommand::setSize(name).line());
}

void VideoSyncController::installEscMonitor()
{
    escMonitor_ = true;
}

void VideoSyncController::removeEscMonitor()
{
    escMonitor_ = false;
}

// Choosing fit clears the full-screen flag, so a second Escape is not consumed here.
bool VideoSyncController::handleEscapeKey()
{
    if (!wouldHandleEscapeKey())
        return false;
    setSize("fit");
    return true;
}

// Gives the file up for good: an open still in flight is outdated first, then callbacks and feed
// stop before the helper is told to close. The nudge and base offset are kept, and onPictureClosed
// is not called.
void VideoSyncController::close()
{
    ++openSerial_;
    clearClientCallbacks();
    stopFeed();
    // Without a clock startFeed does nothing, so the caller must set a new one before the next
    // file's load is answered.
    renderedClock = nullptr;
    env_.client.setHasLoadedFile(false);
    if (helperIsRunning())
        env_.client.send(HelperCommand::close().line());
    currentURL.reset();
    pictureClosed_ = false;
    sizeWhileClosed_.reset();
    removeEscMonitor();
    setFullScreen(false);
}

} // namespace turnvale
