/*
 * Clears, copies and records the engine's diagnostic counts. A dry run is opened by beginDryRun
 * and closed by endDryRun, both on the render thread, while snapshot reads the spans from
 * elsewhere; the dryRuns count is what makes a span's slot visible to it.
 */
#include "Turnvale/playback/EngineCounters.h"

#include <algorithm>

namespace turnvale {

void EngineCounters::reset()
{
    // The span slots keep their old values; with dryRuns at 0, snapshot does not read them.
    for (auto* word : {&renderCallbacks, &underrunFrames, &underrunCallbacks, &resetLockContention,
             &reconciliationEvents, &readIdxAheadEvents, &readIdxAheadFramesObserved, &maxReadIdxAheadGap,
             &supersededChunksDropped, &outputUnderflows, &dryRuns})
        word->store(0, std::memory_order_release);
    for (auto& word : perTrackUnderrun)
        word.store(0, std::memory_order_release);
}

EngineCounters::Snapshot EngineCounters::snapshot() const
{
    Snapshot s;
    s.renderCallbacks = renderCallbacks.load(std::memory_order_relaxed);
    s.underrunFrames = underrunFrames.load(std::memory_order_relaxed);
    s.underrunCallbacks = underrunCallbacks.load(std::memory_order_relaxed);
    s.resetLockContention = resetLockContention.load(std::memory_order_relaxed);
    s.reconciliationEvents = reconciliationEvents.load(std::memory_order_relaxed);
    s.readIdxAheadEvents = readIdxAheadEvents.load(std::memory_order_relaxed);
    s.readIdxAheadFramesObserved = readIdxAheadFramesObserved.load(std::memory_order_relaxed);
    s.maxReadIdxAheadGap = maxReadIdxAheadGap.load(std::memory_order_relaxed);
    s.supersededChunksDropped = supersededChunksDropped.load(std::memory_order_relaxed);
    s.outputUnderflows = outputUnderflows.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < perTrackSlots; ++i)
        s.perTrackUnderruns[i] = perTrackUnderrun[i].load(std::memory_order_relaxed);
    // The acquire pairs with the release in beginDryRun, so each counted span has its start
    // stored. After 20 runs only the 16 kept slots are read.
    s.dryRuns = dryRuns.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < std::min<std::uint64_t>(s.dryRuns, keptDryRuns); ++i)
        s.dryRunSpans[i] = {dryRunFrom[i].load(std::memory_order_acquire), dryRunTo[i].load(std::memory_order_acquire)};
    return s;
}

void EngineCounters::beginDryRun(std::uint64_t from)
{
    const std::uint64_t run = dryRuns.load(std::memory_order_relaxed);
    if (run < keptDryRuns) {
        dryRunFrom[run].store(from, std::memory_order_relaxed);
        // Overwrites an end left in this slot from before a reset.
        dryRunTo[run].store(openEnd, std::memory_order_relaxed);
    }
    dryRuns.store(run + 1, std::memory_order_release);
}

void EngineCounters::endDryRun(std::uint64_t to)
{
    const std::uint64_t run = dryRuns.load(std::memory_order_relaxed);
    // The latest run sits at count - 1. A 17th run has no slot, and with a count of 0 there is
    // nothing to close.
    if (run >= 1 && run <= keptDryRuns)
        dryRunTo[run - 1].store(to, std::memory_order_release);
}

} // namespace turnvale
