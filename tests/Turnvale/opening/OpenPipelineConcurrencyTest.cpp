#include "OpeningTestSupport.h"
#include "tests/support/WaitingMainQueue.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <semaphore>
#include <thread>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

using testsupport::WaitingMainQueue;

std::shared_ptr<WaitingMainQueue> keptAliveQueue()
{
    // Producer work still in flight at the end of a test posts to the queue.
    static auto* kept = new std::vector<std::shared_ptr<WaitingMainQueue>>();
    kept->push_back(std::make_shared<WaitingMainQueue>());
    return kept->back();
}

std::unique_ptr<DocumentOpenCoordinator> makeCoordinator(const std::shared_ptr<WaitingMainQueue>& main,
                                                         const fs::path& stagingRoot)
{
    DocumentOpenCoordinator::Services services;
    services.mainQueue = main;
    services.audioGraph = std::make_unique<OfflineAudioGraph>(48000);
    services.retirementTracker = std::make_shared<EssenceCacheRetirementTracker>();
    services.stagingRoot = stagingRoot;
    return std::make_unique<DocumentOpenCoordinator>(std::move(services));
}

// Progress arrives from many threads at once; only the active open's events
// reach the preparing state, each as its own main-thread job.
TEST(OpenPipelineConcurrency, ForwardersFromManyThreadsReachOnlyTheActiveOpen)
{
    openingtest::ScratchFolder scratch;
    const fs::path file = scratch.path() / "slow.aaf";
    openingtest::writeBytes(file, std::vector<std::uint8_t>(1024, 0));
    auto main = keptAliveQueue();
    auto coordinator = makeCoordinator(main, scratch.path());

    std::function<void(const LoaderProgress&)> loader;
    std::function<void(const ExtractorProgressTick&)> extraction;
    std::optional<DocumentOpenCoordinator::Resume> paused;
    DocumentOpenCoordinator::TestHooks hooks;
    hooks.didCaptureProgressForwarders = [&](const Uuid&, auto l, auto e) {
        loader = std::move(l);
        extraction = std::move(e);
    };
    hooks.afterParse = [&paused](const Uuid&, DocumentOpenCoordinator::Resume resume) { paused = std::move(resume); };
    coordinator->setTestHooks(hooks);
    ASSERT_TRUE(coordinator->open(file, nullptr, true));
    ASSERT_TRUE(main->runUntil([&] { return paused.has_value(); }));

    constexpr int threads = 4;
    constexpr int events = 250;
    std::latch start(threads);
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < threads; ++t) {
            senders.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 1; i <= events; ++i) {
                    loader(LoaderProgress::readingFile(static_cast<std::uint64_t>(t * events + i)));
                    extraction(ExtractorProgressTick {static_cast<std::uint64_t>(i), 1000, 1.0});
                }
            });
        }
    }
    int applied = 0;
    QObject::connect(&coordinator->preparing(), &PreparingPlaybackState::progressChanged, [&applied] { ++applied; });
    // Every sender has joined, so all their events are queued before this marker.
    bool marker = false;
    main->post([&marker] { marker = true; });
    ASSERT_TRUE(main->runUntil([&marker] { return marker; }));
    EXPECT_GT(applied, 0);
    EXPECT_EQ(coordinator->preparing().bytesTotal(), 1000U); // the last extraction tick of some sender

    // Once the open is superseded, its late progress changes nothing.
    coordinator->cancelOpen();
    applied = 0;
    std::jthread late([&] { loader(LoaderProgress::readingFile(99)); });
    late.join();
    bool ran = false;
    main->post([&ran] { ran = true; });
    ASSERT_TRUE(main->runUntil([&ran] { return ran; }));
    EXPECT_EQ(applied, 0);
    (*paused)();
}

// A whole open on the worker pool, then a coordinator destroyed while the next
// open's loader is still running: the late continuation is dropped.
TEST(OpenPipelineConcurrency, OpenOnTheWorkerPoolAndDestroyMidway)
{
    const fs::path good = openingtest::fixturesFolder() / "generated" / "mc_turnover_25fps.aaf";
    if (!fs::exists(good))
        GTEST_SKIP() << "fixtures absent: " << good;
    openingtest::ScratchFolder scratch;
    auto main = keptAliveQueue();
    auto coordinator = makeCoordinator(main, scratch.path());
    ASSERT_TRUE(coordinator->open(good, nullptr, true));
    ASSERT_TRUE(main->runUntil([&] { return coordinator->lastOutcome().has_value(); }));
    EXPECT_EQ(coordinator->lastOutcome(), OpenOutcome::opened(4));

    ASSERT_TRUE(coordinator->open(good, nullptr, true));
    bool started = false;
    main->post([&started] { started = true; });
    ASSERT_TRUE(main->runUntil([&started] { return started; }));
    coordinator.reset(); // the loader may still be reading on the pool
    WorkerPool::waitUntilEveryPoolIdle(); // and must finish before the process ends
}

