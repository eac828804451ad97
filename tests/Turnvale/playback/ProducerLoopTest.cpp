#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

using namespace turnvale;
using namespace playbacktest;

namespace {

TimelineDocument threeTracks()
{
    TimelineDocument document;
    for (int i = 0; i < 3; ++i)
        document.tracks.push_back(trackOf(i, {clipAt(0, 48000, 48000, 0)}));
    document.essences = {essenceAt(0, 48000)};
    return document;
}

} // namespace

TEST(ProducerLoop, ReconcilesRingsWhoseReaderRanAhead)
{
    StagedEssences staged;
    staged.stageConstant(0, 48000, 48000, 16384);
    EngineHarness h;
    ASSERT_TRUE(h->load(threeTracks(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    // Full rings: the loop idles and nothing writes until a reader moves.
    const std::int64_t full = h->rings()[0]->capacity - 9600 + 1;
    ASSERT_TRUE(h.fillAhead(full));
    // Two rings' readers overran their writers (as after a long stall while playing:
    // with the transport off nothing reads, and the loop waits for playback).
    ASSERT_TRUE(h->play());
    for (std::size_t i : {1u, 2u}) {
        auto& ring = *h->rings()[i];
        ring.readerSkipped = 700;
        ring.readIdx = ring.writeIdx.load() + 500;
    }
    const auto before = h->counters->snapshot().reconciliationEvents;
    const auto target = h->rings()[2]->readIdx.load();
    ASSERT_TRUE(h.queue.runUntil([&] { return h->counters->snapshot().reconciliationEvents > before; }));
    EXPECT_EQ(h->counters->snapshot().reconciliationEvents, before + 1); // once per pass, for both rings
    EXPECT_EQ(h->rings()[2]->readerSkipped.load(), 0u);
    EXPECT_GE(h->rings()[2]->writeIdx.load(), target); // caught up to the reader
    ASSERT_TRUE(h.fillAhead(full));
    EXPECT_EQ((h->rings()[2]->writeIdx.load() - target) % 9600, 0u); // refilled in whole chunks from there
}

TEST(ProducerLoop, WithFullRingsAndNoPlaybackItWaitsForPlayOrItsEnd)
{
    StagedEssences staged;
    staged.stageConstant(0, 48000, 48000, 16384);
    EngineHarness h;
    ASSERT_TRUE(h->load(threeTracks(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    const std::int64_t full = h->rings()[0]->capacity - 9600 + 1;
    ASSERT_TRUE(h.fillAhead(full));
    // Playback starts and the reader takes two chunks: the waiting loop goes on and refills.
    ASSERT_TRUE(h->play());
    auto& ring = *h->rings()[0];
    ring.readIdx = ring.readIdx.load() + 2 * 9600;
    ASSERT_TRUE(h.fillAhead(full));
    h->pause();
    // Waiting again; a teardown still ends the loop, so its reader and cache retire.
    const auto task = h->butlerTask();
    h->teardown();
    ASSERT_TRUE(h.queue.runUntil([&] { return task->isFinished(); }));
}

TEST(ProducerLoop, ASeekEndsTheOldProducerAndDropsItsChunks)
{
    StagedEssences staged;
    staged.stageConstant(0, 48000, 48000, 16384);
    EngineHarness h;
    ASSERT_TRUE(h->load(threeTracks(), "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    const auto first = h->butlerTask();
    h->seek(RationalTime(2, 1));
    EXPECT_TRUE(first->isCancelled());
    ASSERT_TRUE(h.queue.runUntil([&] { return first->isFinished(); }));
    ASSERT_TRUE(h.fillAhead(48000));
    // Whatever the old generation rendered never reached the reset rings:
    // every ring starts at timeline frame 96000, past the end of the only clip.
    std::vector<float> left(512), right(512);
    h->play();
    h.graph->pull(left.data(), right.data(), 512);
    EXPECT_EQ(left, std::vector<float>(512, 0.0f));
    EXPECT_EQ(h->rings()[0]->writeIdx.load() % 9600, 0u);
}

TEST(ProducerLoop, RefusedWithoutAReaderOrTimeline)
{
    EngineHarness h;
    h->startButler(); // nothing loaded
    EXPECT_EQ(h->bookkeeping().butlerGeneration, 1u);
    EXPECT_FALSE(h->butlerTask());
}
