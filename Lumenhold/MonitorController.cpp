/*
 * Carries out command lines by driving a window, a fed clock and a decoder, and reports back in
 * event lines. A load asks the backends in turn, and the first to open the file becomes the
 * decoder, after which the window is shown and the ticker started. A tick turns the clock into a
 * frame number, a decode follows if that number has no answer yet, and its answer is presented if
 * it fits. Answers carry the generation of the load they belong to, and those of an earlier load
 * are dropped. The ticker may pause itself; a seek then restarts it.
 */
#include "Lumenhold/MonitorController.h"

#include "Lumenhold/HelperLog.h"
#include "Turnvale/playback/HelperCommand.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace lumenhold {

using turnvale::HelperCommand;
using turnvale::HelperEvent;

bool statisticsLoggingEnabledFromEnvironment() { return std::getenv("TURNVALE_RINGBUF_LOG") != nullptr; }

MonitorController::MonitorController(MonitorEnvironment environment)
    : env_(std::move(environment))
{
}

MonitorController::~MonitorController() = default;

void MonitorController::writeEvent(const HelperEvent& event)
{
    if (env_.writeLine)
        env_.writeLine(event.line());
}

void MonitorController::writeReady() { writeEvent(HelperEvent::ready(env_.pid)); }

void MonitorController::handleCommandLine(std::string_view line)
{
    assert(std::this_thread::get_id() == mainThread_);
    const std::optional<HelperCommand> command = HelperCommand::parse(line);
    if (!command) {
        writeEvent(HelperEvent::err(HelperCommand::unknownReplyText(line)));
        return;
    }
    switch (command->kind) {
    case HelperCommand::Kind::load:
        load(command->path);
        break;
    case HelperCommand::Kind::seek:
        clock_.seek(command->frame, command->rate, env_.hostSeconds());
        if (command->tc)
            setTimecodeText(*command->tc);
        // The refresh may have paused once the picture was settled, and this is where it wakes. If
        // it is running, the next tick reads the changed clock anyway.
        if (presenting_ && !refreshRunning_)
            runRefresh();
        break;
    case HelperCommand::Kind::tcstyle:
        applyStyle(command->style);
        break;
    case HelperCommand::Kind::setVisible:
        wantsVisible_ = command->visible;
        if (env_.window->exists()) {
            if (command->visible)
                env_.window->showWindow();
            else
                env_.window->hideWindow();
        }
        break;
    case HelperCommand::Kind::setSize:
        setSize(command->sizeName);
        break;
    case HelperCommand::Kind::close:
        closeVideo();
        break;
    case HelperCommand::Kind::front:
        // A plain hide leaves wantsVisible_ alone, so front can bring the window back after it;
        // after setVisible with false, front does nothing.
        if (wantsVisible_ && env_.window->exists())
            env_.window->showWindow();
        break;
    case HelperCommand::Kind::hide:
        if (env_.window->exists())
            env_.window->hideWindow();
        break;
    case HelperCommand::Kind::ping:
        writeEvent(HelperEvent::pong(env_.pid));
        break;
    case HelperCommand::Kind::crash:
        writeEvent(HelperEvent::err("crash ignored (release build)"));
        break;
    case HelperCommand::Kind::quit:
        writeEvent(HelperEvent::bye());
        if (env_.terminate)
            env_.terminate();
        break;
    }
}

// Loading ---------------------------------------------------------------

void MonitorController::load(const std::string& path)
{
    stopFrameTicker();
    if (decoder_) {
        decoder_->close();
        decoder_.reset();
    }
    const int64_t generation = ++loadGeneration_;
    if (env_.backends.empty()) {
        finishLoad(FallbackOpenResult{nullptr, {}, "no decoder could open the file"}, generation);
        return;
    }
    openWithFallback(OpenOutcome{OpenOutcome::Unsupported{}}, nullptr, 0, path, "no decoder could open the file",
                     generation);
}

