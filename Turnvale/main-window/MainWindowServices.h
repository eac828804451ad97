#pragma once

#include "Turnvale/opening/DocumentSession.h"
#include "Turnvale/opening/OpenOutcome.h"
#include "Turnvale/opening/PreparingPlaybackState.h"
#include "Turnvale/platform/Uuid.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/shell/PendingWindowTeardown.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TrackMonitorState.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

class AppTerminationCoordinator;
class DocumentOpenCoordinator;

// What the main window asks of the playback engine. Main thread.
class MainWindowEngine {
public:
    using OutputChange = RingBufferPlaybackEngine::OutputChange;
    virtual ~MainWindowEngine() = default;

    // The transport flag (acquire load): the engine renders.
    virtual bool isRunning() const = 0;
    // Running, or the audio of its last play is still on its way to the
    // listener; its position moves on until that has been heard.
    virtual bool isSounding() const { return isRunning(); }
    // A document is compiled for playback.
    virtual bool hasTimeline() const = 0;
    // Moves the heard position on to now and returns it: once a display
    // frame, and where the transport stops. currentPosition and isSounding
    // report what it read.
    virtual RationalTime advanceHeardClock() { return currentPosition(); }
    virtual RationalTime currentPosition() const = 0;
    // The direction times the speed while the transport runs; 0 while it is off.
    virtual double playbackRate() const { return isRunning() ? 1 : 0; }
    virtual bool setRate(double rate) = 0;
    virtual void seek(const RationalTime& time) = 0;
    virtual bool play() = 0;
    virtual void pause() = 0;
    // Where forward play ends (none: it runs on); nothing past it is heard.
    virtual void setPlaybackEnd(const std::optional<RationalTime>& end) = 0;
    // How far play has come to the end, on the end's own sample: rendered
    // (the end is on its way to the listener and nothing more will sound
    // until a seek), then heard.
    using EndReach = RingBufferPlaybackEngine::EndReach;
    virtual EndReach playbackEndReach() const = 0;
    // Back to normal speed; after a stop from the next start, so that the
    // stop's fade plays out at the speed that was playing.
    virtual void resetVarispeedRate() = 0;
    // Returns at once; the grain sounds when it has been rendered.
    virtual void playScrubGrain(double seconds, double milliseconds) = 0;
    virtual bool setPlayRenderedEffects(bool value) = 0;
    // The output is coming up: the sound server has not answered yet, and the
    // output joins when it does (an output change).
    virtual bool outputComingUp() const { return false; }
    // Replaces the output-change callback (called on the main thread).
    virtual void setOnOutputChange(std::function<void(const OutputChange&)> callback) = 0;
    // The real engine behind this port, when there is one (canvas, meters, video clock).
    virtual RingBufferPlaybackEngine* realEngine() { return nullptr; }
};

// The port over the application's engine.
class PlaybackEnginePort final : public MainWindowEngine {
public:
    explicit PlaybackEnginePort(RingBufferPlaybackEngine& engine) : engine_(engine) {}
    bool isRunning() const override;
    bool isSounding() const override;
    bool hasTimeline() const override;
    RationalTime advanceHeardClock() override;
    RationalTime currentPosition() const override;
    double playbackRate() const override;
    bool setRate(double rate) override;
    void seek(const RationalTime& time) override;
    bool play() override;
    void pause() override;
    void setPlaybackEnd(const std::optional<RationalTime>& end) override;
    EndReach playbackEndReach() const override;
    void resetVarispeedRate() override;
    void playScrubGrain(double seconds, double milliseconds) override;
    bool setPlayRenderedEffects(bool value) override;
    bool outputComingUp() const override;
    void setOnOutputChange(std::function<void(const OutputChange&)> callback) override;
    RingBufferPlaybackEngine* realEngine() override { return &engine_; }

private:
    RingBufferPlaybackEngine& engine_;
};

// What the main window asks of the open-document coordinator. The observer
// callbacks are set once by the model and run on the main thread after the
// coordinator has published the new value. Main thread.
class MainWindowCoordinator {
public:
    virtual ~MainWindowCoordinator() = default;

    virtual const std::optional<DocumentSession>& session() const = 0;
    virtual const std::optional<OpenOutcome>& lastOutcome() const = 0;
    virtual std::int64_t outcomeSerial() const = 0;
    virtual const std::vector<TrackMonitorState>& monitorStates() const = 0;
    virtual PreparingPlaybackState::Phase preparingPhase() const = 0;
    virtual MainWindowEngine& engine() = 0;

    virtual bool open(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant, bool playRenderedEffects) = 0;
    virtual void cancelOpen() = 0;
    virtual void close() = 0;
    virtual void toggleMute(std::int64_t trackID) = 0;
    virtual void toggleSolo(std::int64_t trackID) = 0;
    virtual std::optional<bool> toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs) = 0;

    // The real coordinator, when there is one (preparing overlay, waveforms).
    virtual DocumentOpenCoordinator* realCoordinator() { return nullptr; }

    std::function<void()> onSessionChanged;
    std::function<void()> onOutcomeSerialChanged;
    std::function<void()> onMonitorStatesChanged;
    std::function<void()> onPreparingPhaseChanged;
};

// The port over the application's coordinator; forwards its signals to the
// observer callbacks.
class DocumentOpenCoordinatorPort final : public QObject, public MainWindowCoordinator {
    Q_OBJECT
public:
    explicit DocumentOpenCoordinatorPort(DocumentOpenCoordinator& coordinator, QObject* parent = nullptr);

