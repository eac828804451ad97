/*
 * Exercises a staging folder's life on a real disk: creation at activation, use under leases,
 * removal after dispose, and the sweep of folders left behind. A cache names its folder at once
 * but makes it only in activate(), which also takes a tracker token and locks a marker file
 * inside. dispose() ends new leases, and removal waits for the last one, then checks that the
 * folder is still the one created before deleting it. The sweep works without a cache object,
 * judging folders by name, age and marker lock. Tests that dispose without waiting must await the
 * tracker before they look at the disk.
 */
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheActivationError.h"
#include "tests/Turnvale/staging/StagingTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace turnvale;
using Outcome = EssenceCache::RetirementOutcome;

namespace {

// Each test gets its own scratch folder and tracker, so sealing a tracker or counting its tokens
// cannot disturb another test. The root is only named here, not created, which lets a test check
// that activation makes it.
struct CacheFixture : ::testing::Test {
    stagingtest::ScratchFolder scratch;
    std::filesystem::path root = scratch.path() / "Turnvale";
    std::shared_ptr<EssenceCacheRetirementTracker> tracker = std::make_shared<EssenceCacheRetirementTracker>();

    std::shared_ptr<EssenceCache> makeCache() { return EssenceCache::create(tracker, root); }

    // Background removals report through the tracker: seal it and wait.
    void awaitRetirements()
    {
        // Sealing is final for this tracker: no cache can be activated in the test afterwards.
        // Without it the wait could not succeed, even with every token resolved.
        tracker->seal();
        ASSERT_TRUE(tracker->awaitQuiescence(60));
    }

