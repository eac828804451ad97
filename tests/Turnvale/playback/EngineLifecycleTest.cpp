// Loading, transport, clock, output changes, teardown and scrub grains of the
// engine, driven from the test thread as the main thread.
#include "Turnvale/playback/RingRender.h"
#include "tests/Turnvale/platform/audio/HandOverProof.h"
#include "tests/Turnvale/playback/EngineDryRuns.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace turnvale;
using namespace playbacktest;

namespace {

TimelineDocument oneClipDocument(std::int64_t rate = 48000, std::int64_t length = 480000)
{
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, length, rate, 0)}, "Dialog L")};
    document.essences = {essenceAt(0, static_cast<std::uint32_t>(rate))};
    return document;
}

struct Loaded {
    StagedEssences staged;
    EngineHarness h;
    explicit Loaded(double outputRate = 48000) : h(outputRate)
    {
        staged.stageConstant(0, 48000, 48000, 16384);
    }
    RingBufferPlaybackEngine::LoadOutcome load(const TimelineDocument& document = oneClipDocument(), bool rendered = true)
    {
        return h->load(document, "/doc.aaf", RationalTime::zero, {}, rendered, staged.cache);
    }
};

} // namespace

TEST(EngineLoad, ReadyOutcomeRatesAndRingSizes)
{
    Loaded l(44100);
    EXPECT_EQ(l.h->bookkeeping().outputSampleRateHz, 44100);
    EXPECT_EQ(l.h->bookkeeping().bufferCapacityFramesPerTrack, 220500);
    const auto outcome = l.load();
    ASSERT_TRUE(outcome.ready());
    EXPECT_EQ(outcome.ready()->sampleRateHz, 48000); // the essences' rate, not the output's
    EXPECT_EQ(outcome.ready()->activeTrackCount, 1);
    EXPECT_FALSE(outcome.ready()->mixedEssenceRates);
    EXPECT_EQ(l.h->bookkeeping().bufferCapacityFramesPerTrack, 240000);
    EXPECT_EQ(l.h->rings()[0]->capacity, 262144);
    EXPECT_EQ(l.h.graph->sourceRate, 48000);
    EXPECT_TRUE(l.h.graph->isRunning());

    TimelineDocument mixed = oneClipDocument();
    mixed.essences = {essenceAt(0, 44100), essenceAt(1, 44100), essenceAt(2, 48000), essenceAt(3, 48000)};
    const auto tie = l.load(mixed);
    EXPECT_EQ(tie.ready()->sampleRateHz, 44100);
    EXPECT_EQ(tie.ready()->mixedEssenceRates, (std::vector<std::int64_t>{44100, 48000}));

    TimelineDocument empty;
    const auto nothing = l.load(empty);
    EXPECT_EQ(nothing.ready()->activeTrackCount, 0);
    EXPECT_EQ(nothing.ready()->sampleRateHz, 44100); // no essence rate: the output's
    EXPECT_TRUE(l.h->play());
}

TEST(EngineLoad, NoOutputDeviceDeclinesTheLoad)
{
    Loaded l(0);
    EXPECT_EQ(l.h->bookkeeping().outputSampleRateHz, 48000);
    const auto outcome = l.load();
    ASSERT_TRUE(outcome.noPlayableContent());
    EXPECT_EQ(outcome.noPlayableContent()->message, "engine start failed: no audio output device");
    EXPECT_EQ(outcome.noPlayableContent()->reason.kind, RingBufferPlaybackEngine::DeclineReason::Kind::engineStartFailed);
    EXPECT_TRUE(l.h->timeline()); // left for the caller's teardown
    EXPECT_FALSE(l.h->butlerTask());
    EXPECT_FALSE(l.h->play()); // the output still cannot start
}