    const std::optional<DocumentSession>& session() const override;
    const std::optional<OpenOutcome>& lastOutcome() const override;
    std::int64_t outcomeSerial() const override;
    const std::vector<TrackMonitorState>& monitorStates() const override;
    PreparingPlaybackState::Phase preparingPhase() const override;
    MainWindowEngine& engine() override { return engine_; }
    bool open(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant, bool playRenderedEffects) override;
    void cancelOpen() override;
    void close() override;
    void toggleMute(std::int64_t trackID) override;
    void toggleSolo(std::int64_t trackID) override;
    std::optional<bool> toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs) override;
    DocumentOpenCoordinator* realCoordinator() override { return &coordinator_; }

private:
    DocumentOpenCoordinator& coordinator_;
    PlaybackEnginePort engine_;
};

// A handle of scheduled work; cancel() before it runs keeps it from running.
// Main thread.
class MainWindowTimerHandle {
public:
    virtual ~MainWindowTimerHandle() = default;
    virtual void cancel() = 0;
};

// Timers and deferred work of the main window, all running their work on the
// main thread after the current event. The application runs them on the Qt
// event loop; tests advance them by hand.
class MainWindowTimers {
public:
    virtual ~MainWindowTimers() = default;
    // Runs `work` after the current event has been handled.
    virtual void post(std::function<void()> work) = 0;
    // A repeating tick; stops when the handle is cancelled or destroyed.
    virtual std::unique_ptr<MainWindowTimerHandle> repeating(std::chrono::nanoseconds interval,
                                                             std::function<void()> tick) = 0;
    // `tick` on every display frame, in the frame's reading stage: before the
    // views paint, so that they show what it read. Stops when the handle is
    // cancelled or destroyed.
    virtual std::unique_ptr<MainWindowTimerHandle> everyFrame(std::function<void()> tick) = 0;
    // One-shot work on the monotonic clock (stops while the computer sleeps).
    virtual std::unique_ptr<MainWindowTimerHandle> after(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
    // One-shot work on the boot clock, which keeps running while the
    // computer sleeps (CLOCK_BOOTTIME).
    virtual std::unique_ptr<MainWindowTimerHandle> afterOnBootClock(std::chrono::nanoseconds delay,
                                                                    std::function<void()> work) = 0;
    // Monotonic seconds, the clock of `after`.
    virtual double nowSeconds() const = 0;
};

// Qt event-loop timers; the frames are the shared FrameTicker's; the
// boot-clock delay is a timerfd on CLOCK_BOOTTIME watched by a socket
// notifier. Main thread.
class QtMainWindowTimers final : public MainWindowTimers {
public:
    void post(std::function<void()> work) override;
    std::unique_ptr<MainWindowTimerHandle> repeating(std::chrono::nanoseconds interval, std::function<void()> tick) override;
    std::unique_ptr<MainWindowTimerHandle> everyFrame(std::function<void()> tick) override;
    std::unique_ptr<MainWindowTimerHandle> after(std::chrono::nanoseconds delay, std::function<void()> work) override;
    std::unique_ptr<MainWindowTimerHandle> afterOnBootClock(std::chrono::nanoseconds delay,
                                                            std::function<void()> work) override;
    double nowSeconds() const override;
};

// The shell's delayed actions on the window's timers, so that a test moves
// them on with the rest of the window. Work scheduled runs unless cancelled,
// whether or not its cancel is kept; none runs once the scheduler is gone.
// Main thread.
class WindowTimersDelayScheduler final : public ShellDelayScheduler {
public:
    explicit WindowTimersDelayScheduler(MainWindowTimers& timers) : timers_(timers) {}
    Cancel scheduleAfter(double seconds, std::function<void()> work) override;

private:
    using Pending = std::map<std::uint64_t, std::unique_ptr<MainWindowTimerHandle>>;
    MainWindowTimers& timers_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    std::uint64_t nextID_ = 0;
};

// Dialogs, beeps and the two standard-output lines. The widgets layer puts
// real dialogs behind it; tests record. Main thread.
class MainWindowDialogs {
public:
    virtual ~MainWindowDialogs() = default;
    // Runs the "Open AAF" dialog modally, starting in `startFolder` when given;
    // the chosen file or none.
    virtual std::optional<std::filesystem::path> runOpenAAFDialog(
        const std::optional<std::filesystem::path>& startFolder) = 0;
    virtual void beep() = 0;
    // One whole line (a newline is added) written and flushed at once.
    virtual void printLine(std::string_view line) = 0;
};

// What the main window asks of orderly termination. Main thread.
class MainWindowTermination {
public:
    using Shutdown = std::function<void(std::function<void()> done)>;
    virtual ~MainWindowTermination() = default;
    virtual bool isTerminating() const = 0;
    // Runs a modal dialog with the modal depth raised, so that a quit request
    // meanwhile is answered at once.
    virtual void runModal(const std::function<void()>& dialog) = 0;
    // Mounts the one shutdown participant (replacing any) and returns its token.
    virtual Uuid mountParticipant(Shutdown shutdown) = 0;
    // Unmounts only when the mounted participant has this token.
    virtual void unmountParticipant(const Uuid& token) = 0;
};

// The port over the given coordinator, or over the shared one when it is
// configured (when it is not, nothing terminates and no participant is kept).
std::unique_ptr<MainWindowTermination> makeTerminationPort(AppTerminationCoordinator* coordinator = nullptr);

} // namespace turnvale