// A load stuck on a file that never answers (a parse that blocks stands in for
// a read on a stalled network share) holds up no later open: once superseded,
// the next open runs to its end at once, and the stuck one's answer, when it
// comes, is dropped.
TEST(OpenPipelineConcurrency, AStuckLoadHoldsUpNoLaterOpen)
{
    openingtest::ScratchFolder scratch;
    const fs::path stuck = scratch.path() / "stuck.aaf";
    const fs::path next = scratch.path() / "next.aaf";
    openingtest::writeBytes(stuck, {1, 2, 3});
    openingtest::writeBytes(next, {4, 5, 6});
    std::binary_semaphore entered {0};
    std::binary_semaphore release {0};
    AAFParserSelector::ParserOperations parser;
    parser.parse = [&](const fs::path& url) -> keelson::AAFNativeParseResult {
        if (url == stuck) {
            entered.release();
            release.acquire();
        }
        throw keelson::AAFNativeParserError::openFailed("not an AAF");
    };
    parser.inspect = [](const fs::path&) {
        return keelson::AAFInspectionOutcome {keelson::AAFInspectionOutcome::InternalFailure {"not an AAF"}};
    };
    auto main = keptAliveQueue();
    DocumentOpenCoordinator::Services services;
    services.mainQueue = main;
    services.audioGraph = std::make_unique<OfflineAudioGraph>(48000);
    services.retirementTracker = std::make_shared<EssenceCacheRetirementTracker>();
    services.stagingRoot = scratch.path();
    services.parser = parser;
    auto coordinator = std::make_unique<DocumentOpenCoordinator>(std::move(services));

    ASSERT_TRUE(coordinator->open(stuck, nullptr, true));
    main->runPending(); // the pipeline starts its loader
    ASSERT_TRUE(entered.try_acquire_for(std::chrono::seconds(60))); // a hang guard
    ASSERT_TRUE(coordinator->open(next, nullptr, true));
    const bool answered = main->runUntil([&] { return coordinator->lastOutcome().has_value(); });
    release.release();
    ASSERT_TRUE(answered);
    EXPECT_EQ(coordinator->lastOutcome()->kind, OpenOutcome::Kind::declined);
    ASSERT_TRUE(coordinator->lastOutcome()->failure);
    EXPECT_EQ(coordinator->lastOutcome()->failure->title, "Couldn\u2019t open \u201Cnext.aaf\u201D");
    EXPECT_EQ(coordinator->outcomeSerial(), 1);

    ASSERT_TRUE(WorkerPool::waitUntilEveryPoolIdle(std::chrono::seconds(60)));
    main->runPending();
    EXPECT_EQ(coordinator->outcomeSerial(), 1);
}

// An abandoned open's parse finishes on its own; it must not evict the newer
// open's document from the shared parser before that one's audio is staged.
TEST(OpenPipelineConcurrency, AbandonedParseNeverTakesTheNewerDocument)
{
    const fs::path first = openingtest::fixturesFolder() / "generated" / "large_32x400.aaf";
    const fs::path second = openingtest::fixturesFolder() / "generated" / "mc_turnover_25fps.aaf";
    if (!fs::exists(first) || !fs::exists(second))
        GTEST_SKIP() << "fixtures absent: " << first;
    openingtest::ScratchFolder scratch;
    auto main = keptAliveQueue();
    auto coordinator = makeCoordinator(main, scratch.path());
    ASSERT_TRUE(coordinator->open(first, nullptr, true));
    ASSERT_TRUE(coordinator->open(second, nullptr, true));
    ASSERT_TRUE(main->runUntil([&] { return coordinator->lastOutcome().has_value(); }));
    ASSERT_EQ(coordinator->lastOutcome(), OpenOutcome::opened(4));
    const auto& reasons = coordinator->session()->skippedClipReasons;
    EXPECT_TRUE(reasons.empty()) << reasons.begin()->first;
}

} // namespace
} // namespace turnvale
