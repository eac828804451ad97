/*
 * Stress test for InputGrant: two threads leave a latch together and both call release() on one
 * shared grant, and the stop callback must have run once per round.
 */
#include "Turnvale/shell/FileAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace turnvale {
namespace {

// Two threads release at once, many times over: exactly one stops the access.
TEST(FileAccessConcurrency, ReleaseFromTwoThreadsStopsOnce)
{
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> stops{0};
        auto grant = std::make_shared<InputGrant>("/a.aaf", [&stops](const std::filesystem::path&) { ++stops; });
        std::latch start(2);
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&start, grant] {
                start.arrive_and_wait();
                grant->release();
            });
        }
        // Destroying a jthread joins it, so both releases are over before the count is read.
        threads.clear();
        grant.reset();
        EXPECT_EQ(stops.load(), 1) << "round " << round;
    }
}

} // namespace
} // namespace turnvale
