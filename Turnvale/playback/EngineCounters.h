#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace turnvale {

// Diagnostic counters of the engine. Render-side words have one writer (the
// render thread: plain load, add, release store); supersededChunksDropped is
// added to by many producers; reconciliationEvents only by the producer loop;
// outputUnderflows (holes the device played because the output's own buffer ran
// dry, which the ring counters cannot see) only by the main thread.
// snapshot may run on any thread but the render thread; values need not be
// mutually consistent.
class EngineCounters {
public:
    static constexpr std::size_t perTrackSlots = 64;

    struct Snapshot {
        std::uint64_t renderCallbacks = 0;
        std::uint64_t underrunFrames = 0;
        std::uint64_t underrunCallbacks = 0;
        std::uint64_t resetLockContention = 0;
        std::uint64_t reconciliationEvents = 0;
        std::uint64_t readIdxAheadEvents = 0;
        std::uint64_t readIdxAheadFramesObserved = 0;
        std::uint64_t maxReadIdxAheadGap = 0;
        std::uint64_t supersededChunksDropped = 0;
        std::uint64_t outputUnderflows = 0;
        std::array<std::uint64_t, perTrackSlots> perTrackUnderruns{};

        bool operator==(const Snapshot&) const = default;
    };

    // Main thread, while loading.
    void reset();
    Snapshot snapshot() const;

    // Single-writer increment (the word's one writer only).
    static void bump(std::atomic<std::uint64_t>& word, std::uint64_t amount = 1)
    {
        word.store(word.load(std::memory_order_relaxed) + amount, std::memory_order_release);
    }

    std::atomic<std::uint64_t> renderCallbacks{0};
    std::atomic<std::uint64_t> underrunFrames{0};
    std::atomic<std::uint64_t> underrunCallbacks{0};
    std::atomic<std::uint64_t> resetLockContention{0};
    std::atomic<std::uint64_t> reconciliationEvents{0};
    std::atomic<std::uint64_t> readIdxAheadEvents{0};
    std::atomic<std::uint64_t> readIdxAheadFramesObserved{0};
    std::atomic<std::uint64_t> maxReadIdxAheadGap{0};
    std::atomic<std::uint64_t> supersededChunksDropped{0};
    std::atomic<std::uint64_t> outputUnderflows{0};
    std::array<std::atomic<std::uint64_t>, perTrackSlots> perTrackUnderrun{};
};

} // namespace turnvale
