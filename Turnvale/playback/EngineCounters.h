#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace turnvale {

// Diagnostic counters of the engine. Render-side words have one writer (the
// render thread: plain load, add, release store); supersededChunksDropped is
// added to by many producers; reconciliationEvents only by the producer loop;
// outputUnderflows (holes the device played because the output's own buffer ran
// dry, which the ring counters cannot see) only by the main thread. The dry runs
// (the rings running dry, where in the play) are the render thread's too.
// snapshot may run on any thread but the render thread; values need not be
// mutually consistent.
class EngineCounters {
public:
    static constexpr std::size_t perTrackSlots = 64;
    // The first dry runs are kept with where they fell; the rest only counted.
    static constexpr std::size_t keptDryRuns = 16;
    // A dry run still going on (or left so by a reset) has no end yet.
    static constexpr std::uint64_t openEnd = ~std::uint64_t{0};

    // Frames of the play (the audio clock's count since its arm) from the first
    // a ring could not give to the first of the next render that every ring gave
    // whole: the frames the mix went without, and after which it came back in.
    struct DryRun {
        std::uint64_t from = 0;
        std::uint64_t to = openEnd;
        bool operator==(const DryRun&) const = default;
    };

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
        // Times the rings ran dry while the transport read them, and where (the
        // first keptDryRuns of them).
        std::uint64_t dryRuns = 0;
        std::array<DryRun, keptDryRuns> dryRunSpans{};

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

    // Render thread: a dry run begins at the play's frame `from`, and ends at `to`.
    // Wait-free: a kept run's words are stored before the count that shows them.
    void beginDryRun(std::uint64_t from);
    void endDryRun(std::uint64_t to);

    std::atomic<std::uint64_t> dryRuns{0};
    std::array<std::atomic<std::uint64_t>, keptDryRuns> dryRunFrom{};
    std::array<std::atomic<std::uint64_t>, keptDryRuns> dryRunTo{};
};

} // namespace turnvale
