// The render callback allocates nothing: every allocation made while the test
// plays the audio thread (malloc and its kin, operator new through them) is
// counted.
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/AudioThreadAllocations.h"

using testsupport::audioThreadAllocations;
using testsupport::onAudioThread;

using namespace turnvale;
using namespace playbacktest;

// Four stretches of playback run with the audio thread flag up: after a plain start, a seek, a
// switch to reverse at 1.5 times speed and a relane. Ring filling stays on the test's own side of
// the flag.
TEST(RenderAllocation, PlaySeekRateChangeAndRelaneAllocateNothingOnTheAudioThread)
{
    StagedEssences staged;
    staged.stageConstant(0, 48000, 48000, 16384);
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 48000, 48000, 0)}, "A L"), trackOf(1, {clipAt(100, 40000, 48000, 0)}, "B", 2)};
    document.essences = {essenceAt(0, 48000)};
    EngineHarness h;
    ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
    // Sized before the flag goes up, so the test's own buffers stay out of the count.
    std::vector<float> left(4096), right(4096);
    const auto pullOnAudioThread = [&](int callbacks) {
        // The flag spans just the pulls, so what seek, setRate, relane and fillAhead allocate
        // between them is not counted.
        onAudioThread = true;
        for (int i = 0; i < callbacks; ++i)
            h.graph->pull(left.data(), right.data(), 512);
        onAudioThread = false;
    };
    ASSERT_TRUE(h.fillAhead(9600));
    h->play();
    pullOnAudioThread(20);
    h->seek(RationalTime(1, 4));
    ASSERT_TRUE(h.fillAhead(9600));
    h->play();
    pullOnAudioThread(20);
    h->setRate(-1.5);
    ASSERT_TRUE(h.fillAhead(4800));
    pullOnAudioThread(20);
    ASSERT_TRUE(h->relane(*h->timeline(), RationalTime(1, 8)));
    ASSERT_TRUE(h.fillAhead(4800));
    pullOnAudioThread(20);
    h->setMonitorStates(TrackMonitorState::makeStates(document));
    pullOnAudioThread(5);
    // The pulls add up to 4 * 20 + 5 = 85. Without this bound the zero below could simply mean
    // that nothing was rendered.
    EXPECT_GT(h->counters->snapshot().renderCallbacks, 80u);
    EXPECT_EQ(audioThreadAllocations.load(), 0u);

    // The counter does count: an allocation on the audio thread shows up.
    onAudioThread = true;
    void* probe = ::operator new(16);
    onAudioThread = false;
    // Storing the pointer gives the allocation a visible use before it is freed.
    testsupport::keptAllocation = probe;
    ::operator delete(probe);
    EXPECT_EQ(audioThreadAllocations.load(), 1u);
}
