/*
 * Drives PendingWindowTeardown with a hand-moved clock to test its delay, cancelling, replacing
 * and rescheduling. At most one action is pending, and the test clock must outlive the teardown
 * that uses it.
 */
#include "Turnvale/shell/PendingWindowTeardown.h"

#include "ShellTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using testing_support::ManualDelayScheduler;

TEST(PendingWindowTeardown, RunsAfterTheDelayUnlessCancelledOrReplaced)
{
    ManualDelayScheduler clock;
    PendingWindowTeardown teardown(clock);
    std::vector<int> ran;

    teardown.schedule([&] { ran.push_back(1); });
    EXPECT_TRUE(teardown.isPending());
    clock.advance(0.1);
    teardown.cancel(); // back on screen after 0.1 s
    clock.advance(1.0);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(teardown.isPending());

    teardown.schedule([&] { ran.push_back(2); });
    clock.advance(0.2);
    teardown.schedule([&] { ran.push_back(3); });
    // Scheduling again restarts the delay: 0.49 s after action 2 but only 0.29 s after action 3,
    // neither has run.
    clock.advance(0.29);
    EXPECT_TRUE(ran.empty());
    clock.advance(0.02);
    EXPECT_EQ(ran, std::vector<int>{3});
    EXPECT_FALSE(teardown.isPending());

    teardown.cancel(); // nothing scheduled: nothing happens
    EXPECT_FALSE(teardown.isPending());
}

TEST(PendingWindowTeardown, AnActionMayScheduleAgainAndAFreedOwnerRunsNothing)
{
    ManualDelayScheduler clock;
    std::vector<int> ran;
    {
        PendingWindowTeardown teardown(clock);
        teardown.schedule([&] {
            ran.push_back(1);
            teardown.schedule([&] { ran.push_back(2); });
        });
        clock.advance(0.3);
        EXPECT_EQ(ran, std::vector<int>{1});
        // The running action's own schedule() must survive its completion.
        EXPECT_TRUE(teardown.isPending());
    }
    // The teardown is destroyed with action 2 pending, so advancing the clock must not run it.
    clock.advance(1.0);
    EXPECT_EQ(ran, std::vector<int>{1});
}

} // namespace
} // namespace turnvale
