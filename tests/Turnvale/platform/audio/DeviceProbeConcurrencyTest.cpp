// Device graphs made on two threads at once, against the PulseAudio server when one
// runs: each one lists the server's devices, as the poll and start() do. Needs no
// sink of its own and tolerates the server going away; it only asks that every
// listing comes back.
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/platform/audio/AudioGraph.h"

#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace turnvale;

namespace {

struct Listings {
    ManualMainQueue queue;
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;
};

} // namespace

TEST(DeviceProbeConcurrency, GraphsMadeOnTwoThreadsAtOnceAllFinish)
{
    if (testsupport::runProgram({"timeout", "5", "pactl", "info"}).exitCode != 0)
        GTEST_SKIP() << "no PulseAudio server answers";
    constexpr int kGraphsPerThread = 50;
    // A listing that never returns leaves its thread blocked for good; the threads
    // share this with the test so a failed run can leave them behind.
    auto listings = std::make_shared<Listings>();
    const auto makeGraphs = [listings] {
        for (int i = 0; i < kGraphsPerThread; ++i)
            (void)makeDeviceAudioGraph(listings->queue);
        std::lock_guard guard(listings->mutex);
        ++listings->done;
        listings->finished.notify_all();
    };
    std::thread first(makeGraphs);
    std::thread second(makeGraphs);
    bool allFinished = false;
    {
        std::unique_lock lock(listings->mutex);
        allFinished = listings->finished.wait_for(lock, std::chrono::seconds(60), [&] { return listings->done == 2; });
    }
    if (allFinished) {
        first.join();
        second.join();
    } else {
        first.detach();
        second.detach();
    }
    EXPECT_TRUE(allFinished) << "a device listing never returned";
}
