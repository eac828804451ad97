/*
 * Walks the quit sequence step by step with a manual clock and a quiescence wait that the test
 * answers itself. shouldTerminate() returns false when the application may quit at once and true
 * when a drain has begun and the answer will come through replySink. The drain seals the tracker,
 * hides the windows, runs the mounted participant's shutdown, waits for the staging folders and
 * then replies. Both waits are limited to ten seconds, and running out of time still ends in a
 * reply to quit. The log lines are compared word for word, so they also prove the order of the
 * steps.
 */
#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"

#include "ShellTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using testing_support::LogRecorder;
using testing_support::ManualDelayScheduler;
using Lines = std::vector<std::string>;

// A coordinator whose quit reply, window actions and quiescence wait the test plays.
struct Harness {
    std::shared_ptr<EssenceCacheRetirementTracker> tracker = std::make_shared<EssenceCacheRetirementTracker>();
    ManualDelayScheduler clock;
    LogRecorder log;
    std::vector<bool> replies;
    int hides = 0;
    bool modalWindow = false;
    std::vector<double> waitLimits;
    // Set while the coordinator is waiting for the folders; empty means that the drain has not got
    // that far.
    std::function<void(bool)> pendingWait;
    // Declared last because environment() passes on the tracker, the clock's address and the log
    // sink, which must be constructed first.
    AppTerminationCoordinator coordinator{environment()};

    AppTerminationCoordinator::Environment environment()
    {
        AppTerminationCoordinator::Environment env;
        env.tracker = tracker;
        env.replySink = [this](bool quit) { replies.push_back(quit); };
        env.hideWindows = [this] { ++hides; };
        env.hasModalWindow = [this] { return modalWindow; };
        env.scheduler = &clock;
        env.awaitQuiescence = [this](double limit, std::function<void(bool)> settled) {
            waitLimits.push_back(limit);
            pendingWait = std::move(settled);
        };
        env.log = log.sink();
        return env;
    }
    // Answers the pending wait. One must be pending, since calling an empty std::function throws.
    // The callback is moved out before the call, so a new wait requested from inside it would not
    // be wiped afterwards.
    void finishWait(bool settled)
    {
        auto done = std::move(pendingWait);
        pendingWait = nullptr;
        done(settled);
    }
};

TEST(AppTermination, NothingOutstandingQuitsNowWithoutALine)
{
    Harness h;
    EXPECT_FALSE(h.coordinator.shouldTerminate());
    EXPECT_TRUE(h.coordinator.isTerminating());
    // Even the immediate quit seals the tracker, so no staging folder can be registered after it.
    EXPECT_TRUE(h.tracker->isSealed());
    EXPECT_TRUE(h.log.lines->empty());
    EXPECT_EQ(h.hides, 0);
    EXPECT_FALSE(h.coordinator.shouldTerminate()); // no drain exists
}

TEST(AppTermination, DrainRunsTheChoresInOrderAndRepliesOnce)
{
    Harness h;
    // The active folder is what the log later counts as caches=1.
    const auto staging = h.tracker->registerToken();
    ASSERT_TRUE(staging);
    std::function<void()> finishShutdown;
    const auto token = h.coordinator.mountParticipant([&](std::function<void()> done) { finishShutdown = std::move(done); });

    EXPECT_TRUE(h.coordinator.shouldTerminate());
    EXPECT_TRUE(h.tracker->isSealed());
    EXPECT_FALSE(h.tracker->registerToken()) << "no new staging folder once sealed";
    EXPECT_EQ(h.hides, 1);
    // The shutdown was started inside shouldTerminate() and is now held open by the test.
    ASSERT_TRUE(finishShutdown);
    // Unmounting after the quit was accepted does not stop the captured shutdown.
    h.coordinator.unmountParticipant(token);
    EXPECT_TRUE(h.coordinator.shouldTerminate()) << "a second request answers later and starts nothing";
    EXPECT_EQ(h.hides, 1);

    // Resolved before the shutdown returns, hence "awaiting 0" in the log; the wait is requested
    // all the same.
    h.tracker->resolveToken(*staging, false, false, false); // the document's close retires its folder
    finishShutdown();
    ASSERT_TRUE(h.pendingWait);
    EXPECT_EQ(h.waitLimits, std::vector<double>{10.0});
    EXPECT_TRUE(h.replies.empty());
    h.finishWait(true);
    EXPECT_EQ(h.replies, std::vector<bool>{true});
    EXPECT_TRUE(h.coordinator.didReply());

    EXPECT_EQ(*h.log.lines, (Lines{
                                "shutdown participant mounted",
                                "begin — participant=true, caches=1",
                                "windows hidden — tearing down behind them",
                                "shutdown participant unmounted",
                                "teardown returned — awaiting 0 staged-audio folder(s)",
                                "every staged-audio folder settled — replying to Qt",
                            }));
    // A late shutdown completion or limit changes nothing.
    finishShutdown();
    h.clock.advance(60);
    EXPECT_EQ(h.replies.size(), 1u);
}

