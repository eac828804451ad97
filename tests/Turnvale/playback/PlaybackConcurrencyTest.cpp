// The engine's three sides at once: the test thread plays the main thread
// (transport calls and the producer's steps), a render thread pulls the
// callback, and a feed thread reads the clock. Run under ThreadSanitizer.
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace turnvale;
using namespace playbacktest;

TEST(RingConcurrency, OneWriterOneReaderSeeFramesInOrder)
{
    AudioRingBuffer ring(1024, 2);
    // A multiple of both the 100-frame writes and the 64-frame reads (3125 of them), so the reader
    // ends exactly on the last frame. It is also below 2^24, so a float holds each frame number
    // exactly.
    constexpr std::int64_t total = 200000;
    std::jthread writer([&] {
        std::vector<float> chunk(2 * 100);
        for (std::int64_t next = 0; next < total;) {
            // The writer's own index needs no ordering. The acquire on the reader's index makes
            // sure the reader is done with the slots before they are written again.
            const auto used = ring.writeIdx.load(std::memory_order_relaxed) - ring.readIdx.load(std::memory_order_acquire);
            // Writes only while a whole chunk fits: at 924 frames used, 100 more fill the ring to
            // 1024 and overwrite nothing unread.
            if (static_cast<std::int64_t>(used) > ring.capacity - 100) {
                std::this_thread::yield();
                continue;
            }
            for (std::int64_t k = 0; k < 100; ++k)
                chunk[static_cast<std::size_t>(2 * k)] = chunk[static_cast<std::size_t>(2 * k + 1)] = static_cast<float>(next + k);
            ring.write(chunk.data(), 100);
            next += 100;
        }
    });
    std::vector<float> out(2 * 64);
    std::int64_t expected = 0;
    while (expected < total) {
        // The mirror of the writer's check: the acquire on writeIdx makes the samples behind it
        // visible before they are read.
        const auto available = ring.writeIdx.load(std::memory_order_acquire) - ring.readIdx.load(std::memory_order_relaxed);
        if (available < 64) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(ring.read(out.data(), 64), 64);
        for (std::int64_t k = 0; k < 64; ++k)
            ASSERT_EQ(out[static_cast<std::size_t>(2 * k + 1)], static_cast<float>(expected + k));
        expected += 64;
    }
    // The writer waited for room each time, so the reader never had to skip frames it had lost.
    EXPECT_EQ(ring.readerSkipped.load(), 0u);
}

