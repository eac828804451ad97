#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

namespace turnvale {

// Linear peak meters written by the render thread (only ever raised, release
// stores) and drained by the main thread: the per-track slots are read, then
// set to 0 (a peak written in between is lost); the master taps are taken with
// one exchange each. Slot 2t / 2t + 1: left (or only) / right channel of the
// track whose document index is t, t < 64.
class MeterTaps {
public:
    static constexpr std::size_t perTrackSlotCount = 128;

    // Main thread: min(2 x trackCount, 128) peaks, each slot then set to 0.
    std::vector<float> drainPerTrack(std::int64_t trackCount);
    // Main thread: the master meter's drain (left, then right).
    std::array<float, 2> drainMaster();
    void zeroAll();

    static float load(const std::atomic<std::uint32_t>& word)
    {
        return std::bit_cast<float>(word.load(std::memory_order_relaxed));
    }
    static void store(std::atomic<std::uint32_t>& word, float value)
    {
        word.store(std::bit_cast<std::uint32_t>(value), std::memory_order_release);
    }
    // Render thread: raise the slot when the peak is strictly greater.
    static void raise(std::atomic<std::uint32_t>& word, float peak)
    {
        if (peak > load(word))
            store(word, peak);
    }

    std::atomic<std::uint32_t> masterL{0};
    std::atomic<std::uint32_t> masterR{0};
    std::array<std::atomic<std::uint32_t>, perTrackSlotCount> perTrack{};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

} // namespace turnvale