// The output last seen without a device (the server was killed), then asked afresh as
// the document comes in: only that answer declines the load.
TEST(EngineLoad, OnlyAFreshAnswerDeclinesTheLoadForWantOfAnOutput)
{
    struct Row {
        const char* what;
        std::optional<double> fresh;
        bool loads;
        bool running;
    };
    const std::vector<Row> rows = {
        {"a fresh server with a device", 44100, true, true},
        {"still no device", 0, false, false},
        {"a server that has not answered yet", std::nullopt, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Loaded l(0);
        int asked = 0;
        l.h.graph->askAfresh = [&] {
            ++asked;
            return row.fresh;
        };
        const auto outcome = l.load();
        EXPECT_EQ(asked, 1) << "the load did not ask the output afresh";
        EXPECT_EQ(outcome.ready() != nullptr, row.loads)
            << (outcome.noPlayableContent() ? outcome.noPlayableContent()->message : "loaded");
        if (!row.loads && outcome.noPlayableContent()) {
            EXPECT_EQ(outcome.noPlayableContent()->message, "engine start failed: no audio output device");
        }
        EXPECT_EQ(l.h.graph->isRunning(), row.running);
        EXPECT_EQ(l.h.graph->outputComingUp(), !row.fresh.has_value());
    }
}

TEST(EngineTransport, SeekArmsAndClockFollowsTheRenderedFrames)
{
    Loaded l;
    ASSERT_TRUE(l.load().ready());
    EXPECT_EQ(RingBufferPlaybackEngine::armSampleIndex(1.0 / 3.0, 48000), 16000);
    EXPECT_EQ(RingBufferPlaybackEngine::armSampleIndex(1e9, 48000), std::int64_t{1} << 40);
    EXPECT_EQ(RingBufferPlaybackEngine::armSampleIndex(NAN, 48000), 0);

    const auto generation = l.h->bookkeeping().seekGeneration;
    l.h->seek(RationalTime(-5, 1));
    EXPECT_EQ(l.h->bookkeeping().seekGeneration, generation + 1);
    EXPECT_EQ(l.h->bookkeeping().timelineStartSampleAtArm, -240000);
    EXPECT_EQ(l.h->currentPosition(), RationalTime::zero);

    l.h->seek(RationalTime(1, 3));
    EXPECT_EQ(l.h->transport->storage.load(), 0u); // a seek stops
    ASSERT_TRUE(l.h.fillAhead(4800));
    ASSERT_TRUE(l.h->play());
    std::vector<float> left, right;
    l.h.pull(4800, 512, left, right);
    EXPECT_EQ(l.h->advanceHeardClock(), RationalTime(16000 + 4800, 48000));
    EXPECT_EQ(l.h->currentPosition(), RationalTime(16000 + 4800, 48000));
    EXPECT_EQ(l.h->heardPositionNow(), (HeardPosition{20800.0 / 48000, 1.0, {}}));

    // Pause: the clock runs on through the 20 ms fade, up to its first silent frame,
    // and then stands still.
    l.h->pause();
    l.h.pull(4800, 512, left, right);
    const RationalTime stopped = l.h->advanceHeardClock();
    EXPECT_EQ(stopped, RationalTime(16000 + 4800 + 960, 48000));
    l.h.pull(4800, 512, left, right);
    EXPECT_EQ(l.h->advanceHeardClock(), stopped);
    EXPECT_EQ(l.h->heardPositionNow()->rate, 0.0);
    EXPECT_EQ(l.h->countersSummary("pause").substr(0, 28), "counters[pause] callbacks=30");
}

TEST(EngineTransport, RateClampsAndDirectionChangesReArm)
{
    Loaded l;
    ASSERT_TRUE(l.load().ready());
    struct Row {
        double rate;
        float varispeed;
        std::int64_t direction;
        std::uint32_t transport;
    };
    const std::vector<Row> rows = {{0.1, 0.25f, 1, 1}, {-8, 4.0f, -1, 1}, {-2, 2.0f, -1, 1}, {1, 1.0f, 1, 1}, {0, 1.0f, 1, 0}};
    std::uint64_t generation = l.h->bookkeeping().seekGeneration;
    std::int64_t previousDirection = 1;
    for (const Row& row : rows) {
        ASSERT_TRUE(l.h->setRate(row.rate));
        EXPECT_EQ(l.h.graph->varispeed, row.varispeed) << row.rate;
        EXPECT_EQ(l.h->playbackDirection(), row.direction) << row.rate;
        EXPECT_EQ(l.h->transport->storage.load(), row.transport) << row.rate;
        const bool rearmed = row.rate != 0 && row.direction != previousDirection;
        EXPECT_EQ(l.h->bookkeeping().seekGeneration, generation + (rearmed ? 1 : 0)) << row.rate;
        generation = l.h->bookkeeping().seekGeneration;
        previousDirection = row.direction;
    }
}

TEST(EngineTransport, NothingLoadedIsANoOp)
{
    EngineHarness h;
    h->transport->storage = 1;
    h->pause();
    EXPECT_EQ(h->transport->storage.load(), 0u);
    EXPECT_TRUE(h->play());
    EXPECT_TRUE(h->setRate(2));
    EXPECT_EQ(h->transport->storage.load(), 0u);
    EXPECT_EQ(h->currentPosition(), RationalTime::zero);
    EXPECT_FALSE(h->heardPositionNow());
    h->seek(RationalTime(1, 1));
    EXPECT_EQ(h->bookkeeping().seekGeneration, 0u);
    h->teardown();
    h->teardown();
}

TEST(EngineDiagnostics, CountersSummaryAfterAFreshLoad)
{
    Loaded l;
    ASSERT_TRUE(l.h->load(oneClipDocument(), "/doc.aaf", RationalTime(3, 2), {}, true, l.staged.cache).ready());
    EXPECT_EQ(l.h->countersSummary("pause"),
        "counters[pause] callbacks=0 underrunCallbacks=0 underrunFrames=0 resetLockContention=0 "
        "reconciliationEvents=0 readIdxAheadEvents=0 readIdxAheadFramesObserved=0 maxReadIdxAheadGap=0 "
        "supersededChunksDropped=0 outputUnderflows=0 timelinePos=1.500s");
}

TEST(EngineTransport, ClampedPositionStopsAtTheEnd)
{
    Loaded l;
    ASSERT_TRUE(l.load().ready());
    l.h->globalFrames->storage = 500000;
    l.h->clockAnchor->store({500000, testClock(), true}); // rendered and stopped there
    EXPECT_EQ(l.h->advanceHeardClock(), RationalTime(500000, 48000));
    EXPECT_EQ(l.h->clampedPosition(), RationalTime(10, 1));
}

TEST(EngineOutput, ConfigurationChangeStopsTheTransportAndReports)
{
    Loaded l;
    std::vector<RingBufferPlaybackEngine::OutputChange> changes;
    l.h->onOutputChange = [&](const RingBufferPlaybackEngine::OutputChange& change) { changes.push_back(change); };
    l.h.graph->onChange(); // nothing attached yet: ignored
    EXPECT_TRUE(changes.empty());

    ASSERT_TRUE(l.load().ready());
    ASSERT_TRUE(l.h->play());
    l.h.graph->onChange();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (RingBufferPlaybackEngine::OutputChange{true, "Test Output", true}));
    EXPECT_EQ(l.h->transport->storage.load(), 0u);

    // The device went away: the restart fails, and so does play.
    l.h.graph->running = false;
    l.h.graph->outputRate = 0;
    l.h.graph->onChange();
    EXPECT_EQ(changes.back(), (RingBufferPlaybackEngine::OutputChange{false, std::nullopt, false}));
    EXPECT_FALSE(l.h->play());
    EXPECT_FALSE(l.h->setRate(1));
    EXPECT_EQ(l.h->transport->storage.load(), 0u);
    l.h.graph->outputRate = 48000;
    EXPECT_TRUE(l.h->play());
}

