#pragma once

#include "Lumenhold/FrameDecoder.h"
#include "Lumenhold/MonitorWindow.h"
#include "Lumenhold/TCOverlayStyle.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/playback/HelperEvent.h"
#include "Turnvale/playback/HelperFrameClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumenhold {

// What the controller reaches outside itself; the program passes the real
// ones, tests pass fakes and hand-advanced clocks.
struct MonitorEnvironment {
    turnvale::MainQueue* mainQueue = nullptr;
    MonitorWindow* window = nullptr;
    FrameTicker* frameTicker = nullptr;
    // Writes one event line (without its line feed) whole.
    std::function<void(const std::string& line)> writeLine;
    std::function<void()> terminate;
    std::function<double()> hostSeconds;   // steady clock, seconds
    std::function<uint64_t()> uptimeNanos; // steady clock, nanoseconds
    // Tried in order on every load; the first that opens the file wins.
    std::vector<FrameDecoderFactory> backends;
    int64_t pid = 0;
    bool statisticsLoggingEnabled = false;
};

// The helper's one controller: the command dispatcher, the loaded file's
// decoder and load generation, the fed clock and the per-refresh presentation,
// and the window's sizes and overlay. The decoder's answer for a target, a
// picture or none, stands until the feed moves (the decoder has made its own
// retries), and once the picture cannot change before the next seek (the
// clock stopped, or run past its half second) the refresh stops until a seek
// wakes it: at rest the helper does nothing. Main thread only; backend results
// come back through the main queue and are checked against the load generation.
class MonitorController {
public:
    explicit MonitorController(MonitorEnvironment environment);
    ~MonitorController();
    MonitorController(const MonitorController&) = delete;
    MonitorController& operator=(const MonitorController&) = delete;

    // Session start: the ready event.
    void writeReady();
    // Parses one command line (line ending removed) and performs it.
    void handleCommandLine(std::string_view line);

    void load(const std::string& path);
    void closeVideo();
    void stopForClosedWindow(); // the user closed the window
    void setSize(std::string_view name);
    void applyStyle(std::string_view spec);
    void setTimecodeText(const std::string& text);

    // One display refresh to be shown at `targetSeconds` (host clock).
    void onVsync(double targetSeconds);
    // The frame a refresh at `targetSeconds` shows, from the last seek; nothing
    // when no target can be worked out (no seek yet, no frame rate, a rate that
    // is not a finite number or a frame beyond the 64-bit range).
    std::optional<int64_t> targetFrame(double targetSeconds) const;

    void writeEvent(const turnvale::HelperEvent& event);

    // State, for the window and for tests.
    bool isFullScreen() const { return isFullScreen_; }
    bool wantsVisible() const { return wantsVisible_; }
    bool presenting() const { return presenting_; }
    bool haveTarget() const { return clock_.haveTarget(); }
    bool decoding() const { return decoding_; }
    bool refreshRunning() const { return refreshRunning_; }
    int64_t loadGeneration() const { return loadGeneration_; }
    int64_t lastShownFrame() const { return lastShownFrame_; }
    int64_t lastFedFrame() const { return clock_.frame(); }
    double lastFedRate() const { return clock_.rate(); }
    double fps() const { return fps_; }
    int nativeWidth() const { return nativeWidth_; }
    int nativeHeight() const { return nativeHeight_; }
    const TCOverlayStyle& style() const { return tcStyle_; }
    const std::string& timecodeText() const { return timecodeText_; }
    bool overlayBoxShown() const;

private:
    struct FallbackOpenResult {
        std::unique_ptr<FrameDecoder> decoder; // null: failed
        OpenOutcome::Opened facts;
        std::string reason;
    };

    void openWithFallback(OpenOutcome outcome, std::unique_ptr<FrameDecoder> backend, std::size_t index,
                          const std::string& path, std::string lastFailure, int64_t generation);
    void finishLoad(FallbackOpenResult result, int64_t generation);
    void buildWindow(int width, int height);
    void startFrameTicker();
    void stopFrameTicker();
    void runRefresh();
    void pauseRefresh();
    void requestDecode(int64_t target);
    void decodePending();
    void startDecode(int64_t target);
    void finishDecode(int64_t generation, int64_t target, std::optional<DecodedFrame> frame);
    static bool onScreenAt(const DecodedFrame& frame, int64_t target);
    void applyContentSize(WindowSize size);
    void enterFullScreen();
    void exitFullScreen();
    void layoutOverlay();
    void statisticsTick(uint64_t now);
    void noteFrameShown();

    MonitorEnvironment env_;
    std::thread::id mainThread_ = std::this_thread::get_id(); // the constructing thread
    bool isFullScreen_ = false;
    int nativeWidth_ = 0;
    int nativeHeight_ = 0;
    std::unique_ptr<FrameDecoder> decoder_;
    int64_t loadGeneration_ = 0;
    TCOverlayStyle tcStyle_;
    std::string timecodeText_;
    double fps_ = 0;
    turnvale::HelperFrameClock clock_; // the fed clock
    int64_t lastShownFrame_ = -1;
    int64_t pendingTarget_ = -1;
    // The target of the last decode that came back: its answer stands until
    // the feed moves.
    int64_t answeredTarget_ = -1;
    bool decoding_ = false;
    bool presenting_ = false;
    bool refreshRunning_ = false;
    bool wantsVisible_ = false;
    int64_t shownInWindow_ = 0;
    int64_t vsyncsInWindow_ = 0;
    uint64_t windowStartNanos_ = 0;
    uint64_t maxGapNanos_ = 0;
    uint64_t lastShownNanos_ = 0;
};

// The statistics line is on when TURNVALE_RINGBUF_LOG is in the environment,
// whatever its value (an empty one included).
bool statisticsLoggingEnabledFromEnvironment();

} // namespace lumenhold
