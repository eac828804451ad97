#include "Turnvale/playback/MeterTaps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace turnvale {
namespace {

// The render thread raises the master taps while the deck's master meter
// drains them on the main thread:
// every peak written must reach exactly one drain. The writer only writes into
// an emptied tap, so a drain that read and then zeroed in two steps would
// lose the peaks written between them.
TEST(MasterMeterConcurrencyTest, NoPeakIsLostBetweenReadAndZeroing)
{
    constexpr int peaks = 20000;
    MeterTaps taps;
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        for (int i = 0; i < peaks; ++i) {
            while (MeterTaps::load(taps.masterL) != 0.0f || MeterTaps::load(taps.masterR) != 0.0f)
                std::this_thread::yield();
            MeterTaps::raise(taps.masterL, 1.0f);
            MeterTaps::raise(taps.masterR, 0.5f);
        }
        writerDone.store(true, std::memory_order_release);
    });

    int left = 0;
    int right = 0;
    while (true) {
        const bool done = writerDone.load(std::memory_order_acquire);
        const auto [l, r] = taps.drainMaster();
        left += l == 1.0f ? 1 : 0;
        right += r == 0.5f ? 1 : 0;
        if (done && l == 0.0f && r == 0.0f)
            break;
    }
    writer.join();
    EXPECT_EQ(left, peaks);
    EXPECT_EQ(right, peaks);
}

} // namespace
} // namespace turnvale
