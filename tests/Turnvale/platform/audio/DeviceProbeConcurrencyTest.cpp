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
    std::condition_variable progressed;
    int made = 0; // graphs made, both threads
    int done = 0; // threads finished
};

} // namespace

TEST(DeviceProbeConcurrency, GraphsMadeOnTwoThreadsAtOnceAllFinish)
{
    if (testsupport::runProgram({"timeout", "5", "pactl", "info"}).exitCode != 0)
        GTEST_FAIL() << "no PulseAudio server answers: graphs cannot probe one";
    constexpr int kGraphsPerThread = 50;
    // A listing that never returns holds up every graph behind it, where a loaded
    // machine only slows them: the run fails once no graph is made for this long.
    constexpr auto kStallLimit = std::chrono::seconds(60);
    // Such a listing leaves its thread blocked for good; the threads share this
    // with the test so a failed run can leave them behind.
    auto listings = std::make_shared<Listings>();
    const auto makeGraphs = [listings] {
        for (int i = 0; i < kGraphsPerThread; ++i) {
            (void)makeDeviceAudioGraph(listings->queue);
            std::lock_guard guard(listings->mutex);
            ++listings->made;
            listings->progressed.notify_all();
        }
        std::lock_guard guard(listings->mutex);
        ++listings->done;
        listings->progressed.notify_all();
    };
    std::thread first(makeGraphs);
    std::thread second(makeGraphs);
    bool allFinished = false;
    int made = 0;
    {
        std::unique_lock lock(listings->mutex);
        for (int seen = -1; listings->done < 2 && listings->made != seen;) {
            seen = listings->made;
            listings->progressed.wait_for(lock, kStallLimit,
                                          [&] { return listings->done == 2 || listings->made != seen; });
        }
        allFinished = listings->done == 2;
        made = listings->made;
    }
    if (allFinished) {
        first.join();
        second.join();
    } else {
        first.detach();
        second.detach();
    }
    EXPECT_TRUE(allFinished) << "a device listing never returned (" << made << " of " << 2 * kGraphsPerThread
                             << " graphs made)";
}