// Called first with no backend (index 0 is then made and asked), then with
// each backend's answer; `index` is the backend that answered.
void MonitorController::openWithFallback(OpenOutcome outcome, std::unique_ptr<FrameDecoder> backend,
                                         std::size_t index, const std::string& path, std::string lastFailure,
                                         int64_t generation)
{
    // With two backends, the first call has next = 0. If backend 0 answers Failed, its reason is
    // kept and next becomes 1; if backend 1 then answers Unsupported, next becomes 2, the list is
    // used up, and the load fails with backend 0's reason.
    std::size_t next = index;
    if (backend) {
        if (auto* opened = std::get_if<OpenOutcome::Opened>(&outcome.value)) {
            finishLoad(FallbackOpenResult{std::move(backend), *opened, {}}, generation);
            return;
        }
        if (auto* failed = std::get_if<OpenOutcome::Failed>(&outcome.value))
            lastFailure = failed->reason;
        backend.reset();
        next = index + 1;
    }
    if (next >= env_.backends.size()) {
        finishLoad(FallbackOpenResult{nullptr, {}, lastFailure}, generation);
        return;
    }
    // The backend lives in the completion until the chain decides about it.
    auto holder = std::make_shared<std::unique_ptr<FrameDecoder>>(env_.backends[next]());
    // The completion owns the backend through holder, since a lambda holding a unique_ptr itself
    // could not be copied. Once it runs, the backend moves on and holder is left empty.
    FrameDecoder* candidate = holder->get();
    candidate->open(path, [this, holder, next, path, lastFailure, generation](OpenOutcome answer) {
        openWithFallback(std::move(answer), std::move(*holder), next, path, lastFailure, generation);
    });
}

void MonitorController::finishLoad(FallbackOpenResult result, int64_t generation)
{
    assert(std::this_thread::get_id() == mainThread_);
    // A newer load or a close came while the file was opening. The decoder is closed and no event
    // is written, so the outcome reported is that of the latest load.
    if (generation != loadGeneration_) {
        if (result.decoder)
            result.decoder->close();
        return;
    }
    if (!result.decoder) {
        helperLog("[helper] no backend could open the file: " + result.reason);
        writeEvent(HelperEvent::loadFail("open"));
        return;
    }
    decoder_ = std::move(result.decoder);
    fps_ = result.facts.fps;
    nativeWidth_ = result.facts.width;
    nativeHeight_ = result.facts.height;
    lastShownFrame_ = -1;
    // With the clock empty, ticks find no target and the refresh pauses until the first seek for
    // this file.
    clock_.reset();
    wantsVisible_ = true;
    buildWindow(result.facts.width, result.facts.height);
    env_.window->showWindow();
    startFrameTicker();
    writeEvent(HelperEvent::loaded(result.facts.width, result.facts.height, result.facts.fps,
                                   result.facts.durationSeconds));
}

void MonitorController::buildWindow(int width, int height)
{
    if (isFullScreen_) {
        // Cleared here rather than through exitFullScreen, because the ratio and opacity are set
        // again below for the new file.
        isFullScreen_ = false;
        writeEvent(HelperEvent::fullScreen(false));
    }
    const WindowSize content = contentSizeForLoad(width, height);
    MonitorWindow& window = *env_.window;
    if (window.exists()) {
        window.setOpaque(false);
        window.setContentAspectRatio(content);
        window.setFrame(placeAroundCentre(window.frame(), content, std::nullopt));
        layoutOverlay();
        return;
    }
    window.create(content);
    window.setContentAspectRatio(content);
    layoutOverlay();
}

void MonitorController::closeVideo()
{
    // An open still under way now fails the generation check in finishLoad, so it cannot bring the
    // window back after the close.
    ++loadGeneration_;
    wantsVisible_ = false;
    stopFrameTicker();
    if (decoder_) {
        decoder_->close();
        decoder_.reset();
    }
    clock_.reset();
    lastShownFrame_ = -1;
    if (env_.window->exists()) {
        env_.window->clearPicture();
        env_.window->hideWindow();
    }
}

void MonitorController::stopForClosedWindow()
{
    wantsVisible_ = false;
    stopFrameTicker();
    if (decoder_) {
        decoder_->close();
        decoder_.reset();
    }
    clock_.reset();
    lastShownFrame_ = -1;
    writeEvent(HelperEvent::closed());
}

// Presentation ----------------------------------------------------------

void MonitorController::stopFrameTicker()
{
    // presenting_ says that a loaded file may be shown, refreshRunning_ that ticks are coming.
    // pauseRefresh alone clears the second, and a seek can restart the ticks; with presenting_
    // cleared too, they stay stopped until a load succeeds.
    presenting_ = false;
    pauseRefresh();
}