TEST(EngineConcurrency, TransportCallsWhileTheProducerFillsAndTheAudioThreadPulls)
{
    StagedEssences staged;
    staged.stageConstant(0, 48000, 96000, 16384); // 0.5
    staged.stageConstant(1, 48000, 96000, 8192);  // 0.25
    TimelineDocument document;
    TimelineClip withEffect = clipAt(0, 96000, 48000, 0);
    withEffect.renderedEffect = TimelineRenderedEffect{};
    withEffect.renderedEffect->sourceStart = RationalTime::zero;
    // The clip built here only lends its source references. They point the effect at essence 1, so
    // switching rendered effects changes track 0 between 0.5 and 0.25.
    withEffect.renderedEffect->sourceReferences = clipAt(0, 1, 48000, 1).sourceReferences;
    for (int i = 0; i < 8; ++i)
        document.tracks.push_back(trackOf(i, {i == 0 ? withEffect : clipAt(0, 96000, 48000, 0)}, "T L"));
    document.essences = {essenceAt(0, 48000), essenceAt(1, 48000)};

    EngineHarness h;
    ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());

    std::atomic<bool> stop{false};
    std::jthread audio([&] {
        std::vector<float> left(256), right(256);
        while (!stop.load())
            h.graph->pull(left.data(), right.data(), 256);
    });
    std::jthread feed([&] {
        while (!stop.load()) {
            // There may be no position to report. The transport jumps back and forth meanwhile, so
            // only the sign can be checked, not that time moves forward.
            if (const auto snapshot = h->heardPositionNow()) {
                EXPECT_GE(snapshot->seconds, 0.0);
            }
        }
    });

    auto states = TrackMonitorState::makeStates(document);
    for (int round = 0; round < 20; ++round) {
        h->play();
        h.queue.runPending();
        // Steps through 0, 1/4, 1/2, 3/4 and 1 s, all inside the two-second clips; round 7 seeks
        // to 2/4 s.
        h->seek(RationalTime(round % 5, 4));
        h.queue.runPending();
        h->play();
        h->setRate(round % 2 == 0 ? -2.0 : 1.5);
        h.queue.runPending();
        h->advanceHeardClock(); // a display frame, while the feed reads
        states[static_cast<std::size_t>(round % 8)].isMuted = round % 3 == 0;
        h->setMonitorStates(states);
        // Moves from 0 to 1.9 s over the rounds, still short of the clips' end at 2 s.
        h->rearm(RationalTime(round, 10), round % 2 == 0 ? 1 : -1);
        h.queue.runPending();
        if (round % 4 == 0) {
            EXPECT_TRUE(h->relane(*h->timeline(), RationalTime(1, 3)));
        }
        // Rounds 0 and 10 switch the rendered effects off, rounds 5 and 15 switch them on again.
        if (round % 5 == 0)
            h->setPlayRenderedEffects(round % 10 != 0);
        h->pause();
        h.queue.runPending();
    }

    // Whatever happened before, a fresh arm plays exactly what the timeline holds.
    h->setMonitorStates(TrackMonitorState::makeStates(document));
    // The last toggle left the effects on; off, track 0 plays its own 0.5 like the other seven.
    h->setPlayRenderedEffects(false);
    h->setRate(0);
    h->seek(RationalTime(1, 2));
    ASSERT_TRUE(h.fillAhead(9600));
    // Both threads must be gone before the play: a pull from the render thread would take frames
    // that the exact checks below count on.
    stop = true;
    audio.join();
    feed.join();
    h->play();
    std::vector<float> left, right;
    h.pull(4800, 256, left, right);
    // Eight tracks at 0.5 add up to 4.0, which a float holds exactly, so the comparison needs no
    // tolerance and the mix must not be clipped at 1.
    float expected = 0.0f;
    for (int i = 0; i < 8; ++i)
        expected += 0.5f;
    EXPECT_EQ(left[2000], expected);
    EXPECT_EQ(right[2000], 0.0f);
    // The seek to 1/2 s is frame 24000; with the 4800 pulled, the clock reads 28800/48000, or 0.6
    // s.
    EXPECT_EQ(h->advanceHeardClock(), RationalTime(24000 + 4800, 48000));
}

TEST(EngineConcurrency, AResetWaitsForTheRenderHoldingTheLockAndTakesItOnRelease)
{
    StagedEssences staged;
    staged.stageConstant(0, 48000, 96000, 16384);
    TimelineDocument document;
    document.tracks.push_back(trackOf(0, {clipAt(0, 96000, 48000, 0)}, "T L"));
    document.essences = {essenceAt(0, 48000)};
    EngineHarness h;
    ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    ASSERT_TRUE(h.fillAhead(9600));
    h->play();
    std::vector<float> left, right;
    h.pull(512, 256, left, right);
    ASSERT_EQ(h->globalFrames->storage.load(), 512u);

    // The render side holds the lock as a callback does, until told to let go.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::jthread render([&] {
        ASSERT_TRUE(h->resetLock->try_lock());
        held = true;
        while (!release.load()) std::this_thread::yield();
        h->resetLock->unlock();
    });
    while (!held.load()) std::this_thread::yield();

    // The main side re-arms (a seek resets the rings under the lock) while the
    // render side holds it.
    const std::uint64_t generation = h->bookkeeping().seekGeneration;
    std::atomic<bool> seekStarted{false};
    std::atomic<bool> seekDone{false};
    // The seek gets a thread of its own because it blocks on the lock, and the test thread must
    // stay free to look at the state and then release it.
    std::jthread main([&] {
        seekStarted = true;
        h->seek(RationalTime::zero);
        seekDone = true;
    });
    while (!seekStarted.load()) std::this_thread::yield();
    // seekStarted is set just before the call, so these yields give the seek time to reach the
    // lock.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(seekDone.load());
    // Neither the frame count nor the ring's read index may move while the lock is held: a reset
    // must not show halfway through a render.
    EXPECT_EQ(h->globalFrames->storage.load(), 512u);
    EXPECT_EQ(h->rings()[0]->readIdx.load(), 512u);

    // Must come before the joins, since the seek cannot return until the render thread unlocks.
    release = true;
    render.join();
    main.join();
    EXPECT_TRUE(seekDone.load());
    // One seek counts as one generation, however long it waited for the lock.
    EXPECT_EQ(h->bookkeeping().seekGeneration, generation + 1);
    EXPECT_EQ(h->globalFrames->storage.load(), 0u);
    EXPECT_EQ(h->rings()[0]->readIdx.load(), 0u);
}
