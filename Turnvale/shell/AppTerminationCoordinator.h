#pragma once

#include "Turnvale/platform/Uuid.h"
#include "Turnvale/shell/PendingWindowTeardown.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace turnvale {

class EssenceCacheRetirementTracker;
class MainQueue;

// Writes "[TurnvaleTermination] " + message + "\n" to standard error in one write.
void terminationLog(std::string_view message);

// Decides the one answer to a quit request (Ctrl+Q, SIGTERM, SIGINT, session
// end): quit now when a modal dialog is up or nothing is outstanding;
// otherwise hide the windows, run the main view's shutdown, wait a bounded
// time for every staging folder to be retired, and answer exactly once.
// Main thread for every member.
class AppTerminationCoordinator final {
public:
    struct ParticipantToken {
        Uuid id;
        bool operator==(const ParticipantToken&) const = default;
    };
    // The participant's asynchronous shutdown: calls `done` on the main
    // thread when it has finished.
    using Shutdown = std::function<void(std::function<void()> done)>;
    // Waits off the main thread for the tracker to settle and calls back on
    // the main thread with whether it did within the limit.
    using QuiescenceWaiter = std::function<void(double limitSeconds, std::function<void(bool)> settled)>;

    struct Environment {
        std::shared_ptr<EssenceCacheRetirementTracker> tracker;
        std::function<void(bool)> replySink;   // true: the application quits
        std::function<void()> hideWindows;
        std::function<bool()> hasModalWindow;
        ShellDelayScheduler* scheduler = nullptr;   // the shutdown's time limit
        QuiescenceWaiter awaitQuiescence;
        std::function<void(std::string_view)> log = terminationLog;
    };

    static constexpr double kQuiescenceLimitSeconds = 10.0;
    // A shutdown that has not returned by then is logged and left behind, so
    // a hung task never keeps an invisible process alive.
    static constexpr double kShutdownLimitSeconds = 10.0;

    explicit AppTerminationCoordinator(Environment environment);

    // The application's instance: configureShared once at start-up.
    static void configureShared(Environment environment);
    static AppTerminationCoordinator& shared();
    static bool hasShared();

    // True: answer later (a drain runs); false: quit now.
    bool shouldTerminate();
    ParticipantToken mountParticipant(Shutdown shutdown);
    void unmountParticipant(const ParticipantToken& token);

    bool isTerminating() const { return isTerminating_; }
    bool isDraining() const { return drainStarted_; }
    bool didReply() const { return didReply_; }
    bool hasParticipant() const { return participant_.has_value(); }

    // The modal-depth contract: callers that run a modal dialog check
    // isTerminating first, then hold a ModalDialogScope for exactly the modal run.
    int modalDepth() const { return modalDepth_; }
    class ModalDialogScope final {
    public:
        explicit ModalDialogScope(AppTerminationCoordinator& coordinator);
        ~ModalDialogScope();
        ModalDialogScope(const ModalDialogScope&) = delete;
        ModalDialogScope& operator=(const ModalDialogScope&) = delete;

    private:
        AppTerminationCoordinator& coordinator_;
    };

    // Waits on a background thread with the tracker's own wait, answering
    // through the main queue.
    static QuiescenceWaiter backgroundQuiescenceWaiter(std::shared_ptr<EssenceCacheRetirementTracker> tracker,
                                                       std::shared_ptr<MainQueue> mainQueue);

private:
    struct Participant {
        ParticipantToken token;
        Shutdown shutdown;
    };

    void runDrain();
    void afterShutdown(bool returned);
    void replyOnce(bool settled);
    std::size_t activeCount() const;

    Environment env_;
    bool isTerminating_ = false;
    std::optional<Participant> participant_;
    Shutdown capturedShutdown_;
    bool drainStarted_ = false;
    bool shutdownFinished_ = false;
    ShellDelayScheduler::Cancel cancelShutdownLimit_;
    bool didReply_ = false;
    int modalDepth_ = 0;
};

} // namespace turnvale