void MonitorController::startFrameTicker()
{
    presenting_ = false;
    pauseRefresh();
    if (!env_.window->exists() || env_.frameTicker == nullptr)
        return;
    // Frame numbers left from another file could match by chance: with 0 still in lastShownFrame_,
    // frame 0 of this file would not be decoded.
    pendingTarget_ = -1;
    lastShownFrame_ = -1;
    answeredTarget_ = -1;
    decoding_ = false;
    presenting_ = true;
    runRefresh();
}

void MonitorController::runRefresh()
{
    if (env_.frameTicker == nullptr)
        return;
    refreshRunning_ = true;
    env_.frameTicker->start([this](double targetSeconds) { onVsync(targetSeconds); });
}

void MonitorController::pauseRefresh()
{
    refreshRunning_ = false;
    if (env_.frameTicker)
        env_.frameTicker->stop();
}

std::optional<int64_t> MonitorController::targetFrame(double targetSeconds) const
{
    return clock_.target(fps_, targetSeconds);
}

void MonitorController::onVsync(double targetSeconds)
{
    ++vsyncsInWindow_;
    // Nothing to follow until a seek comes, and a refresh without a usable
    // target waits for the next seek to mend it.
    const std::optional<int64_t> target = targetFrame(targetSeconds);
    if (!target) {
        pauseRefresh();
        return;
    }
    clock_.chose(*target);
    // If 48 is the target and no picture came for it, answeredTarget_ is 48 and further ticks at
    // 48 ask for nothing.
    if (*target != lastShownFrame_ && *target != answeredTarget_) {
        requestDecode(*target);
    } else if (!decoding_) {
        // The target moves only while the clock runs within its half second.
        const double sinceSeek = targetSeconds - clock_.hostSeconds();
        // The picture for this target is settled. At rate 1 after a seek at 100.0 s, a tick for
        // 100.2 s keeps the refresh going and one for 100.5 s pauses it. The negated comparison
        // also pauses when the difference is not a number.
        if (clock_.rate() == 0 || !(sinceSeek < turnvale::HelperFrameClock::longestExtrapolationSeconds))
            pauseRefresh();
    }
    statisticsTick(env_.uptimeNanos());
}

void MonitorController::requestDecode(int64_t target)
{
    // Stored even while a decode runs, when startDecode returns at once. If 10 is being decoded
    // and ticks ask for 11 and then 12, finishDecode goes straight on to 12, so slow decoding
    // skips frames instead of queueing them.
    pendingTarget_ = target;
    startDecode(target);
}

void MonitorController::decodePending() { startDecode(pendingTarget_); }

void MonitorController::startDecode(int64_t target)
{
    if (!presenting_ || decoding_ || !decoder_ || target < 0 || target == lastShownFrame_ || target == answeredTarget_)
        return;
    // Set before the call: an answer given at once clears it inside decodeFrame, and setting it
    // afterwards would block later decodes.
    decoding_ = true;
    const int64_t generation = loadGeneration_;
    decoder_->decodeFrame(target, [this, generation, target](std::optional<DecodedFrame> frame) {
        finishDecode(generation, target, std::move(frame));
    });
}

bool MonitorController::onScreenAt(const DecodedFrame& frame, int64_t target)
{
    // An earlier frame (none is numbered the target, or it lies past the end)
    // was on screen at its time; a later one only where it is the file's first.
    return frame.frameIndex <= target || frame.firstOfFile;
}

void MonitorController::finishDecode(int64_t generation, int64_t target, std::optional<DecodedFrame> frame)
{
    assert(std::this_thread::get_id() == mainThread_);
    decoding_ = false;
    if (!presenting_ || generation != loadGeneration_)
        return;
    // Without the picture on screen at the target's time the one shown
    // stays. Asking again would meet the same end: the decoder has made its
    // own retries, and a stopped clock costs nothing.
    answeredTarget_ = target;
    // For target 30, frame 29 is presented and lastShownFrame_ becomes 29, while answeredTarget_
    // keeps 30 from being asked again. Frame 31 is refused unless the file starts with it.
    if (frame && onScreenAt(*frame, target) && frame->frameIndex != lastShownFrame_) {
        env_.window->present(*frame);
        lastShownFrame_ = frame->frameIndex;
        noteFrameShown();
    }
    // Does nothing if the target is still the one just answered; otherwise starts on the newest
    // one.
    decodePending();
}