    // A cache disposed before it made a folder holds no token, so the tracker
    // does not wait for it; its retirement still runs on the worker pool.
    static bool awaitRetired(const EssenceCache& cache)
    {
        // The steady clock keeps the limit at 60 seconds even if the system time is changed during
        // the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cache.isRetired()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// Tells whether some other open of the marker holds its lock, by trying to take it. False also
// covers a marker that cannot be opened, so a true answer proves both that the file exists and
// that it is locked.
bool markerIsLockedElsewhere(const std::filesystem::path& folder)
{
    const int fd = ::open((folder / ".turnvale-cache-owner").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A flock lock belongs to the open file description, so this fresh open conflicts with a lock
    // held by the same process. LOCK_NB makes a held lock fail at once instead of blocking the
    // test. If the attempt succeeds, the close that follows gives the lock up again.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

} // namespace

TEST_F(CacheFixture, ActivationCreatesAPinnedPrivateFolderWithALockedMarker)
{
    auto cache = makeCache();
    // Eight, four, four, four and twelve digits with four dashes make 36 characters.
    EXPECT_EQ(cache->sessionID.size(), 36u);
    // Named by the session alone: the sweep knows it by that name.
    EXPECT_EQ(cache->directoryURL, root / cache->sessionID);
    EXPECT_TRUE(EssenceCache::isStagingFolderName(cache->directoryURL.filename().string()));
    // The missing root shows that creating the cache object touches nothing on disk; activation
    // has to make the parent folder as well as the session's own.
    EXPECT_FALSE(std::filesystem::exists(root)); // nothing before activation
    cache->activate();
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the name would fail the directory check
    // below instead of passing as its target.
    ASSERT_EQ(::lstat(cache->directoryURL.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat((cache->directoryURL / ".turnvale-cache-owner").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second open of the marker, even in this process, cannot take the lock.
    EXPECT_TRUE(markerIsLockedElsewhere(cache->directoryURL));
    {
        cache->withRecords([&](EssenceCache::Records& records) {
            // A failed ASSERT in here leaves only the lambda, not the test. It still keeps the
            // lines below from reading an empty identity.
            ASSERT_TRUE(records.rootIdentity);
            struct stat folderInfo {};
            ASSERT_EQ(::lstat(cache->directoryURL.c_str(), &folderInfo), 0);
            // This recorded inode must match the folder on disk, since a path alone cannot tell
            // the folder from a later one of the same name.
            EXPECT_EQ(records.rootIdentity->inode, folderInfo.st_ino);
            EXPECT_EQ(records.rootIdentity->kind, FileIdentity::Kind::directory);
        });
    }
    EXPECT_EQ(tracker->snapshot().activeCount, 1u);
    // The folder now exists, so a repeat that tried to create it again would be refused as in the
    // next test.
    cache->activate(); // a second call returns at once
    // With true, the removal is done when the call returns, so the disk and the outcome can be
    // checked without waiting.
    cache->dispose(true);
    EXPECT_FALSE(std::filesystem::exists(cache->directoryURL));
    EXPECT_EQ(cache->retirementOutcome(), Outcome::removed());
    EXPECT_EQ(tracker->snapshot(), (EssenceCacheRetirementTracker::Snapshot {false, 0, 0, 0, 0}));
}

TEST_F(CacheFixture, ExistingFolderAtTheNameIsRefusedAndLeftAlone)
{
    auto cache = makeCache();
    // Takes the session's name before the cache does. Activation must create the folder itself and
    // may not adopt one it finds, because retirement would then delete files that are not its own.
    std::filesystem::create_directories(cache->directoryURL);
    stagingtest::writeBytes(cache->directoryURL / "theirs", {1, 2, 3});
    try {
        cache->activate();
        FAIL() << "activated over an existing folder";
    } catch (const EssenceCacheActivationError& error) {
        EXPECT_EQ(error.kind(), EssenceCacheActivationError::Kind::rootAlreadyExists);
    }
    EXPECT_TRUE(std::filesystem::exists(cache->directoryURL / "theirs"));
    // Set without any dispose: the failed activation retires the cache by itself, and notCreated
    // records that there is no folder of its own to remove.
    EXPECT_EQ(cache->retirementOutcome(), Outcome::notCreated());
    // The same error again, without touching the disk.
    EXPECT_THROW(cache->activate(), EssenceCacheActivationError);
    // A refused activation must not leave a token active, or a later wait for quiescence would not
    // end.
    EXPECT_EQ(tracker->snapshot().activeCount, 0u);
}

TEST_F(CacheFixture, SealedTrackerRefusesActivationWithTerminating)
{
    tracker->seal();
    auto cache = makeCache();
    // The second round checks that a repeated call fails with the same kind and does not succeed
    // or report something else.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            cache->activate();
            FAIL();
        } catch (const EssenceCacheActivationError& error) {
            EXPECT_EQ(error.kind(), EssenceCacheActivationError::Kind::terminating);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(cache->directoryURL));
    // Nothing was created, so the cache counts as retired without a dispose.
    EXPECT_TRUE(cache->isRetired());
}

TEST_F(CacheFixture, ConcurrentActivationsCreateOneFolder)
{
    auto cache = makeCache();
    // Read only after the inner block has joined all the threads. An exception leaving a thread
    // would end the whole test program, so reaching the check already means no call threw.
    std::atomic<int> succeeded = 0;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                cache->activate();
                ++succeeded;
            });
    }
    EXPECT_EQ(succeeded.load(), 8);
    // Eight successful calls share one token. One token per call would leave seven unresolved
    // after the single removal.
    EXPECT_EQ(tracker->snapshot().activeCount, 1u);
    cache->dispose(true);
    EXPECT_EQ(cache->retirementOutcome(), Outcome::removed());
}

TEST_F(CacheFixture, LeasesKeepTheFolderUntilTheLastRelease)
{
    auto cache = makeCache();
    cache->activate();
    auto lease = cache->acquireLease();
    ASSERT_TRUE(lease);
    // The open lease holds the removal back, so this must return without waiting for it.
    // dispose(true) is avoided here, as the lease is released by this same thread further down.
    cache->dispose(false);
    EXPECT_EQ(cache->acquireLease(), nullptr); // none after dispose, folder still there
    EXPECT_TRUE(std::filesystem::exists(cache->directoryURL));
    EXPECT_FALSE(cache->isRetired());
    lease->release();
    lease->release(); // a second release changes nothing
    // Dropping the handle after two explicit releases must not lower the count again; the check at
    // the end expects exactly 0, not a negative number.
    lease.reset();
    // The last release starts the removal but need not finish it, so the folder is checked only
    // after the tracker reports quiescence.
    awaitRetirements();
    EXPECT_FALSE(std::filesystem::exists(cache->directoryURL));
    EXPECT_EQ(cache->retirementOutcome(), Outcome::removed());
    EXPECT_EQ(cache->leaseCount(), 0);
}

TEST_F(CacheFixture, DisposeOfANeverActivatedCacheRetiresNotCreatedAndBlocksLaterActivation)
{
    auto cache = makeCache();
    cache->dispose(true);
    EXPECT_EQ(cache->retirementOutcome(), Outcome::notCreated());
    // Activation after retirement would leave a folder nobody removes.
    EXPECT_THROW(cache->activate(), EssenceCacheActivationError);
    EXPECT_FALSE(std::filesystem::exists(cache->directoryURL));
    // A cache that never made a folder leaves no token active, so it cannot hold up a shutdown.
    EXPECT_EQ(tracker->snapshot().activeCount, 0u);
}

TEST_F(CacheFixture, RemovalProvesOwnershipBeforeDeleting)
{
    // Each row disturbs the folder after activation; the outcome says what was found.
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& aside)> disturb;
        Outcome::Kind kind;
        const char* textStart;
        bool asideSurvives;
    };
    // In the first row nothing is left at the name. In the second a link leads to the very folder
    // the cache made, so a check that followed it would find the right inode and be fooled. In the
    // third a real directory stands there, and only its identity tells it apart. The original
    // exists under another name throughout, so its inode number cannot be reused for the
    // replacement.
    const std::vector<Row> rows = {
        {"moved away", [](auto& folder, auto& aside) { std::filesystem::rename(folder, aside); },
         Outcome::Kind::ownershipUnproven, "nothing is at the staged-audio folder's name", true},
        {"replaced by a link to the moved folder",
         [](auto& folder, auto& aside) {
             std::filesystem::rename(folder, aside);
             std::filesystem::create_directory_symlink(aside, folder);
         },
         Outcome::Kind::ownershipUnproven, "the object at the staged-audio folder's name is not the folder this app created (symlink", true},
        {"replaced by another folder",
         [](auto& folder, auto& aside) {
             std::filesystem::rename(folder, aside);
             std::filesystem::create_directory(folder);
             stagingtest::writeBytes(folder / "keep", {1});
         },
         Outcome::Kind::ownershipUnproven, "the object at the staged-audio folder's name is not the folder this app created (directory", true},
    };
    for (const Row& row : rows) {
        auto cache = makeCache();
        cache->activate();
        const std::filesystem::path aside = scratch.path() / "aside";
        // This file travels with the moved folder and shows afterwards whether the removal reached
        // into it.
        stagingtest::writeBytes(cache->directoryURL / "essence_00000.aafcache", {1, 2});
        row.disturb(cache->directoryURL, aside);
        cache->dispose(true);
        const auto outcome = cache->retirementOutcome();
        ASSERT_TRUE(outcome) << row.name;
        EXPECT_EQ(outcome->kind, row.kind) << row.name;
        EXPECT_TRUE(outcome->text.starts_with(row.textStart)) << row.name << ": " << outcome->text;
        EXPECT_EQ(std::filesystem::exists(aside / "essence_00000.aafcache"), row.asideSurvives) << row.name;
        // Both paths are cleared because the rows share the name aside, and a rename onto a folder
        // with files in it would fail. For the link row, remove_all deletes the link and not what
        // it points to.
        std::filesystem::remove_all(cache->directoryURL);
        std::filesystem::remove_all(aside);
    }
    // Each of the three rows adds one to all three counts: unresolved, remaining and unproven.
    // None stays active, because a failed removal resolves its token too.
    EXPECT_EQ(tracker->snapshot(), (EssenceCacheRetirementTracker::Snapshot {false, 0, 3, 3, 3}));
}

TEST_F(CacheFixture, RemovalNeverFollowsLinksInsideTheFolder)
{
    const std::filesystem::path outside = scratch.path() / "user-media";
    std::filesystem::create_directory(outside);
    stagingtest::writeBytes(outside / "take1.wav", {9});
    auto cache = makeCache();
    cache->activate();
    // The removal must delete this link as an entry. Descending through it would delete take1.wav
    // in the user's folder.
    std::filesystem::create_directory_symlink(outside, cache->directoryURL / "link");
    // Removing a hard link takes away one name of the file; the data stays as long as the name
    // outside exists.
    std::filesystem::create_hard_link(outside / "take1.wav", cache->directoryURL / "hard.wav");
    // Nested folders make the removal recurse, so a plain rmdir or a single pass over files would
    // not be enough.
    std::filesystem::create_directories(cache->directoryURL / "waveforms" / "deeper");
    cache->dispose(true);
    EXPECT_EQ(cache->retirementOutcome(), Outcome::removed());
    EXPECT_TRUE(std::filesystem::exists(outside / "take1.wav"));
}

TEST_F(CacheFixture, VerdictsAndPinnedSources)
{
    auto cache = makeCache();
    {
        cache->withRecords([&](EssenceCache::Records& records) {
            // Essence 2 gets both an entry and a skip reason, 3 only a reason and 4 neither, which
            // covers the three verdicts checked below.
            records.entries[2] = CachedEssence {2, "/x/essence_00002.aafcache", 48000, 2, 24, 10, 104};
            records.skipReasons[2] = EssenceCacheSkipReason::notReady();
            records.skipReasons[3] = EssenceCacheSkipReason::unsupported("u");
            // Index 9 is recorded before index 1 so that the check below shows the list comes back
            // in index order, not in the order of insertion.
            records.externalSources[9] = PinnedExternalSource {9, "/m/9.wav", {1, 9, FileIdentity::Kind::file}};
            records.externalSources[1] = PinnedExternalSource {1, "/m/1.wav", {1, 1, FileIdentity::Kind::file}};
        });
    }
    ASSERT_TRUE(cache->verdict(2).cachedEssence()); // staged and skipped: cached wins
    EXPECT_EQ(cache->verdict(3), EssenceVerdict::skipped(EssenceCacheSkipReason::unsupported("u")));
    EXPECT_TRUE(cache->verdict(4).isUnknown());
    const auto pinned = cache->pinnedExternalSources();
    ASSERT_EQ(pinned.size(), 2u);
    EXPECT_EQ(pinned[0].essenceIndex, 1);
    EXPECT_EQ(pinned[1].essenceIndex, 9);
    cache->dispose(true);
}

TEST_F(CacheFixture, DisposeDuringActivationRemovesOnceActivationSettles)
{
    // Many rounds of activate racing dispose and leases: every folder must be
    // removed exactly once and every token resolved (run under TSan too).
    std::vector<std::shared_ptr<EssenceCache>> caches;
    // The threads are joined at the end of each round, so only three race at a time over one
    // cache. The outer vector keeps the caches alive for the checks after the loop.
    for (int round = 0; round < 20; ++round) {
        auto cache = makeCache();
        caches.push_back(cache);
        std::jthread activator([cache] {
            try {
                // Throwing is a fair result here: if dispose wins the race, activation is refused.
                // It must be caught, since an exception that leaves the thread ends the program.
                cache->activate();
            } catch (const std::exception&) {
            }
        });
        std::jthread reader([cache] {
            for (int i = 0; i < 50; ++i) {
                // A null lease is expected before activation and after dispose. One that is
                // granted lasts only for this statement, so the removal is held back briefly and
                // at varying moments.
                if (auto lease = cache->acquireLease())
                    (void)cache->verdict(i);
            }
        });
        std::jthread disposer([cache] { cache->dispose(false); });
    }
    awaitRetirements();
    for (const auto& cache : caches) {
        // The tracker's wait covers only caches that took a token. Where dispose came first there
        // may be none, so each cache is also polled until it has retired.
        EXPECT_TRUE(awaitRetired(*cache));
        EXPECT_FALSE(std::filesystem::exists(cache->directoryURL));
        const auto outcome = cache->retirementOutcome();
        ASSERT_TRUE(outcome);
        // Which of the two it is depends on who won the round; an unproven or failed removal is
        // wrong either way.
        EXPECT_TRUE(outcome->kind == Outcome::Kind::removed || outcome->kind == Outcome::Kind::notCreated);
    }
    EXPECT_EQ(tracker->snapshot().unresolved, 0);
}

namespace {

// Builds folders of chosen name, age and marker state, then runs the sweep with cut-offs reckoned
// from the same fixed now. Ages are therefore exact to the second and do not depend on the clock
// or on how long the test takes.
struct SweepFixture : ::testing::Test {
    stagingtest::ScratchFolder scratch;
    std::filesystem::path root = scratch.path() / "Turnvale";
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
        // Must come last, because creating the marker and the essence file inside updates the
        // folder's modification time.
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
        // AT_SYMLINK_NOFOLLOW stamps the entry itself, even if it is a link. ASSERT needs a
        // function that returns void, so a failure here is recorded but does not stop the caller.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // A marked folder may go once it is 300 seconds old, an unmarked one after 86400 seconds,
    // which is a day.
    void sweep() { EssenceCache::sweepStaleFolders(root, now - 300, now - 86400); }
};

// The name of staging folder `n`, as this version makes it or, `earlier`,
// with the suffix earlier versions added.
std::string stagingName(int n, bool earlier = false)
{
    char text[64];
    // The remainder of n by 6 picks a letter from A to F, so the last character stays a hex digit.
    // For n = 1 the result is 00000001-0000-4000-8000-00000000000B, 36 characters, or 44 with the
    // suffix, which fits the buffer.
    std::snprintf(text, sizeof text, "%08X-0000-4000-8000-00000000000%c%s", n, 'A' + n % 6, earlier ? ".noindex" : "");
    return text;
}

} // namespace

TEST_F(SweepFixture, AgesMarkersAndKinds)
{
    struct Row {
        std::string name;
        double age;
        bool marker;
        bool removed;
    };
    // The pairs lie one second to either side of each limit. Age 300 puts the modification time
    // exactly on the marker cut-off and is removed, so the comparison includes the limit; 299
    // stays. The unmarked pair does the same at 86400 and 86399.
    const std::vector<Row> rows = {
        {stagingName(1), 300, true, true},     // exactly at the marker cut-off
        {stagingName(2), 299, true, false},    // one second too young
        {stagingName(3), 86400, false, true},  // unmarked, a day old
        {stagingName(4), 86399, false, false}, // unmarked, not yet a day
        {stagingName(5), 1e6, true, true},
        {stagingName(6, true), 300, true, true}, // an earlier version's folder, by the same rules
        {stagingName(7, true), 299, true, false},
        {stagingName(8, true), 86400, false, true},
        {stagingName(9, true), 86399, false, false},
    };
    for (const Row& row : rows)
        folder(row.name, row.age, row.marker);
    sweep();
    for (const Row& row : rows)
        EXPECT_EQ(!std::filesystem::exists(root / row.name), row.removed) << row.name;
}

// Only what is named as a staging folder, this version's or an earlier one's,
// is looked at: another folder stays however old and unmarked.
TEST_F(SweepFixture, KnowsStagingFoldersByTheirName)
{
    struct Row {
        std::string name;
        bool removed;
    };
    const std::string ours = stagingName(1);
    // Most refused names are one small step from a valid one, so that each fails a single rule.
    // Replacing the last character by G or the first dash by an underscore keeps the length at 36,
    // which a check of length alone would let through.
    const std::vector<Row> rows = {
        {ours, true},                                      // this version's
        {stagingName(2, true), true},                      // an earlier version's
        {"6f9619ff-8b86-4d01-b42d-00cf4fc964ff", true},    // lower-case digits
        {"notes", false},                                  // another name
        {"Staging.noindex", false},                        // the earlier suffix alone
        {ours + ".bak", false},                            // another suffix
        {ours + ".noindex.old", false},                    // more after the earlier suffix
        {ours.substr(1), false},                           // one digit short
        {ours.substr(0, 35) + "G", false},                 // not a hex digit
        {ours.substr(0, 8) + "_" + ours.substr(9), false}, // no dash
    };
    // Beside each, a folder of another name holding an unlocked marker.
    for (const Row& row : rows) {
        // An age of 1e6 seconds is over eleven days, past both cut-offs, and no marker is present,
        // so the name alone decides.
        folder(row.name, 1e6, false);
        // The added ending spoils even the valid names, so this folder must stay although its age
        // and free marker would allow removal.
        folder(row.name + "-marked", 1e6, true);
    }
    sweep();
    for (const Row& row : rows) {
        EXPECT_EQ(!std::filesystem::exists(root / row.name), row.removed) << row.name;
        EXPECT_TRUE(std::filesystem::exists(root / (row.name + "-marked"))) << row.name << "-marked";
    }
}

TEST_F(SweepFixture, LeavesWhatItCannotProve)
{
    // marker is a folder / a symbolic link: not a lock we can trust
    const auto markerFolder = folder(stagingName(1), 1e6, false);
    // Adding an entry renews the folder's modification time, so the age is set again afterwards.
    // Otherwise the folder could survive for being too young and prove nothing about its marker.
    std::filesystem::create_directory(markerFolder / ".turnvale-cache-owner");
    setAge(markerFolder, 1e6);
    const auto markerLink = folder(stagingName(2), 1e6, false);
    // The link's target exists and can be opened, so the marker must be recognised as a link and
    // not judged by what it leads to.
    std::filesystem::create_symlink("/dev/null", markerLink / ".turnvale-cache-owner");
    setAge(markerLink, 1e6);
    // hidden entry, a plain file and a link to an old folder elsewhere
    folder(".hidden", 1e6, false);
    stagingtest::writeBytes(root / stagingName(3), {1});
    const auto elsewhere = scratch.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    stagingtest::writeBytes(elsewhere / "precious", {1});
    // Old enough to be swept if the link to it were followed and judged by its target.
    setAge(elsewhere, 1e6);
    std::filesystem::create_directory_symlink(elsewhere, root / stagingName(4));
    // a folder whose marker another open file description holds locked
    const auto live = folder(stagingName(5), 1e6);
    // Stays open until the sweep is over, since closing it would drop the lock that protects the
    // folder.
    const int held = ::open((live / ".turnvale-cache-owner").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    setAge(live, 1e6);

    sweep();
    ::close(held);
    // symlink_status looks at the entry itself, so the link is checked as a link and would not
    // count as present merely because its target is.
    for (const std::string& name :
        {stagingName(1), stagingName(2), std::string(".hidden"), stagingName(3), stagingName(4), stagingName(5)})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(root / name))) << name;
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "precious"));
}

TEST_F(SweepFixture, ALiveCacheOfThisProcessIsNeverSwept)
{
    auto tracker = std::make_shared<EssenceCacheRetirementTracker>();
    auto cache = EssenceCache::create(tracker, root);
    cache->activate();
    // Makes the folder look long abandoned, which leaves the lock on its marker as the only thing
    // that keeps it from being swept.
    setAge(cache->directoryURL, 1e6);
    sweep();
    // Checks the marker and not just the folder, so a sweep that emptied the folder but left it
    // standing would fail too.
    EXPECT_TRUE(std::filesystem::exists(cache->directoryURL / ".turnvale-cache-owner"));
    cache->dispose(true);
    // The cache can still prove the folder is its own, so the sweep has neither replaced it nor
    // upset its later removal.
    EXPECT_EQ(cache->retirementOutcome(), EssenceCache::RetirementOutcome::removed());
}
