/*
 * Checks that pulling audio from an offline graph allocates no memory, whatever is changed between
 * pulls. Allocations count while onAudioThread is set, so the flag is raised around the pulls
 * alone, and the setters, which are handed freshly built vectors, run with it down. The second
 * test proves the counter itself, without which a count of zero would mean nothing.
 */
#include "Turnvale/platform/audio/OfflineAudioGraph.h"

#include "tests/Turnvale/platform/audio/AudioTestSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/support/AudioThreadAllocations.h"

using testsupport::audioThreadAllocations;
using testsupport::onAudioThread;

using namespace turnvale;
using turnvale::test::SineSource;

TEST(AudioRenderChainAllocation, PullingNeverAllocatesThroughRateChangesAndGrains)
{
    OfflineAudioGraph graph(48000);
    SineSource source;
    graph.setSource(&SineSource::render, &source, 48000, 16384);
    graph.start();
    // Sized for the largest pull, 4096 frames, and allocated before any counting.
    std::vector<float> left(4096);
    std::vector<float> right(4096);
    const auto pull = [&](std::uint32_t frames, int times) {
        onAudioThread = true;
        for (int i = 0; i < times; ++i)
            graph.pull(left.data(), right.data(), frames);
        onAudioThread = false;
    };

    pull(512, 4); // passthrough
    graph.setVarispeedRate(2.0f);
    pull(4096, 4); // into the resampler
    graph.playGrain(std::vector<float>(3000, 0.1f), std::vector<float>(3000, 0.1f), 44100);
    graph.setVarispeedRate(0.25f);
    pull(64, 200); // grain plays out while the rate is low
    graph.setVarispeedRate(4.0f);
    pull(1000, 20);
    graph.setVarispeedRate(1.0f);
    source.level = 0; // SineSource never reports silence, so the resampler stays in
    pull(2048, 20);
    graph.setSource(&SineSource::render, &source, 96000, 256);
    pull(4096, 4);
    // This is the running total, not a difference, so it holds only while nothing earlier in the
    // process has counted; the next test raises the total.
    EXPECT_EQ(audioThreadAllocations.load(), 0U);
}

// The counter sees every allocation function a render path could reach.
TEST(AudioRenderChainAllocation, TheCounterSeesEachAllocationFunction)
{
    const std::uint64_t before = audioThreadAllocations.load();
    onAudioThread = true;
    void* viaNew = ::operator new(16);
    void* viaMalloc = std::malloc(16);
    void* viaCalloc = std::calloc(4, 4);
    void* viaRealloc = std::realloc(nullptr, 16);
    onAudioThread = false;
    // Storing each pointer outside the function keeps the optimiser from dropping an allocation
    // whose memory is never used.
    for (void* memory : {viaNew, viaMalloc, viaCalloc, viaRealloc})
        testsupport::keptAllocation = memory;
    ::operator delete(viaNew);
    std::free(viaMalloc);
    std::free(viaCalloc);
    std::free(viaRealloc);
#if defined(TURNVALE_TEST_SANITIZED_MALLOC)
    EXPECT_EQ(audioThreadAllocations.load() - before, 1U);
#else
    EXPECT_EQ(audioThreadAllocations.load() - before, 4U);
#endif
}
