/*
 * Drives the waveform service with a main queue that is run by hand, so that the background work
 * and the publishing of its results can be seen apart. The tests wait for the cache's lease count
 * to fall to 0, then run the pending queue entries and read the service's counts. They cover a
 * full run, a restart, a cancel, and caches that are empty or disposed.
 */
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/staging/WaveformComputeService.h"
#include "Turnvale/staging/WaveformPeaks.h"
#include "tests/Turnvale/staging/WaveformTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

using namespace turnvale;

namespace {

// Waits for background work to reach a state; bounded so a hang fails.
template <typename Predicate>
bool eventually(Predicate predicate)
{
    // Gives up after 60000 tries with a sleep of 1 ms each, so after a minute at the least.
    for (int i = 0; i < 60000; ++i) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

TEST(WaveformComputeService, RunsPublishCountsOnTheMainQueue)
{
    stagingtest::StagedCache staged;
    for (int i = 0; i < 3; ++i)
        staged.stage(i, 2, std::vector<std::int16_t>(2 * 600, 100));
    auto mainQueue = std::make_shared<ManualMainQueue>();
    WaveformComputeService service(mainQueue);
    auto reader = std::make_shared<CachedEssenceReader>(staged.cache);

    service.start(staged.cache, reader);
    EXPECT_EQ(service.totalEssenceCount(), 3);
    // Completions are published through the main queue, which has not run yet, so this is 0
    // however far the workers have got.
    EXPECT_EQ(service.completedEssenceCount(), 0);
    EXPECT_TRUE(service.hasTask());
    ASSERT_TRUE(eventually([&] { return staged.cache->leaseCount() == 0; }));
    mainQueue->runPending();
    EXPECT_EQ(service.completedEssenceCount(), 3);
    EXPECT_FALSE(service.hasTask());
    // 600 frames make three bins (256, 256 and 88 frames), so each file is an 8-byte header and
    // three 8-byte bins.
    for (int i = 0; i < 3; ++i)
        for (int channel = 1; channel <= 2; ++channel)
            EXPECT_EQ(stagingtest::readAllBytes(staged.cache->directoryURL / "waveforms" / (std::to_string(i) + "_ch" + std::to_string(channel) + ".wf")).size(), 8u + 8u * 3u);
    // As private as the staging folder that holds it.
    struct stat folder {};
    ASSERT_EQ(::lstat((staged.cache->directoryURL / "waveforms").c_str(), &folder), 0);
    // The mask drops only the file type, so the set-id and sticky bits must be clear as well.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    // Two starts in a row: only the second run's completions count.
    service.start(staged.cache, reader);
    service.start(staged.cache, reader);
    ASSERT_TRUE(eventually([&] { return staged.cache->leaseCount() == 0; }));
    mainQueue->runPending();
    EXPECT_EQ(service.completedEssenceCount(), 3);
    EXPECT_EQ(service.totalEssenceCount(), 3);

    // Cancel: both counts 0 at once, and the cancelled run changes nothing later.
    service.start(staged.cache, reader);
    service.cancel();
    EXPECT_EQ(service.totalEssenceCount(), 0);
    EXPECT_FALSE(service.hasTask());
    ASSERT_TRUE(eventually([&] { return staged.cache->leaseCount() == 0; }));
    mainQueue->runPending();
    EXPECT_EQ(service.completedEssenceCount(), 0);
    EXPECT_FALSE(service.hasTask());
}

TEST(WaveformComputeService, DisposedOrEmptyCachesStartNothing)
{
    auto mainQueue = std::make_shared<ManualMainQueue>();
    WaveformComputeService service(mainQueue);
    {
        stagingtest::StagedCache empty;
        service.start(empty.cache, std::make_shared<CachedEssenceReader>(empty.cache));
        EXPECT_EQ(service.totalEssenceCount(), 0);
        EXPECT_FALSE(service.hasTask());
        // With nothing to compute, no lease is held and no folder is made.
        EXPECT_EQ(empty.cache->leaseCount(), 0);
        EXPECT_FALSE(std::filesystem::exists(empty.cache->directoryURL / "waveforms"));
    }
    stagingtest::StagedCache disposed;
    disposed.stage(0, 1, stagingtest::monoRamp(10));
    // An essence is staged here, so it is the disposal alone that keeps the service from starting.
    disposed.cache->dispose(true);
    service.start(disposed.cache, std::make_shared<CachedEssenceReader>(disposed.cache));
    EXPECT_EQ(service.totalEssenceCount(), 0);
    EXPECT_FALSE(service.hasTask());
}
