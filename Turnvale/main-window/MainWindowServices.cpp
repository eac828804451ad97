/*
 * Connects the main window's interfaces to the running application: the engine and coordinator
 * ports pass calls through, Qt and timerfd supply the timers, and a small port reaches the
 * termination coordinator. Coordinator signals travel back through the std::function members that
 * the model fills in. The timers are the delicate part, because a handle may be destroyed by the
 * very work it is running; the state shared between handle and connection carries the cancelled
 * and firing flags that make this work. Delayed shell actions build on those timers and rely on
 * the same rule.
 */
#include "Turnvale/main-window/MainWindowServices.h"

#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/FrameTicker.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/shell/FileAccess.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

namespace turnvale {

// --- Engine

bool PlaybackEnginePort::isRunning() const
{
    // Reads the transport flag directly; the acquire load also makes visible what was written
    // before the flag was released.
    return engine_.transport->storage.load(std::memory_order_acquire) != 0;
}

bool PlaybackEnginePort::isSounding() const { return engine_.isSounding(); }

bool PlaybackEnginePort::hasTimeline() const
{
    return engine_.timeline() != nullptr;
}

RationalTime PlaybackEnginePort::advanceHeardClock() { return engine_.advanceHeardClock(); }

RationalTime PlaybackEnginePort::currentPosition() const
{
    return engine_.currentPosition();
}

double PlaybackEnginePort::playbackRate() const
{
    // The engine keeps a direction and a varispeed rate while stopped, so the stopped case is
    // answered first. When running, direction -1 at varispeed 0.5 gives -0.5.
    if (!isRunning())
        return 0;
    return static_cast<double>(engine_.playbackDirection()) * static_cast<double>(engine_.graph().varispeedRate());
}

bool PlaybackEnginePort::setRate(double rate)
{
    return engine_.setRate(rate);
}

void PlaybackEnginePort::seek(const RationalTime& time)
{
    engine_.seek(time);
}

bool PlaybackEnginePort::play()
{
    return engine_.play();
}

void PlaybackEnginePort::pause()
{
    engine_.pause();
}

void PlaybackEnginePort::setPlaybackEnd(const std::optional<RationalTime>& end) { engine_.setPlaybackEnd(end); }

MainWindowEngine::EndReach PlaybackEnginePort::playbackEndReach() const { return engine_.playbackEndReach(); }

void PlaybackEnginePort::resetVarispeedRate() { engine_.resetVarispeedRate(); }

void PlaybackEnginePort::playScrubGrain(double seconds, double milliseconds)
{
    engine_.playScrubGrain(seconds, milliseconds);
}

bool PlaybackEnginePort::setPlayRenderedEffects(bool value)
{
    return engine_.setPlayRenderedEffects(value);
}

bool PlaybackEnginePort::outputComingUp() const { return engine_.graph().outputComingUp(); }

void PlaybackEnginePort::setOnOutputChange(std::function<void(const OutputChange&)> callback)
{
    engine_.onOutputChange = std::move(callback);
}

// --- Coordinator

DocumentOpenCoordinatorPort::DocumentOpenCoordinatorPort(DocumentOpenCoordinator& coordinator, QObject* parent)
    : QObject(parent), coordinator_(coordinator), engine_(coordinator.engine())
{
    // Captures the callback member by reference and looks at it when the signal arrives, so a
    // callback set or replaced after construction takes effect. An unset one is skipped.
    const auto forward = [](std::function<void()>& callback) {
        return [&callback] {
            if (callback)
                callback();
        };
    };
    // The port is the context object of each connection, so Qt drops them when it is destroyed and
    // no signal reaches its callbacks afterwards.
    connect(&coordinator_, &DocumentOpenCoordinator::sessionChanged, this, forward(onSessionChanged));
    connect(&coordinator_, &DocumentOpenCoordinator::outcomeSerialChanged, this, forward(onOutcomeSerialChanged));
    connect(&coordinator_, &DocumentOpenCoordinator::monitorStatesChanged, this, forward(onMonitorStatesChanged));
    connect(&coordinator_.preparing(), &PreparingPlaybackState::phaseChanged, this, forward(onPreparingPhaseChanged));
}

const std::optional<DocumentSession>& DocumentOpenCoordinatorPort::session() const
{
    return coordinator_.session();
}

const std::optional<OpenOutcome>& DocumentOpenCoordinatorPort::lastOutcome() const
{
    return coordinator_.lastOutcome();
}

std::int64_t DocumentOpenCoordinatorPort::outcomeSerial() const
{
    return coordinator_.outcomeSerial();
}

const std::vector<TrackMonitorState>& DocumentOpenCoordinatorPort::monitorStates() const
{
    return coordinator_.monitorStates();
}

PreparingPlaybackState::Phase DocumentOpenCoordinatorPort::preparingPhase() const
{
    return coordinator_.preparing().phase();
}

bool DocumentOpenCoordinatorPort::open(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant,
                                       bool playRenderedEffects)
{
    return coordinator_.open(url, std::move(grant), playRenderedEffects);
}

void DocumentOpenCoordinatorPort::cancelOpen()
{
    coordinator_.cancelOpen();
}

void DocumentOpenCoordinatorPort::close()
{
    coordinator_.close();
}

void DocumentOpenCoordinatorPort::toggleMute(std::int64_t trackID)
{
    coordinator_.toggleMute(trackID);
}

void DocumentOpenCoordinatorPort::toggleSolo(std::int64_t trackID)
{
    coordinator_.toggleSolo(trackID);
}

std::optional<bool> DocumentOpenCoordinatorPort::toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs)
{
    return coordinator_.toggleMonitorFlag(solo, trackIDs);
}

