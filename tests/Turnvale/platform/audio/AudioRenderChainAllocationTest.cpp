#include "Turnvale/platform/audio/OfflineAudioGraph.h"

#include "tests/Turnvale/platform/audio/AudioTestSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Counts operator new on the thread that sets the flag (the "render thread" of the test).
thread_local bool tlCounting = false;
thread_local std::size_t tlAllocations = 0;

void* countedAllocation(std::size_t size)
{
    if (tlCounting)
        ++tlAllocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return countedAllocation(size);
}
void* operator new[](std::size_t size)
{
    return countedAllocation(size);
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

using namespace turnvale;
using turnvale::test::SineSource;

TEST(AudioRenderChainAllocation, PullingNeverAllocatesThroughRateChangesAndGrains)
{
    OfflineAudioGraph graph(48000);
    SineSource source;
    graph.setSource(&SineSource::render, &source, 48000, 16384);
    graph.start();
    std::vector<float> left(4096);
    std::vector<float> right(4096);
    const auto pull = [&](std::uint32_t frames, int times) {
        tlCounting = true;
        for (int i = 0; i < times; ++i)
            graph.pull(left.data(), right.data(), frames);
        tlCounting = false;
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
    EXPECT_EQ(tlAllocations, 0U);
}
