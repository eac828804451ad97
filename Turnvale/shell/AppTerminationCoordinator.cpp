/*
 * Takes a quit request from the first query to a single reply. shouldTerminate either answers at
 * once or starts runDrain, which hides the windows and runs the mounted participant's shutdown;
 * afterShutdown then waits for the staged-audio folders, and replyOnce logs the outcome and calls
 * the reply sink. The flags isTerminating_, drainStarted_, shutdownFinished_ and didReply_ go from
 * false to true and are not reset, so a repeated query or a late callback cannot start a second
 * pass.
 */
#include "Turnvale/shell/AppTerminationCoordinator.h"

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

namespace turnvale {

void terminationLog(std::string_view message)
{
    std::string line = "[TurnvaleTermination] ";
    line.append(message);
    line.push_back('\n');
    const char* data = line.data();
    std::size_t left = line.size();
    // write may take only part of the buffer: if 30 of 50 bytes go out, the next turn sends the
    // other 20. An interrupted call is retried; any other error, or zero bytes, drops the rest of
    // the line, so a dead stderr cannot hold up the quit.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

namespace {
std::unique_ptr<AppTerminationCoordinator>& sharedSlot()
{
    static std::unique_ptr<AppTerminationCoordinator> slot;
    return slot;
}
} // namespace

void AppTerminationCoordinator::configureShared(Environment environment)
{
    // Never destroyed: the process ends on its reply.
    sharedSlot() = std::make_unique<AppTerminationCoordinator>(std::move(environment));
}

// Needs configureShared to have run, since the slot starts out null; code that may run earlier can
// ask hasShared.
AppTerminationCoordinator& AppTerminationCoordinator::shared() { return *sharedSlot(); }
bool AppTerminationCoordinator::hasShared() { return sharedSlot() != nullptr; }

AppTerminationCoordinator::AppTerminationCoordinator(Environment environment)
    : env_(std::move(environment))
{
    // An empty log becomes a no-op here, so the other methods call env_.log without testing it.
    // The remaining hooks may stay empty and are tested where they are used.
    if (!env_.log)
        env_.log = [](std::string_view) {};
}

std::size_t AppTerminationCoordinator::activeCount() const
{
    return env_.tracker ? env_.tracker->snapshot().activeCount : 0;
}

bool AppTerminationCoordinator::shouldTerminate()
{
    // A repeated query gets the first one's answer: true if a drain was started, false if there
    // was nothing to wait for.
    if (isTerminating_)
        return drainStarted_;
    // Comes before any state changes, so a quit query behind a modal dialog neither seals the
    // tracker nor marks the coordinator as terminating, and a later query is judged afresh.
    if (modalDepth_ >= 1 || (env_.hasModalWindow && env_.hasModalWindow())) {
        env_.log("queried behind a modal session — terminating immediately; this session's staged audio is left for "
                 "the launch sweep");
        return false;
    }
    isTerminating_ = true;
    if (env_.tracker)
        env_.tracker->seal();
    // A copy, because unmountParticipant may reset participant_ while the drain runs. An empty
    // function stands for "no participant" from here on.
    capturedShutdown_ = participant_ ? participant_->shutdown : Shutdown{};
    // A mounted participant forces a drain even with no active folder, since its shutdown still
    // has to run.
    if (!participant_ && activeCount() == 0)
        return false;
    drainStarted_ = true;
    runDrain();
    return true;
}

AppTerminationCoordinator::ParticipantToken AppTerminationCoordinator::mountParticipant(Shutdown shutdown)
{
    ParticipantToken token{Uuid::random()};
    participant_ = Participant{token, std::move(shutdown)};
    env_.log("shutdown participant mounted");
    return token;
}

// Mounting replaces an earlier participant, so the token check keeps a late unmount by the old
// owner from removing the new one.
void AppTerminationCoordinator::unmountParticipant(const ParticipantToken& token)
{
    if (participant_ && participant_->token == token) {
        participant_.reset();
        env_.log("shutdown participant unmounted");
    }
}

void AppTerminationCoordinator::runDrain()
{
    env_.log(fmt::format("begin — participant={}, caches={}", capturedShutdown_ ? "true" : "false", activeCount()));
    if (env_.hideWindows)
        env_.hideWindows();
    env_.log("windows hidden — tearing down behind them");
    if (!capturedShutdown_) {
        afterShutdown(true);
        return;
    }
    // Armed before the shutdown starts: a shutdown that finishes synchronously must find the
    // cancel function already stored. Without a scheduler the shutdown has no time limit.
    if (env_.scheduler) {
        cancelShutdownLimit_ = env_.scheduler->scheduleAfter(kShutdownLimitSeconds, [this] { afterShutdown(false); });
    }
    // The shutdown may finish synchronously; afterShutdown runs once either way.
    capturedShutdown_([this] { afterShutdown(true); });
}

void AppTerminationCoordinator::afterShutdown(bool returned)
{
    // Either the participant or the time limit gets here first and the other is ignored. If the
    // limit fires at 10 s and the shutdown reports back at 12 s, the second call ends here.
    if (shutdownFinished_)
        return;
    shutdownFinished_ = true;
    // The member is emptied before the cancel runs. After a timeout the cancel is only dropped, as
    // its timer has already fired.
    if (cancelShutdownLimit_) {
        auto cancel = std::move(cancelShutdownLimit_);
        cancelShutdownLimit_ = nullptr;
        if (returned)
            cancel();
    }
    if (!returned) {
        env_.log(fmt::format("shutdown participant did not return within {}s — proceeding with quit; still running: "
                             "the main view's shutdown, {} staged-audio folder(s) active",
                             static_cast<int>(kShutdownLimitSeconds), activeCount()));
    }
    env_.log(fmt::format("teardown returned — awaiting {} staged-audio folder(s)", activeCount()));
    // With no waiter, the folder count at this moment decides whether the drain counts as settled.
    if (!env_.awaitQuiescence) {
        replyOnce(activeCount() == 0);
        return;
    }
    env_.awaitQuiescence(kQuiescenceLimitSeconds, [this](bool settled) {
        if (!settled) {
            env_.log(fmt::format("staged-audio folders did not settle within {}s — proceeding with quit; {} still "
                                 "outstanding, left for the launch sweep",
                                 static_cast<int>(kQuiescenceLimitSeconds), activeCount()));
        }
        replyOnce(settled);
    });
}

// The value of settled only affects the log; the sink is told to quit either way, so folders that
// failed to settle do not block the exit.
void AppTerminationCoordinator::replyOnce(bool settled)
{
    if (didReply_)
        return;
    didReply_ = true;
    if (settled)
        env_.log("every staged-audio folder settled — replying to Qt");
    if (env_.tracker) {
        const auto counts = env_.tracker->snapshot();
        // With 3 unresolved, 1 remaining and 1 unproven, the log says that 3 cleanups did not
        // complete and 1 may remain, then adds the line about the unproven one. With 0 remaining,
        // the first line says each was proved absent.
        if (counts.unresolved > 0) {
            std::string line = fmt::format("{} staged-audio folder cleanup(s) did not complete cleanly; ", counts.unresolved);
            if (counts.remaining <= 0)
                line += "each was proved absent afterwards, so nothing is left behind";
            else
                line += fmt::format("{} may remain on disk, left untouched", counts.remaining);
            env_.log(line);
            if (counts.unproven > 0) {
                env_.log(fmt::format("of those, {} could not be proved to be this app's own folder "
                                     "— nothing was deleted at that name; the folder this app created may "
                                     "remain, and a later launch sweep can find it only if it still lies "
                                     "under the cache base",
                                     counts.unproven));
            }
        }
    }
    if (env_.replySink)
        env_.replySink(true);
}

// A depth rather than a flag, so nested dialogs work: closing the inner of two takes it from 2 to
// 1, which still counts as modal.
AppTerminationCoordinator::ModalDialogScope::ModalDialogScope(AppTerminationCoordinator& coordinator)
    : coordinator_(coordinator)
{
    ++coordinator_.modalDepth_;
}

AppTerminationCoordinator::ModalDialogScope::~ModalDialogScope() { --coordinator_.modalDepth_; }

AppTerminationCoordinator::QuiescenceWaiter AppTerminationCoordinator::backgroundQuiescenceWaiter(
    std::shared_ptr<EssenceCacheRetirementTracker> tracker, std::shared_ptr<MainQueue> mainQueue)
{
    return [tracker = std::move(tracker), mainQueue = std::move(mainQueue)](double limit,
                                                                            std::function<void(bool)> settled) {
        // The thread holds its own references and ends within the limit, so
        // it is left to finish on its own.
        std::thread([tracker, mainQueue, limit, settled = std::move(settled)] {
            const bool result = tracker->awaitQuiescence(limit);
            // The wait blocks this thread, but the answer is posted, so the coordinator's state is
            // touched on the main thread only.
            mainQueue->post([settled, result] { settled(result); });
        }).detach();
    };
}

} // namespace turnvale