// Sizes -------------------------------------------------------------------

void MonitorController::setSize(std::string_view name)
{
    MonitorWindow& window = *env_.window;
    if (!window.exists() || nativeWidth_ <= 0 || nativeHeight_ <= 0)
        return;
    if (name == "fullscreen") {
        enterFullScreen();
        return;
    }
    if (name == "fit") {
        applyContentSize(fitContentSize(window.screenVisibleFrame(), nativeWidth_, nativeHeight_));
        return;
    }
    applyContentSize(scaledContentSize(name, nativeWidth_, nativeHeight_, window.pixelRatio()));
}

void MonitorController::applyContentSize(WindowSize size)
{
    // Restores the ratio but not the frame, which is still the whole screen when it is read below,
    // so the new size is placed around the screen's centre.
    if (isFullScreen_)
        exitFullScreen();
    MonitorWindow& window = *env_.window;
    window.setFrame(placeAroundCentre(window.frame(), size, window.screenVisibleFrame()));
    layoutOverlay();
}

void MonitorController::enterFullScreen()
{
    if (isFullScreen_)
        return;
    MonitorWindow& window = *env_.window;
    const std::optional<WindowRect> screen = window.screenFrame();
    if (!screen)
        return;
    isFullScreen_ = true;
    window.setContentAspectRatio(std::nullopt);
    window.setOpaque(true);
    window.setFrame(*screen);
    layoutOverlay();
    writeEvent(HelperEvent::fullScreen(true));
}

void MonitorController::exitFullScreen()
{
    if (!isFullScreen_)
        return;
    isFullScreen_ = false;
    MonitorWindow& window = *env_.window;
    window.setOpaque(false);
    window.setContentAspectRatio(WindowSize{static_cast<double>(nativeWidth_), static_cast<double>(nativeHeight_)});
    writeEvent(HelperEvent::fullScreen(false));
}

// Overlay -----------------------------------------------------------------

bool MonitorController::overlayBoxShown() const { return tcStyle_.enabled && !timecodeText_.empty(); }

void MonitorController::applyStyle(std::string_view spec)
{
    // Kept even without a window; buildWindow lays out the overlay with it later.
    tcStyle_.apply(spec);
    layoutOverlay();
}

void MonitorController::setTimecodeText(const std::string& text)
{
    // Without a window there is no label to hold the text: it is dropped.
    if (!env_.window->exists())
        return;
    if (text == timecodeText_)
        return;
    timecodeText_ = text;
    env_.window->showOverlay(tcStyle_, timecodeText_, overlayBoxShown());
}

void MonitorController::layoutOverlay()
{
    if (env_.window->exists())
        env_.window->showOverlay(tcStyle_, timecodeText_, overlayBoxShown());
}

// Statistics ----------------------------------------------------------------

void MonitorController::statisticsTick(uint64_t now)
{
    if (!env_.statisticsLoggingEnabled)
        return;
    if (windowStartNanos_ == 0) {
        windowStartNanos_ = now;
        return;
    }
    if (now - windowStartNanos_ < 1'000'000'000)
        return;
    // Plain counts, not divided by the time passed; the gap is cut to whole milliseconds, so
    // 41,700,000 ns prints as 41.
    helperLog(fmt::format("[helper] shown={}/s vsyncs={}/s maxGap={}ms", shownInWindow_, vsyncsInWindow_,
                          maxGapNanos_ / 1'000'000));
    shownInWindow_ = 0;
    vsyncsInWindow_ = 0;
    maxGapNanos_ = 0;
    windowStartNanos_ = now;
}

void MonitorController::noteFrameShown()
{
    if (!env_.statisticsLoggingEnabled)
        return;
    const uint64_t now = env_.uptimeNanos();
    // The first frame has no predecessor to measure from. lastShownNanos_ is not cleared with the
    // counters, so a gap that spans two reports counts in the later one.
    if (lastShownNanos_ != 0 && now - lastShownNanos_ > maxGapNanos_)
        maxGapNanos_ = now - lastShownNanos_;
    lastShownNanos_ = now;
    ++shownInWindow_;
    statisticsTick(now);
}

} // namespace lumenhold