TEST(EngineOutput, TeardownUnloadsAndRetiresAfterTheLastProducer)
{
    Loaded l;
    ASSERT_TRUE(l.load().ready());
    const auto producer = l.h->butlerTask();
    ASSERT_TRUE(producer);
    l.h->teardown();
    EXPECT_FALSE(l.h->timeline());
    EXPECT_FALSE(l.h->heardPositionNow());
    EXPECT_EQ(l.h->currentPosition(), RationalTime::zero);
    EXPECT_FALSE(l.h.graph->hasSource());
    EXPECT_FALSE(l.h.graph->isRunning());
    EXPECT_FALSE(l.staged.cache->isDisposed()); // waits for the cancelled producer
    ASSERT_TRUE(l.h.queue.runUntil([&] { return producer->isFinished(); }));
    // Retirement runs on the worker pool once the producer has finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!l.staged.cache->isDisposed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(l.staged.cache->isDisposed());
}

TEST(EngineLoad, ANewCacheRetiresTheOldOneAfterItsProducer)
{
    Loaded l;
    ASSERT_TRUE(l.load().ready());
    const auto firstReader = l.h->bookkeeping().cachedReader;
    ASSERT_TRUE(l.load().ready()); // the same cache: nothing retired, a new reader
    EXPECT_NE(l.h->bookkeeping().cachedReader, firstReader);
    const auto producer = l.h->butlerTask();

    StagedEssences other;
    other.stageConstant(0, 48000, 48000, 16384);
    ASSERT_TRUE(l.h->load(oneClipDocument(), "/other.aaf", RationalTime::zero, {}, true, other.cache).ready());
    EXPECT_EQ(l.h->essenceCache(), other.cache);
    EXPECT_FALSE(l.staged.cache->isDisposed()); // not before the old producer has finished
    ASSERT_TRUE(l.h.queue.runUntil([&] { return producer->isFinished(); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!l.staged.cache->isDisposed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(l.staged.cache->isDisposed());
    EXPECT_FALSE(other.cache->isDisposed());
}

TEST(EngineLoad, RenderedEffectsSwapInPlaceOrRelane)
{
    Loaded l;
    l.staged.stageConstant(1, 48000, 48000, 8192);
    TimelineDocument document = oneClipDocument();
    TimelineClip withEffect = clipAt(0, 48000, 48000, 0);
    withEffect.renderedEffect = TimelineRenderedEffect{};
    withEffect.renderedEffect->sourceStart = RationalTime::zero;
    withEffect.renderedEffect->sourceReferences = clipAt(0, 1, 48000, 1).sourceReferences;
    document.tracks[0].clips = {withEffect};
    TimelineClip onlyEffect = withEffect; // without effects this clip has no offset: its track disappears
    onlyEffect.sourceStart.reset();
    document.tracks.push_back(trackOf(1, {onlyEffect}));
    ASSERT_TRUE(l.load(document).ready());
    EXPECT_TRUE(l.h->setPlayRenderedEffects(true)); // unchanged
    const auto rings = l.h->rings();
    l.h->play();
    EXPECT_TRUE(l.h->setPlayRenderedEffects(false));
    EXPECT_NE(l.h->rings()[0], rings[0]); // a track went away: relaned
    EXPECT_EQ(l.h->timeline()->tracks.size(), 1u);
    EXPECT_EQ(l.h->timeline()->tracks[0].clips[0].essenceIndex, 0);
    EXPECT_EQ(l.h->transport->storage.load(), 1u);

    document.tracks.pop_back();
    ASSERT_TRUE(l.load(document, false).ready());
    const auto kept = l.h->rings();
    const auto generation = l.h->bookkeeping().seekGeneration;
    EXPECT_TRUE(l.h->setPlayRenderedEffects(true));
    EXPECT_EQ(l.h->rings()[0], kept[0]); // same lanes: swapped in place and re-armed
    EXPECT_EQ(l.h->bookkeeping().seekGeneration, generation + 1);
    EXPECT_EQ(l.h->timeline()->tracks[0].clips[0].essenceIndex, 1);
}

TEST(ScrubGrain, PlaysOnTheGraphsGrainVoice)
{
    Loaded l;
    ASSERT_TRUE(l.load().ready());
    l.h->playScrubGrain(0.5, 45);
    ASSERT_TRUE(l.h.queue.runUntil([&] { return l.h.graph->grainsPlayed == 1; }));
    EXPECT_EQ(l.h.graph->grainLeft.size(), 2160u);
    EXPECT_EQ(l.h.graph->grainRate, 48000);
    EXPECT_EQ(l.h->bookkeeping().grainPlayerRate, 48000);
    EXPECT_EQ(l.h->transport->storage.load(), 0u); // grains leave the transport alone
}

// The producer kept from the rings (the main thread never pumped) while the render
// reads on: where the rings ran dry is counted with the play's frame on which it
// began, and once the producer runs again, the frame from which every ring gave whole.
// The mix went without the frames between, fading out over 64 frames before them and
// slewing back in after: the device proof, given that count so widened, tells every
// break of the play there as the engine's, and nothing else.
TEST(EngineDiagnostics, RingsRunDryWhileTheProducerIsStarvedAreCountedWithTheirFrames)
{
    Loaded l;
    // Sound for longer than the rings hold, each frame of it told apart from those near.
    l.staged.stageRamp(0, 48000, 480000);
    ASSERT_TRUE(l.load().ready());
    const std::int64_t capacity = l.h->rings()[0]->capacity;
    const std::int64_t chunk = RingBufferPlaybackEngine::chunkFramesFor(48000);
    // Full: no chunk fits, so no fill is under way while the render drains them.
    ASSERT_TRUE(l.h.fillAhead(capacity - chunk + 1));
    const auto made = static_cast<std::int64_t>(l.h->rings()[0]->writeIdx.load());
    ASSERT_TRUE(l.h->play());
    std::vector<float> left;
    std::vector<float> right;
    const std::int64_t starved = made + 2048 + 100;
    l.h.pull(starved, 512, left, right);
    EngineCounters::Snapshot counted = l.h->counters->snapshot();
    ASSERT_EQ(counted.dryRuns, 1u);
    EXPECT_EQ(counted.dryRunSpans[0], (EngineCounters::DryRun{static_cast<std::uint64_t>(made), EngineCounters::openEnd}));
    EXPECT_EQ(counted.underrunCallbacks, 5u);
    for (std::int64_t k = made; k < starved; ++k) ASSERT_EQ(left[static_cast<std::size_t>(k)], 0.0f) << k;
    std::vector<float> given;
    for (std::size_t k = 0; k < left.size(); ++k) given.insert(given.end(), {left[k], right[k]});

    // The producer runs again; the next render gives whole.
    ASSERT_TRUE(l.h.fillAhead(chunk));
    l.h.pull(4096, 512, left, right);
    counted = l.h->counters->snapshot();
    ASSERT_EQ(counted.dryRuns, 1u);
    EXPECT_EQ(counted.dryRunSpans[0].to, static_cast<std::uint64_t>(starved));
    for (std::size_t k = 0; k < left.size(); ++k) given.insert(given.end(), {left[k], right[k]});

    Loaded whole;
    whole.staged.stageRamp(0, 48000, 480000);
    ASSERT_TRUE(whole.load().ready());
    const turnvale::test::FramesPlay play(whole.h.played(RationalTime::zero, starved + 4096));
    const std::uint64_t slew = 960 + 1;
    const std::vector<turnvale::test::DrySpan> spoiled = {
        {static_cast<std::uint64_t>(made - RingRenderContext::underrunFadeFrames), starved + slew}};
    const turnvale::test::GivenVerdict told =
        turnvale::test::givenOtherThanThePlay(given, play, 0, given.size() / 2, true, spoiled);
    EXPECT_EQ(told.faults, "");
    EXPECT_NE(told.starved.find("ran dry 1 times"), std::string::npos) << told.starved;
    // Without the fade's first frame, or without the count, a break is left a fault.
    EXPECT_NE(turnvale::test::givenOtherThanThePlay(
                  given, play, 0, given.size() / 2, true, {{spoiled[0].from + 1, spoiled[0].to}})
                  .faults,
        "");
    EXPECT_NE(turnvale::test::givenOtherThanThePlay(given, play, 0, given.size() / 2, true).faults, "");
}

// A loop re-arms the clock at each pass, so each dry run is told in its own pass's
// frames: the proof takes it to the pass it fell in, as far as that pass's end. Given a
// second pass that ran dry, the count so taken tells its breaks as the engine's, and
// nothing else does.
TEST(EngineDiagnostics, TheDryRunsOfALoopAreTakenToThePassTheyFellIn)
{
    using turnvale::test::ClockArm;
    using turnvale::test::DrySpan;
    constexpr std::uint64_t pass = 4800;
    constexpr std::uint64_t fade = RingRenderContext::underrunFadeFrames;
    constexpr std::uint64_t slew = 960 + 1;
    constexpr std::uint64_t open = EngineCounters::openEnd;
    const auto countOf = [](std::vector<EngineCounters::DryRun> runs) {
        EngineCounters::Snapshot counted;
        counted.dryRuns = runs.size();
        std::copy(runs.begin(), runs.end(), counted.dryRunSpans.begin());
        return counted;
    };
    struct Case {
        const char* name;
        std::vector<EngineCounters::DryRun> runs;
        std::vector<ClockArm> arms;
        std::vector<DrySpan> spans;
    };
    const std::vector<Case> cases = {
        {"none", {}, {{0, 0}, {pass, 0}}, {}},
        {"in the first pass", {{1000, 1500}}, {{0, 0}, {pass, 1}}, {{1000 - fade, 1500 + slew}}},
        {"in the third pass", {{1000, 1500}}, {{0, 0}, {pass, 0}, {2 * pass, 0}},
            {{2 * pass + 1000 - fade, 2 * pass + 1500 + slew}}},
        {"one in each of two passes", {{1000, 1500}, {2000, 2100}}, {{0, 0}, {pass, 1}},
            {{1000 - fade, 1500 + slew}, {pass + 2000 - fade, pass + 2100 + slew}}},
        {"open at its pass's end", {{4000, open}}, {{0, 0}, {pass, 1}}, {{4000 - fade, pass}}},
        {"its slew past its pass's end", {{4000, 4500}}, {{0, 0}, {pass, 1}}, {{4000 - fade, pass}}},
        {"open in the last pass", {{4000, open}}, {{0, 0}, {pass, 0}}, {{pass + 4000 - fade, DrySpan{}.to}}},
        {"at its pass's first frames", {{10, 300}}, {{0, 0}, {pass, 0}}, {{pass, pass + 300 + slew}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(turnvale::test::drySpansOfArms(countOf(row.runs), row.arms, 48000), row.spans);
    }
    // Runs past those kept spoil all from the last kept on, whatever pass they fell in.
    EngineCounters::Snapshot many =
        countOf(std::vector<EngineCounters::DryRun>(EngineCounters::keptDryRuns, {100, 200}));
    many.dryRuns = EngineCounters::keptDryRuns + 3;
    const std::vector<DrySpan> spoiled = turnvale::test::drySpansOfArms(
        many, {{0, 0}, {pass, EngineCounters::keptDryRuns - 1}, {2 * pass, EngineCounters::keptDryRuns + 1}}, 48000);
    ASSERT_FALSE(spoiled.empty());
    EXPECT_EQ(spoiled.back(), (DrySpan{pass + 100 - fade, DrySpan{}.to}));

    // Two passes, each frame told apart from those of its pass; the second ran dry after
    // its frame 1000 until 1500, faded out before and slewed back in after.
    std::vector<float> one;
    for (std::uint64_t k = 0; k < pass; ++k)
        one.insert(one.end(), {static_cast<float>(k + 1) / 65536, -static_cast<float>(k + 1) / 65536});
    std::vector<float> both = one;
    both.insert(both.end(), one.begin(), one.end());
    const turnvale::test::FramesPlay loop(both);
    std::vector<float> given = one;
    given.resize(given.size() + 2 * 300, 0.0f); // the seam
    for (std::uint64_t k = 0; k < pass; ++k) {
        const float level = k < 1000 - fade || k >= 1500 + slew ? 1.0f : k < 1000 || k >= 1500 ? 0.5f : 0.0f;
        given.insert(given.end(), {one[2 * k] * level, one[2 * k + 1] * level});
    }
    const EngineCounters::Snapshot counted = countOf({{1000, 1500}});
    const std::vector<ClockArm> arms = {{0, 0}, {pass, 0}};
    const std::vector<DrySpan> taken = turnvale::test::drySpansOfArms(counted, arms, 48000);
    const auto verdict = [&](const std::vector<DrySpan>& dry) {
        return turnvale::test::givenOtherThanThePlay(given, loop, 0, given.size() / 2, false, dry);
    };
    const turnvale::test::GivenVerdict told = verdict(taken);
    EXPECT_EQ(told.faults, "");
    EXPECT_NE(told.starved.find("ran dry 1 times"), std::string::npos) << told.starved;
    // Narrowed by a frame, told in the pass's own frames, or not counted: a fault.
    EXPECT_NE(verdict({{taken[0].from + 1, taken[0].to}}).faults, "");
    EXPECT_NE(verdict({{taken[0].from, taken[0].to - 1}}).faults, "");
    EXPECT_NE(verdict(turnvale::test::drySpans(counted, 0, 1, 48000)).faults, "");
    EXPECT_NE(verdict({}).faults, "");
}
