/*
 * Exercises the retirement tracker's bookkeeping and the sweep that clears old cache folders from
 * a staging root. A tracker hands out tokens until it is sealed, a token's first resolution feeds
 * the snapshot counts, and a wait for quiescence succeeds once the tracker is sealed with no token
 * active. The sweep tests build folders of chosen ages under a scratch root, sweep with fixed
 * cut-offs and look at what remains on disk.
 */
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "tests/Turnvale/staging/StagingTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    // Declared after the tracker and the token, so its destructor joins the thread before either
    // object it refers to goes away.
    std::jthread resolver([&] { tracker.resolveToken(*token, false, false, false); });
    EXPECT_TRUE(tracker.awaitQuiescence(1e12)); // answered by the resolution, not a timeout
    EXPECT_TRUE(tracker.awaitQuiescence(0));
}

TEST(RetirementTracker, ResolvingBeforeSealWakesWaitersOnlyAtSeal)
{
    EssenceCacheRetirementTracker tracker;
    const auto token = tracker.registerToken();
    tracker.resolveToken(*token, false, false, false);
    // The seal may land before or during the wait below; the answer must be true in both orders.
    std::jthread sealer([&] { tracker.seal(); });
    EXPECT_TRUE(tracker.awaitQuiescence(1e12));
}

TEST(RetirementTracker, CountsFollowTheOutcomeFlags)
{
    struct Row {
        bool unresolved, remaining, unproven;
        Snapshot expected;
    };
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
        // All three flags are set, so a resolution counted twice would show in every row, as 1, 1,
        // 1 instead of zeros in the first.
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
    // Starts only after all sixteen caches exist and are activated, so sealing races with their
    // disposal but not with their creation.
    std::jthread quitter([&] {
        tracker->seal();
        EXPECT_TRUE(tracker->awaitQuiescence(1e12));
    });
    {
        // Leaving this scope destroys the vector, which joins every disposer before the quitter is
        // joined.
        std::vector<std::jthread> disposers;
        for (auto& cache : caches)
            disposers.emplace_back([cache] { cache->dispose(false); });
    }
    quitter.join();
    EXPECT_EQ(tracker->snapshot(), (Snapshot {true, 0, 0, 0, 0}));
}

namespace {

struct SweepFixture : ::testing::Test {
    stagingtest::ScratchFolder scratch;
    std::filesystem::path root = scratch.path() / "Turnvale";
    // A fixed time in 2033 makes ages exact to the second. While the real clock is earlier, a
    // folder left with its natural time counts as old, so the rows that must survive by youth
    // depend on setAge.
    static constexpr double now = 2'000'000'000.0;

    void SetUp() override { std::filesystem::create_directory(root); }

    // A folder whose modification time is `age` seconds before now.
    std::filesystem::path folder(const std::string& name, double age, bool marker = true)
    {
        const auto path = root / name;
        std::filesystem::create_directory(path);
        if (marker)
            stagingtest::writeBytes(path / ".turnvale-cache-owner", {});
        stagingtest::writeBytes(path / "essence_00000.aafcache", {1});
        // Must come last: creating the marker and the cache file changes the folder's own
        // modification time.
        setAge(path, age);
        return path;
    }
    static void setAge(const std::filesystem::path& path, double age)
    {
        const double when = now - age;
        timespec times[2];
        times[0].tv_sec = static_cast<time_t>(when);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        // Stamps a symbolic link itself rather than its target. ASSERT_EQ needs a function
        // returning void, and on failure leaves only this helper, not the calling test.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // Marked folders get the 300 second cut-off and unmarked ones the one-day cut-off. Both are
    // inclusive: age 300 gives a time equal to now - 300 and is removed, age 299 is kept.
    void sweep() { EssenceCache::sweepStaleFolders(root, now - 300, now - 86400); }
};

} // namespace

TEST_F(SweepFixture, AgesMarkersAndKinds)
{
    struct Row {
        const char* name;
        double age;
        bool marker;
        bool removed;
    };
    const std::vector<Row> rows = {
        {"A.noindex", 300, true, true},        // exactly at the marker cut-off
        {"B.noindex", 299, true, false},       // one second too young
        {"C.noindex", 86400, false, true},     // unmarked, a day old
        {"D.noindex", 86399, false, false},    // unmarked, not yet a day
        {"E.noindex", 1e6, true, true},
    };
    for (const Row& row : rows)
        folder(row.name, row.age, row.marker);
    sweep();
    for (const Row& row : rows)
        EXPECT_EQ(!std::filesystem::exists(root / row.name), row.removed) << row.name;
}

// Folders here are 1,000,000 seconds old, past both cut-offs, so their survival has to come from
// what they are or hold, not from their age.
TEST_F(SweepFixture, LeavesWhatItCannotProve)
{
    // marker is a folder / a symbolic link: not a lock we can trust
    const auto markerFolder = folder("F.noindex", 1e6, false);
    std::filesystem::create_directory(markerFolder / ".turnvale-cache-owner");
    setAge(markerFolder, 1e6);
    const auto markerLink = folder("G.noindex", 1e6, false);
    std::filesystem::create_symlink("/dev/null", markerLink / ".turnvale-cache-owner");
    setAge(markerLink, 1e6);
    // hidden entry, a plain file and a link to an old folder elsewhere
    folder(".hidden", 1e6, false);
    stagingtest::writeBytes(root / "plain", {1});
    const auto elsewhere = scratch.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    stagingtest::writeBytes(elsewhere / "precious", {1});
    setAge(elsewhere, 1e6);
    std::filesystem::create_directory_symlink(elsewhere, root / "H.noindex");
    // a folder whose marker another open file description holds locked
    const auto live = folder("I.noindex", 1e6);
    // A flock lock belongs to the open file description, so this one conflicts with a separate
    // open of the marker even within the same process. It has to stay open until the sweep is
    // done, since closing it releases the lock.
    const int held = ::open((live / ".turnvale-cache-owner").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    setAge(live, 1e6);

    sweep();
    ::close(held);
    // symlink_status looks at the link H.noindex itself; its target is checked separately below.
    for (const char* name : {"F.noindex", "G.noindex", ".hidden", "plain", "H.noindex", "I.noindex"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(root / name))) << name;
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "precious"));
}

TEST_F(SweepFixture, ALiveCacheOfThisProcessIsNeverSwept)
{
    auto tracker = std::make_shared<EssenceCacheRetirementTracker>();
    auto cache = EssenceCache::create(tracker, root);
    cache->activate();
    // Makes the folder old enough for the marked cut-off, so age cannot be what spares it.
    setAge(cache->directoryURL, 1e6);
    sweep();
    EXPECT_TRUE(std::filesystem::exists(cache->directoryURL / ".turnvale-cache-owner"));
    cache->dispose(true);
    EXPECT_EQ(cache->retirementOutcome(), EssenceCache::RetirementOutcome::removed());
}