// A dialog counts as modal in two ways: through the coordinator's own scope or through the
// environment's modal window query. Either one skips the drain although a participant is mounted,
// and leaves the tracker open and the terminating flag unset.
TEST(AppTermination, ModalDialogScopeQuitsAtOnceWithoutSealing)
{
    for (const bool ownDialog : {true, false}) {
        Harness h;
        h.coordinator.mountParticipant([](std::function<void()> done) { done(); });
        std::optional<AppTerminationCoordinator::ModalDialogScope> session;
        if (ownDialog)
            session.emplace(h.coordinator);
        else
            h.modalWindow = true;
        EXPECT_FALSE(h.coordinator.shouldTerminate());
        EXPECT_FALSE(h.coordinator.isTerminating());
        EXPECT_FALSE(h.tracker->isSealed());
        EXPECT_EQ(h.hides, 0);
        EXPECT_EQ(h.log.lines->back(), "queried behind a modal session — terminating immediately; this session's "
                                       "staged audio is left for the launch sweep");
        // Ends the scope in the first round and does nothing in the second, where none was made;
        // the depth is 0 either way.
        session.reset();
        EXPECT_EQ(h.coordinator.modalDepth(), 0);
    }
}

TEST(AppTermination, FoldersThatNeverSettleAreLeftAfterTheLimit)
{
    Harness h;
    ASSERT_TRUE(h.tracker->registerToken());
    EXPECT_TRUE(h.coordinator.shouldTerminate()); // no participant, one folder active
    EXPECT_EQ(h.log.lines->at(0), "begin — participant=false, caches=1");
    // Without a participant there is no shutdown to run, so the wait for the folder starts within
    // shouldTerminate() itself.
    ASSERT_TRUE(h.pendingWait);
    // False stands for the limit running out. The reply is still to quit, and the folder is only
    // reported as left behind.
    h.finishWait(false);
    EXPECT_EQ(h.replies, std::vector<bool>{true});
    EXPECT_EQ(*h.log.lines, (Lines{
                                "begin — participant=false, caches=1",
                                "windows hidden — tearing down behind them",
                                "teardown returned — awaiting 1 staged-audio folder(s)",
                                "staged-audio folders did not settle within 10s — proceeding with quit; 1 still "
                                "outstanding, left for the launch sweep",
                            }));
}

TEST(AppTermination, AHungShutdownIsLeftBehindAfterTenSeconds)
{
    Harness h;
    std::function<void()> finishShutdown;
    h.coordinator.mountParticipant([&](std::function<void()> done) { finishShutdown = std::move(done); });
    EXPECT_TRUE(h.coordinator.shouldTerminate());
    // The limit falls between the two steps: 9.9 seconds is too early, and 9.9 + 0.2 = 10.1 is
    // past it.
    h.clock.advance(9.9);
    EXPECT_FALSE(h.pendingWait);
    h.clock.advance(0.2);
    ASSERT_TRUE(h.pendingWait) << "the drain went on without the shutdown";
    // Index 3 follows the mounted, begin and windows hidden lines.
    EXPECT_EQ(h.log.lines->at(3),
              "shutdown participant did not return within 10s — proceeding with quit; still running: the main "
              "view's shutdown, 0 staged-audio folder(s) active");
    finishShutdown(); // returning late changes nothing
    h.finishWait(true);
    EXPECT_EQ(h.replies, std::vector<bool>{true});
}

// The folder is resolved with its first flag set before the quit begins, and the drain still
// reports it at the end. The remaining flag chooses the wording of the summary, and the unproven
// flag adds a second line.
TEST(AppTermination, UnresolvedCleanupsAreReported)
{
    struct Case {
        bool remaining;
        bool unproven;
        Lines tail;
    };
    const std::string unprovenLine =
        "of those, 1 could not be proved to be this app's own folder — nothing was deleted at that name; the folder "
        "this app created may remain, and a later launch sweep can find it only if it still lies under the cache base";
    const std::vector<Case> cases{
        {false, false,
         {"1 staged-audio folder cleanup(s) did not complete cleanly; each was proved absent afterwards, so nothing is "
          "left behind"}},
        {true, true, {"1 staged-audio folder cleanup(s) did not complete cleanly; 1 may remain on disk, left untouched",
                      unprovenLine}},
    };
    for (const Case& c : cases) {
        Harness h;
        const auto staging = h.tracker->registerToken();
        h.tracker->resolveToken(*staging, true, c.remaining, c.unproven);
        // This participant finishes at once, so the wait is already pending when finishWait() is
        // called below.
        h.coordinator.mountParticipant([](std::function<void()> done) { done(); });
        EXPECT_TRUE(h.coordinator.shouldTerminate());
        h.finishWait(true);
        const Lines& lines = *h.log.lines;
        // Guards the subtraction below from stepping before the first line.
        ASSERT_GE(lines.size(), c.tail.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()), c.tail);
    }
}

TEST(AppTermination, StaleTokensCannotUnmountANewerParticipant)
{
    Harness h;
    const auto first = h.coordinator.mountParticipant([](std::function<void()> done) { done(); });
    const auto second = h.coordinator.mountParticipant([](std::function<void()> done) { done(); });
    EXPECT_FALSE(first == second);
    // The second mount took the first one's place, so the old token matches nothing: the
    // participant stays and no line is logged, which is why only one unmount appears below.
    h.coordinator.unmountParticipant(first);
    EXPECT_TRUE(h.coordinator.hasParticipant());
    h.coordinator.unmountParticipant(second);
    EXPECT_FALSE(h.coordinator.hasParticipant());
    EXPECT_EQ(*h.log.lines, (Lines{"shutdown participant mounted", "shutdown participant mounted",
                                   "shutdown participant unmounted"}));
}

} // namespace
} // namespace turnvale