// --- Timers

namespace {

int milliseconds(std::chrono::nanoseconds duration)
{
    // Rounds up so that a delay is not cut short: 1.2 ms becomes 2 ms. A negative duration becomes
    // 0, and one too long for an int is held at the largest int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

// What a timer runs, shared by the handle and the Qt connection: the handle
// may be destroyed from inside its own work, which frees the connection's
// copy, so each firing keeps its own reference until the work returns.
struct TimerWork {
    // Set by cancel, by the handle's destructor and by a one-shot's first firing; a firing that
    // finds it set does nothing.
    bool cancelled = false;
    bool repeating = false;
    std::function<void()> work;
    // True while the work runs, which tells dispose that the Qt object is still in the middle of
    // its signal.
    bool firing = false;
};

void runTimerWork(const std::shared_ptr<TimerWork>& shared)
{
    const auto keep = shared;
    if (keep->cancelled)
        return;
    // Marked before the work runs, so a one-shot can't run twice even if its work enters a nested
    // event loop and the signal comes again.
    if (!keep->repeating)
        keep->cancelled = true;
    keep->firing = true;
    if (keep->work)
        keep->work();
    keep->firing = false;
}

// A Qt object that may be sending the signal now is deleted later.
void dispose(QObject* object, const TimerWork& state)
{
    // Disconnecting first means that an object waiting for deleteLater can deliver nothing more.
    object->disconnect();
    if (state.firing)
        object->deleteLater();
    else
        delete object;
}
// Owns a QTimer by plain pointer, because its deletion may have to be put off until the timeout
// signal has returned.
class QtTimerHandle final : public MainWindowTimerHandle {
public:
    QtTimerHandle(std::chrono::nanoseconds interval, bool repeating, std::function<void()> work)
        : state_(std::make_shared<TimerWork>(TimerWork{false, repeating, std::move(work)})), timer_(new QTimer)
    {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeating);
        // The connection holds the shared state and not the handle, so a firing stays valid when
        // its work destroys the handle.
        QObject::connect(timer_, &QTimer::timeout, [state = state_] { runTimerWork(state); });
        timer_->start(milliseconds(interval));
    }
    ~QtTimerHandle() override
    {
        state_->cancelled = true;
        timer_->stop();
        dispose(timer_, *state_);
    }
    // The timer object stays until the handle is destroyed; the flag also stops a timeout that has
    // yet to be delivered.
    void cancel() override
    {
        state_->cancelled = true;
        timer_->stop();
    }

private:
    std::shared_ptr<TimerWork> state_;
    QTimer* timer_;
};

// A one-shot timer on CLOCK_BOOTTIME: the kernel counts the time the machine
// spends suspended, so a dismissal due during sleep fires on wake.
class BootClockTimerHandle final : public MainWindowTimerHandle {
public:
    BootClockTimerHandle(std::chrono::nanoseconds delay, std::function<void()> work)
        : state_(std::make_shared<TimerWork>(TimerWork{false, false, std::move(work)}))
    {
        fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) {
            // No boot clock (very old kernel): fall back to the monotonic clock.
            fallback_ = std::make_unique<QtTimerHandle>(delay, false, [state = state_] { runTimerWork(state); });
            return;
        }
        itimerspec spec{};
        // A zero expiry would disarm a timerfd instead of firing it at once, so a zero or negative
        // delay becomes 1 ns.
        const auto count = std::max<std::int64_t>(delay.count(), 1);
        // Splits the count into whole seconds and the rest: 1.5 s is 1,500,000,000 ns, giving 1 s
        // and 500,000,000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(count / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(count % 1'000'000'000);
        ::timerfd_settime(fd_, 0, &spec, nullptr);
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [state = state_, fd = fd_, notifier = notifier_] {
            const auto keep = state;
            std::uint64_t expirations = 0;
            // Reading the expiry count makes the descriptor unreadable again. Only an interrupted
            // read is repeated; the descriptor is non-blocking, so any other error ends the loop.
            while (::read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
            }
            // Switched off before the work, which may destroy the handle and with it the
            // connection holding these captures; nothing after the work touches them.
            notifier->setEnabled(false);
            runTimerWork(keep);
        });
    }
    ~BootClockTimerHandle() override
    {
        state_->cancelled = true;
        if (notifier_) {
            // The notifier must stop watching before the descriptor is closed below, as it may
            // itself live on until deleteLater runs.
            notifier_->setEnabled(false);
            dispose(notifier_, *state_);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    void cancel() override
    {
        // This also covers the fallback timer: it may still time out, but its work goes through
        // the same state and finds it cancelled.
        state_->cancelled = true;
        if (notifier_)
            notifier_->setEnabled(false);
    }

private:
    std::shared_ptr<TimerWork> state_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::unique_ptr<QtTimerHandle> fallback_;
};

// A subscription to the shared frame ticker's reading stage.
class FrameHandle final : public MainWindowTimerHandle {
public:
    // Has no timer of its own; the shared ticker calls the tick for as long as the subscription is
    // active.
    explicit FrameHandle(std::function<void()> tick) { subscription_.start(std::move(tick), FrameTicker::Stage::read); }
    void cancel() override { subscription_.stop(); }

private:
    FrameSubscription subscription_{FrameTicker::shared()};
};

} // namespace

