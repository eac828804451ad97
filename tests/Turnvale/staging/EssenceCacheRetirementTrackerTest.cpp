/*
 * Checks how the tracker counts live tokens and when it reports quiescence. Each token is
 * registered, then resolved once with three outcome flags, and a wait succeeds only when the
 * tracker is sealed and no token is active. The first tests drive the tracker alone, with the last
 * missing step made on another thread, and the final one lets real caches register and resolve.
 */
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "tests/Turnvale/staging/StagingTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace turnvale;
using Snapshot = EssenceCacheRetirementTracker::Snapshot;

TEST(RetirementTracker, QuiescenceNeedsSealAndNoActiveToken)
{
    EssenceCacheRetirementTracker tracker;
    EXPECT_FALSE(tracker.awaitQuiescence(0)); // not sealed
    const auto token = tracker.registerToken();
    ASSERT_TRUE(token);
    tracker.seal();
    EXPECT_FALSE(tracker.registerToken());
    EXPECT_FALSE(tracker.awaitQuiescence(-1)); // active token, no wait
    // Declared after the tracker and token it refers to, so it is joined before they go. The wait
    // below passes whether this thread resolves before or after the wait begins.
    std::jthread resolver([&] { tracker.resolveToken(*token, false, false, false); });
    EXPECT_TRUE(tracker.awaitQuiescence(1e12)); // answered by the resolution, not a timeout
    EXPECT_TRUE(tracker.awaitQuiescence(0));
}

TEST(RetirementTracker, ResolvingBeforeSealWakesWaitersOnlyAtSeal)
{
    EssenceCacheRetirementTracker tracker;
    const auto token = tracker.registerToken();
    tracker.resolveToken(*token, false, false, false);
    // No token is active by now, so sealing is the one condition left and must itself wake the
    // waiter.
    std::jthread sealer([&] { tracker.seal(); });
    EXPECT_TRUE(tracker.awaitQuiescence(1e12));
}

TEST(RetirementTracker, CountsFollowTheOutcomeFlags)
{
    struct Row {
        bool unresolved, remaining, unproven;
        Snapshot expected;
    };
    // The last three numbers count unresolved, remaining and unproven outcomes. With true, true,
    // false the first two become 1 and the third stays 0.
    const std::vector<Row> rows = {
        {false, false, false, {false, 0, 0, 0, 0}},
        {true, false, false, {false, 0, 1, 0, 0}}, // removeFailed, folder absent afterwards
        {true, true, false, {false, 0, 1, 1, 0}},  // removeFailed, folder may remain
        {true, true, true, {false, 0, 1, 1, 1}},   // ownershipUnproven
        {false, true, true, {false, 0, 0, 0, 0}},  // flags count only when unresolved
    };
    for (const Row& row : rows) {
        EssenceCacheRetirementTracker tracker;
        const auto token = tracker.registerToken();
        tracker.resolveToken(*token, row.unresolved, row.remaining, row.unproven);
        tracker.resolveToken(*token, true, true, true); // a second resolution changes nothing
        EXPECT_EQ(tracker.snapshot(), row.expected);
    }
}

TEST(RetirementTracker, ManyCachesRetiringConcurrently)
{
    auto tracker = std::make_shared<EssenceCacheRetirementTracker>();
    stagingtest::ScratchFolder scratch;
    std::vector<std::shared_ptr<EssenceCache>> caches;
    for (int i = 0; i < 16; ++i) {
        caches.push_back(EssenceCache::create(tracker, scratch.path() / "Turnvale"));
        caches.back()->activate();
    }
    // All 16 caches are active before this seal, so it races only their disposal, not their
    // registration.
    std::jthread quitter([&] {
        tracker->seal();
        EXPECT_TRUE(tracker->awaitQuiescence(1e12));
    });
    {
        std::vector<std::jthread> disposers;
        for (auto& cache : caches)
            disposers.emplace_back([cache] { cache->dispose(false); });
    }
    // dispose(false) may return before the folder is gone, so the counts are final only after the
    // quitter's wait has ended.
    quitter.join();
    EXPECT_EQ(tracker->snapshot(), (Snapshot {true, 0, 0, 0, 0}));
}
