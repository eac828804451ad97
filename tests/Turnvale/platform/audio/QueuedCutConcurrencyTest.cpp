#include "Turnvale/platform/audio/QueuedCut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

using namespace turnvale;

// The render thread taking a cut and the main thread cancelling it, at once, many times:
// each cut is had by exactly one of them.
TEST(QueuedCutConcurrency, EachCutIsTakenOrCancelledNeverBothNorNeither)
{
    constexpr std::uint64_t rounds = 20000;
    CutSlot slot;
    std::atomic<std::uint64_t> asked{0};
    std::atomic<std::uint64_t> settled{0};
    std::uint64_t taken = 0;
    std::thread render([&] {
        for (std::uint64_t round = 1; round <= rounds; ++round) {
            while (asked.load() < round) std::this_thread::yield();
            if (const auto cut = slot.take().cut; cut && cut->serial == round)
                ++taken;
            settled.fetch_add(1);
        }
    });
    std::uint64_t cancelled = 0;
    std::uint64_t both = 0;
    for (std::uint64_t round = 1; round <= rounds; ++round) {
        slot.ask(round, QueuedSoundCut::stop);
        asked.store(round);
        if (slot.withdraw(round))
            ++cancelled;
        while (settled.load() < round) std::this_thread::yield();
        // The render thread's take is over: the slot tells which side had it.
        if (slot.withdraw(round) && slot.take().cut)
            ++both;
    }
    render.join();
    EXPECT_EQ(both, 0U);
    EXPECT_EQ(taken + cancelled, rounds) << taken << " taken and " << cancelled << " cancelled";
}