void QtMainWindowTimers::post(std::function<void()> work)
{
    // The queued connection defers the work even when post is called on the main thread, and the
    // application object as context makes it run on that object's thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

std::unique_ptr<MainWindowTimerHandle> QtMainWindowTimers::repeating(std::chrono::nanoseconds interval,
                                                                     std::function<void()> tick)
{
    return std::make_unique<QtTimerHandle>(interval, true, std::move(tick));
}

std::unique_ptr<MainWindowTimerHandle> QtMainWindowTimers::everyFrame(std::function<void()> tick)
{
    return std::make_unique<FrameHandle>(std::move(tick));
}

std::unique_ptr<MainWindowTimerHandle> QtMainWindowTimers::after(std::chrono::nanoseconds delay,
                                                                 std::function<void()> work)
{
    return std::make_unique<QtTimerHandle>(delay, false, std::move(work));
}

std::unique_ptr<MainWindowTimerHandle> QtMainWindowTimers::afterOnBootClock(std::chrono::nanoseconds delay,
                                                                            std::function<void()> work)
{
    return std::make_unique<BootClockTimerHandle>(delay, std::move(work));
}

double QtMainWindowTimers::nowSeconds() const { return steadySeconds(); }

ShellDelayScheduler::Cancel WindowTimersDelayScheduler::scheduleAfter(double seconds, std::function<void()> work)
{
    // Ids count up and are not handed out again in practice, so a late cancel can't hit another
    // action.
    const std::uint64_t id = nextID_++;
    // The map owns the handles and the handles own this work, so a strong reference here would
    // form a cycle. It also lets the work see that the scheduler is gone.
    std::weak_ptr<Pending> weak = pending_;
    // A negative delay counts as zero; 0.25 s becomes 250,000,000 ns.
    const auto delay = std::chrono::nanoseconds(std::llround(std::max(seconds, 0.0) * 1e9));
    // The handle is let go from inside its own work, which the timers allow.
    (*pending_)[id] = timers_.after(delay, [weak, id, work = std::move(work)] {
        if (const auto pending = weak.lock()) {
            // Removed before the work runs, so a cancel called from inside the work finds nothing
            // to erase. The locked pointer keeps the map alive until the work returns, even if the
            // work destroys the scheduler.
            pending->erase(id);
            work();
        }
    });
    // Erasing the entry destroys the handle, which cancels the timer. After the action has run, or
    // once the scheduler is gone, the call does nothing.
    return [weak, id] {
        if (const auto pending = weak.lock())
            pending->erase(id);
    };
}

// --- Termination

namespace {

// Looks up its coordinator on each call, so it works without one: isTerminating is then false and
// dialogs run plainly.
class TerminationPort final : public MainWindowTermination {
public:
    explicit TerminationPort(AppTerminationCoordinator* coordinator) : explicit_(coordinator) {}
    bool isTerminating() const override
    {
        const auto* c = coordinator();
        return c && c->isTerminating();
    }
    void runModal(const std::function<void()>& dialog) override
    {
        if (auto* c = coordinator()) {
            // The scope object holds the modal state for exactly as long as the dialog runs and
            // ends it on leaving the block, also by an exception.
            AppTerminationCoordinator::ModalDialogScope modal(*c);
            dialog();
        } else {
            dialog();
        }
    }
    Uuid mountParticipant(Shutdown shutdown) override
    {
        if (auto* c = coordinator())
            return c->mountParticipant(std::move(shutdown)).id;
        // With no coordinator nothing is mounted and the shutdown callback is dropped; the caller
        // still gets a token it can pass to unmountParticipant.
        return Uuid::random();
    }
    void unmountParticipant(const Uuid& token) override
    {
        if (auto* c = coordinator())
            c->unmountParticipant(AppTerminationCoordinator::ParticipantToken{token});
    }

private:
    AppTerminationCoordinator* coordinator() const
    {
        // A coordinator given at construction wins. Otherwise hasShared is checked first, so that
        // shared() is called only once one exists, and one configured after this port was made is
        // still found.
        if (explicit_)
            return explicit_;
        return AppTerminationCoordinator::hasShared() ? &AppTerminationCoordinator::shared() : nullptr;
    }
    // Not owned; when set, it has to outlive the port.
    AppTerminationCoordinator* explicit_;
};

} // namespace

std::unique_ptr<MainWindowTermination> makeTerminationPort(AppTerminationCoordinator* coordinator)
{
    return std::make_unique<TerminationPort>(coordinator);
}

} // namespace turnvale
