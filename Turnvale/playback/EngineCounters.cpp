#include "Turnvale/playback/EngineCounters.h"

namespace turnvale {

void EngineCounters::reset()
{
    for (auto* word : {&renderCallbacks, &underrunFrames, &underrunCallbacks, &resetLockContention,
             &reconciliationEvents, &readIdxAheadEvents, &readIdxAheadFramesObserved, &maxReadIdxAheadGap,
             &supersededChunksDropped, &outputUnderflows})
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
    return s;
}

} // namespace turnvale
