/*
 * Pulls a graph on a render thread while another thread changes sources, rates and grains, and
 * checks that clearSource waits for a render call in progress. A source's owner relies on that
 * wait, since the graph holds a bare context pointer and the owner frees the source right after
 * the call. The first test forces one overlap with a gate; the second runs 60 rounds of changes
 * against a free-running thread.
 */
#include "Turnvale/platform/audio/OfflineAudioGraph.h"

#include "tests/Turnvale/platform/audio/AudioTestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace turnvale;

namespace {

// A source whose render holds the render thread until the main thread is about to
// detach it, then lingers, so a clearSource that returned early would show.
struct GatedSource {
    std::atomic<int> entered{0};
    std::atomic<int> exited{0};
    // Set just before clearSource; render spins on it, so the call is sure to be still inside when
    // the clearing starts.
    std::atomic<bool> clearing{false};

    static bool render(void* context, float* left, float* right, std::uint32_t frames)
    {
        auto& self = *static_cast<GatedSource*>(context);
        self.entered.fetch_add(1);
        while (!self.clearing.load())
            std::this_thread::yield();
        for (int i = 0; i < 20000; ++i)
            std::this_thread::yield();
        for (std::uint32_t i = 0; i < frames; ++i)
            left[i] = right[i] = 0.25f;
        self.exited.fetch_add(1);
        return false;
    }
};

// Renders while alive; a freed context would be caught by the sanitizers.
struct CountingSource {
    // Held on the heap apart from the object, so a late render would read freed memory here too.
    std::vector<float> level = std::vector<float>(1, 0.5f);
    std::atomic<std::uint64_t> calls{0};
    static bool render(void* context, float* left, float* right, std::uint32_t frames)
    {
        auto& self = *static_cast<CountingSource*>(context);
        for (std::uint32_t i = 0; i < frames; ++i)
            left[i] = right[i] = self.level[0];
        self.calls.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
};

} // namespace

TEST(AudioRenderChainConcurrency, ClearSourceReturnsOnlyAfterTheRenderThreadLeftTheOldSource)
{
    OfflineAudioGraph graph(48000);
    GatedSource source;
    graph.setSource(&GatedSource::render, &source, 48000, 512);
    graph.start();

    std::thread renderThread([&] {
        std::vector<float> left(512), right(512);
        graph.pull(left.data(), right.data(), 512);
    });
    // Without this wait the source could be cleared before render was ever entered, and exited
    // would be 0 for a harmless reason.
    while (source.entered.load() == 0)
        std::this_thread::yield();

    std::atomic<int> exitedWhenCleared{-1};
    std::thread mainThread([&] {
        source.clearing.store(true);
        graph.clearSource();
        // Read straight after the return: 0 here would mean that clearSource came back while
        // render was still running.
        exitedWhenCleared.store(source.exited.load());
    });
    mainThread.join();
    renderThread.join();
    EXPECT_EQ(exitedWhenCleared.load(), 1);
    EXPECT_FALSE(graph.hasSource());

    std::vector<float> left(512), right(512);
    graph.pull(left.data(), right.data(), 512);
    EXPECT_EQ(source.entered.load(), 1);
    EXPECT_EQ(left[0], 0.0f);
}

TEST(AudioRenderChainConcurrency, SourcesGrainsAndRatesChangeWhileTheRenderThreadRuns)
{
    OfflineAudioGraph graph(48000);
    graph.start();
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread renderThread([&] {
        std::vector<float> left(256), right(256);
        while (!done.load()) {
            graph.pull(left.data(), right.data(), 256);
            blocks.fetch_add(1);
        }
    });

    const double rates[] = {48000, 44100, 96000};
    for (int round = 0; round < 60; ++round) {
        auto source = std::make_unique<CountingSource>();
        graph.setSource(&CountingSource::render, source.get(), rates[round % 3], 1024);
        // Every fourth round plays at 1; the others range from 0.5 (round 1) to 4.0 (round 15).
        graph.setVarispeedRate(round % 4 == 0 ? 1.0f : 0.25f * static_cast<float>(1 + round % 16));
        graph.playGrain(std::vector<float>(64, 0.1f), std::vector<float>(64, 0.1f), rates[(round + 1) % 3]);
        const std::uint64_t seen = blocks.load();
        // The first new block may be a pull begun before these changes; the second must have
        // started after them, so it runs with all of them made.
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
        if (round % 2 == 0)
            graph.stopGrain();
        graph.clearSource();
        // The render thread has left the source: freeing it now must be safe.
        source.reset();
    }
    done.store(true);
    renderThread.join();
    EXPECT_FALSE(graph.hasSource());
}
