#include "Turnvale/main-window/PreparingOverlayTiming.h"

#include <gtest/gtest.h>

#include <vector>

namespace turnvale {
namespace {

struct TimingFixture {
    ManualDelayScheduler scheduler;
    std::vector<bool> changes;
    PreparingOverlayTiming timing {scheduler, [this] { return scheduler.now(); },
                                   [this](bool visible) { changes.push_back(visible); }};
};

TEST(PreparingOverlayTimingTest, AnOpenEndingWithinTheRevealDelayNeverShowsTheOverlay)
{
    TimingFixture f;
    f.timing.update(true);
    f.scheduler.advance(0.2);
    f.timing.update(false);
    f.scheduler.advance(1);
    EXPECT_FALSE(f.timing.isOverlayVisible());
    EXPECT_TRUE(f.changes.empty());
    EXPECT_EQ(f.scheduler.pendingCount(), 0u);
}

TEST(PreparingOverlayTimingTest, EachStageChangeBeforeTheRevealRestartsTheDelay)
{
    TimingFixture f;
    f.timing.update(true);          // reading the file
    f.scheduler.advance(0.2);
    f.timing.update(true);          // building the timeline
    f.scheduler.advance(0.2);
    f.timing.update(true);          // reading audio
    f.scheduler.advance(0.2);
    EXPECT_FALSE(f.timing.isOverlayVisible());
    f.scheduler.advance(0.05);
    EXPECT_TRUE(f.timing.isOverlayVisible());
    ASSERT_TRUE(f.timing.overlayShownAt());
    EXPECT_NEAR(*f.timing.overlayShownAt(), 0.65, 1e-9); // 0.25 s after the last change
    EXPECT_EQ(f.changes, std::vector<bool>{true});
}

TEST(PreparingOverlayTimingTest, OnceShownTheOverlayStaysAtLeastItsMinimumTime)
{
    struct Row {
        double idleAfter;  // seconds after it appeared
        double hiddenAfter; // seconds after it appeared
    };
    for (const Row row : {Row{0.1, 0.4}, Row{0.3, 0.4}, Row{1.0, 1.0}}) {
        SCOPED_TRACE(row.idleAfter);
        TimingFixture f;
        f.timing.update(true);
        f.scheduler.advance(0.25);
        ASSERT_TRUE(f.timing.isOverlayVisible());
        f.scheduler.advance(row.idleAfter);
        f.timing.update(false);
        if (row.hiddenAfter > row.idleAfter) {
            EXPECT_TRUE(f.timing.isOverlayVisible());
            EXPECT_TRUE(f.timing.isHidePending());
            f.scheduler.advance(row.hiddenAfter - row.idleAfter - 1e-6);
            EXPECT_TRUE(f.timing.isOverlayVisible());
            f.scheduler.advance(2e-6);
        }
        EXPECT_FALSE(f.timing.isOverlayVisible());
        EXPECT_FALSE(f.timing.overlayShownAt());
        EXPECT_EQ(f.changes, (std::vector<bool>{true, false}));
    }
}

TEST(PreparingOverlayTimingTest, ANewOpenDuringAPendingHideKeepsTheOverlayWithoutANewDelay)
{
    TimingFixture f;
    f.timing.update(true);
    f.scheduler.advance(0.25);
    f.scheduler.advance(0.1);
    f.timing.update(false);
    ASSERT_TRUE(f.timing.isHidePending());
    f.timing.update(true);
    EXPECT_FALSE(f.timing.isHidePending());
    EXPECT_FALSE(f.timing.isRevealPending());
    f.scheduler.advance(5);
    EXPECT_TRUE(f.timing.isOverlayVisible());
    EXPECT_EQ(f.changes, std::vector<bool>{true});
}

TEST(PreparingOverlayTimingTest, DestroyingTheTimingCancelsItsPendingWork)
{
    ManualDelayScheduler scheduler;
    {
        PreparingOverlayTiming timing(scheduler, [&] { return scheduler.now(); });
        timing.update(true);
    }
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(1); // nothing runs on the freed object
}

} // namespace
} // namespace turnvale
