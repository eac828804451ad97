// The whole engine without a device: load staged files, let the producer fill
// the rings, play, and pull the render callback straight into buffers over a
// matrix of engine rates and block sizes.
#include "Turnvale/playback/ClipRendering.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace turnvale;
using namespace playbacktest;

namespace {

struct Case {
    std::int64_t rate;
    std::uint32_t block;
};

const std::vector<Case> matrix = {{44100, 64}, {44100, 512}, {44100, 4096}, {48000, 64},  {48000, 512},
                                  {48000, 4096}, {96000, 64}, {96000, 512},  {96000, 4096}};

std::string nameOf(const Case& c)
{
    return std::to_string(c.rate) + " Hz, block " + std::to_string(c.block);
}

TimelineFade fadeInOf(std::int64_t frames, std::int64_t rate)
{
    TimelineFade fade;
    fade.kind = TimelineFadeKind::fadeIn();
    fade.interpolation = TimelineInterpolation::linear();
    fade.duration = RationalTime(frames, rate);
    return fade;
}

TimelineDocument documentAt(std::int64_t rate, std::vector<TimelineTrack> tracks)
{
    TimelineDocument document;
    document.tracks = std::move(tracks);
    document.essences = {essenceAt(0, static_cast<std::uint32_t>(rate)), essenceAt(1, static_cast<std::uint32_t>(rate))};
    return document;
}

std::vector<TrackMonitorState> statesWith(const TimelineDocument& document, std::int64_t mutedID, std::int64_t soloedID)
{
    auto states = TrackMonitorState::makeStates(document);
    for (auto& state : states) {
        state.isMuted = state.id == mutedID;
        state.isSoloed = state.id == soloedID;
    }
    return states;
}

} // namespace

TEST(EngineOffline, ClipsStartOnTheirFrameWithPanAndFades)
{
    for (const Case& c : matrix) {
        SCOPED_TRACE(nameOf(c));
        StagedEssences staged;
        staged.stageConstant(0, static_cast<std::uint32_t>(c.rate), c.rate, 16384); // 0.5
        const std::int64_t n1 = c.rate / 10 + 7;
        const std::int64_t n2 = n1 + c.rate / 20;
        TimelineClip second = clipAt(n2, c.rate / 10, c.rate, 0);
        second.fadeIn = fadeInOf(100, c.rate);
        const auto document = documentAt(c.rate, {trackOf(0, {clipAt(n1, c.rate / 10, c.rate, 0)}, "Dialog L"),
                                                  trackOf(1, {second}, "Music")});
        EngineHarness h;
        const auto outcome = h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache);
        ASSERT_TRUE(outcome.ready());
        EXPECT_EQ(outcome.ready()->sampleRateHz, c.rate);
        ASSERT_TRUE(h.fillAhead(n2 + 200));
        ASSERT_TRUE(h->play());
        std::vector<float> left, right;
        h.pull(n2 + 200, c.block, left, right);
        for (std::int64_t k = 0; k < n1; ++k)
            ASSERT_EQ(left[static_cast<std::size_t>(k)], 0.0f) << k;
        EXPECT_EQ(left[static_cast<std::size_t>(n1)], 0.5f);
        EXPECT_EQ(right[static_cast<std::size_t>(n1)], 0.0f);
        EXPECT_EQ(left[static_cast<std::size_t>(n2)], 0.5f);
        const float faded = 0.5f * clipGainAt(h->timeline()->tracks[1].clips[0].envelope, 50);
        EXPECT_EQ(left[static_cast<std::size_t>(n2 + 50)], 0.5f + 0.707f * faded);
        EXPECT_EQ(right[static_cast<std::size_t>(n2 + 50)], 0.707f * faded);
        EXPECT_EQ(right[static_cast<std::size_t>(n2 + 100)], 0.707f * 0.5f);
        EXPECT_EQ(h->advanceHeardClock(), RationalTime(n2 + 200, c.rate));
    }
}

TEST(EngineOffline, MuteAndSoloAreExactSilence)
{
    for (const Case& c : matrix) {
        SCOPED_TRACE(nameOf(c));
        StagedEssences staged;
        staged.stageConstant(0, static_cast<std::uint32_t>(c.rate), c.rate, 16384);
        const std::int64_t length = c.rate / 4;
        std::vector<TimelineTrack> tracks;
        for (int i = 0; i < 70; ++i) // the mask reaches past the 64th track
            tracks.push_back(trackOf(i, {clipAt(0, 2 * length, c.rate, 0)}, i % 2 == 0 ? "Left L" : "Right R"));
        const auto document = documentAt(c.rate, tracks);
        EngineHarness h;
        ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        // Only track 69 (right) soloed; track 68 muted as well.
        h->setMonitorStates(statesWith(document, 68, 69));
        ASSERT_TRUE(h.fillAhead(length));
        h->play();
        std::vector<float> left, right;
        h.pull(length, c.block, left, right);
        const auto settled = static_cast<std::size_t>(c.rate / 40);
        EXPECT_EQ(left, std::vector<float>(left.size(), 0.0f));
        EXPECT_EQ(right[settled], 0.5f);

        // Unsoloed: 35 left tracks minus the muted 68.
        h->setMonitorStates(statesWith(document, 68, -1));
        h.pull(length / 2, c.block, left, right);
        float expected = 0.0f;
        for (int i = 0; i < 34; ++i)
            expected += 0.5f;
        EXPECT_EQ(left[settled], expected);
    }
}

TEST(EngineOffline, ReversePlayReadsTimelineFramesBackwards)
{
    for (const Case& c : matrix) {
        SCOPED_TRACE(nameOf(c));
        StagedEssences staged;
        staged.stageRamp(1, static_cast<std::uint32_t>(c.rate), c.rate);
        const auto document = documentAt(c.rate, {trackOf(0, {clipAt(0, c.rate, c.rate, 1)}, "Ramp L")});
        EngineHarness h;
        ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        const std::int64_t arm = c.rate / 2 + 11;
        h->seek(RationalTime(arm, c.rate));
        ASSERT_TRUE(h->setRate(-2.0)); // re-arms backwards at the clamped position
        EXPECT_EQ(h->playbackDirection(), -1);
        EXPECT_EQ(h.graph->varispeed, 2.0f);
        ASSERT_TRUE(h.fillAhead(c.rate / 4));
        std::vector<float> left, right;
        h.pull(c.rate / 4, c.block, left, right);
        for (std::int64_t k = c.rate / 40; k < c.rate / 4; k += 97)
            ASSERT_EQ(left[static_cast<std::size_t>(k)], s16((arm - 1 - k) % 32768)) << k;
        EXPECT_EQ(h->advanceHeardClock(), RationalTime(arm - c.rate / 4, c.rate));
        const auto snapshot = h->heardPositionNow();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->rate, -2.0) << "the direction times the speed";

        // Forward again from where the clock stands.
        ASSERT_TRUE(h->setRate(1.0));
        EXPECT_EQ(h->playbackDirection(), 1);
        EXPECT_EQ(h->bookkeeping().timelineStartSampleAtArm, arm - c.rate / 4);
    }
}

// Play bounded by an end: the region fades out onto the end's frame with the
// master slew and nothing past it is rendered, the rings and the clock stand
// there, a later end lets play go on, and a new arm (the loop going back)
// plays again. Reverse play is not bounded.
TEST(EngineOffline, NothingPastThePlaybackEndIsRendered)
{
    for (const Case& c : matrix) {
        SCOPED_TRACE(nameOf(c));
        StagedEssences staged;
        staged.stageConstant(0, static_cast<std::uint32_t>(c.rate), 2 * c.rate, 16384); // 0.5
        const auto document = documentAt(c.rate, {trackOf(0, {clipAt(0, 2 * c.rate, c.rate, 0)}, "Dialog L")});
        EngineHarness h;
        ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        const std::int64_t start = c.rate / 10;
        const std::int64_t length = c.rate / 4 + 13; // ends inside a block
        h->seek(RationalTime(start, c.rate));
        h->setPlaybackEnd(RationalTime(start + length, c.rate));
        ASSERT_TRUE(h.fillAhead(c.rate / 2));
        ASSERT_TRUE(h->play());
        std::vector<float> left, right;
        h.pull(length + c.rate / 10 + 3 * c.block, c.block, left, right);

        const float step = renderGainStep(static_cast<double>(c.rate));
        for (std::int64_t k = c.rate / 20; k < length; ++k) // past the fade-in
            ASSERT_EQ(left[static_cast<std::size_t>(k)], 0.5f * std::min(1.0f, static_cast<float>(length - k) * step))
                << k;
        EXPECT_GT(left[static_cast<std::size_t>(length - 1)], 0.0f);
        for (std::size_t k = static_cast<std::size_t>(length); k < left.size(); ++k)
            ASSERT_TRUE(left[k] == 0.0f && right[k] == 0.0f) << k;
        EXPECT_TRUE(h->reachedPlaybackEnd());
        EXPECT_EQ(h->advanceHeardClock(), RationalTime(start + length, c.rate));
        EXPECT_EQ(h->counters->snapshot().underrunCallbacks, 0u) << "the end is no underrun";

        // A later end: play goes on from the frame after the old one, fading in.
        h->setPlaybackEnd(RationalTime(start + length + c.rate / 10, c.rate));
        EXPECT_FALSE(h->reachedPlaybackEnd());
        h.pull(c.rate / 20, c.block, left, right);
        EXPECT_EQ(left[0], 0.5f * step);
        EXPECT_GT(left[static_cast<std::size_t>(c.rate / 20 - 1)], 0.0f);

        // Armed again at the start, as a loop goes back: it plays, bounded again.
        h->setPlaybackEnd(RationalTime(start + length, c.rate));
        h->seek(RationalTime(start, c.rate));
        EXPECT_FALSE(h->reachedPlaybackEnd());
        ASSERT_TRUE(h.fillAhead(c.rate / 2));
        ASSERT_TRUE(h->play());
        h.pull(length + c.block, c.block, left, right);
        EXPECT_EQ(left[static_cast<std::size_t>(c.rate / 20)], 0.5f);
        EXPECT_EQ(left[static_cast<std::size_t>(length)], 0.0f);
        EXPECT_TRUE(h->reachedPlaybackEnd());

        // Backwards from the end: not bounded.
        ASSERT_TRUE(h->setRate(-1.0));
        ASSERT_TRUE(h.fillAhead(c.rate / 10));
        h.pull(c.rate / 10, c.block, left, right);
        EXPECT_EQ(left[static_cast<std::size_t>(c.rate / 20)], 0.5f);
    }
}

// Each render tells the output how many frames of its clock's count it covered, which is
// what a cut that drops them leaves unheard: the frames it moved the clock by, none at
// the play's end or while it waits for its first fill, all of a fade-out to a stop
// though the render that ends it tells silence.
TEST(EngineOffline, EveryRenderTellsTheFramesItsClockCounted)
{
    for (const Case& c : matrix) {
        SCOPED_TRACE(nameOf(c));
        StagedEssences staged;
        staged.stageConstant(0, static_cast<std::uint32_t>(c.rate), 2 * c.rate, 16384);
        const auto document = documentAt(c.rate, {trackOf(0, {clipAt(0, 2 * c.rate, c.rate, 0)}, "Dialog L")});
        EngineHarness h;
        ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        ASSERT_NE(h.graph->countedFrames, nullptr) << "the render tells the output nothing of its count";
        std::vector<float> left(c.block), right(c.block);
        std::uint64_t counted = 0;
        const auto pullChecked = [&](int blocks) {
            for (int i = 0; i < blocks; ++i) {
                const std::uint64_t before = h->globalFrames->storage.load();
                h.graph->pull(left.data(), right.data(), c.block);
                const std::uint64_t after = h->globalFrames->storage.load();
                ASSERT_EQ(*h.graph->countedFrames, after - before) << "block " << i;
                counted += *h.graph->countedFrames;
            }
        };
        const std::int64_t length = c.rate / 10 + 13; // ends inside a block
        h->setPlaybackEnd(RationalTime(c.rate / 10 + length, c.rate));
        {
            // The producer's reads wait while this is held.
            std::lock_guard reading(h->bookkeeping().cachedReader->stateLock);
            h->seek(RationalTime(c.rate / 10, c.rate));
            ASSERT_TRUE(h->play());
            pullChecked(3);
            EXPECT_EQ(counted, 0U) << "frames counted while the first fill was awaited";
        }
        ASSERT_TRUE(h.fillAhead(c.rate / 2));
        pullChecked(static_cast<int>(length / static_cast<std::int64_t>(c.block)) + 4);
        EXPECT_EQ(counted, static_cast<std::uint64_t>(length)) << "the play to its end";

        h->setPlaybackEnd(RationalTime(2 * c.rate, c.rate));
        h->seek(RationalTime(c.rate / 10, c.rate));
        ASSERT_TRUE(h.fillAhead(c.rate / 2));
        ASSERT_TRUE(h->play());
        pullChecked(static_cast<int>(c.rate / 20 / static_cast<std::int64_t>(c.block)) + 1); // past the fade-in
        h->pause();
        counted = 0;
        pullChecked(static_cast<int>(c.rate / 50 / static_cast<std::int64_t>(c.block)) + 3);
        // The fade-out's frames up to its first silent one: the rest of its render is
        // neither heard nor counted.
        EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(c.rate) / 50, 1) << "the fade-out to the stop";
    }
}

// A loop going back at its end, its first fill held up (a busy machine keeps the
// producer from reading): the render waits for it in silence, counting nothing,
// and every pass is the same frames from the In point on, the first one too.
TEST(EngineOffline, EveryPassStartsOnTheInPointHoweverLateItsFirstFill)
{
    for (const Case& c : matrix) {
        SCOPED_TRACE(nameOf(c));
        StagedEssences staged;
        staged.stageRamp(1, static_cast<std::uint32_t>(c.rate), 2 * c.rate);
        const auto document = documentAt(c.rate, {trackOf(0, {clipAt(0, 2 * c.rate, c.rate, 1)}, "Ramp L")});
        EngineHarness h;
        ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        const std::int64_t inSample = c.rate / 10 + 3;
        const RationalTime in(inSample, c.rate);
        const std::int64_t length = c.rate / 4 + 13; // ends inside a block
        const std::int64_t heard = length + 2 * static_cast<std::int64_t>(c.block);
        h->setPlaybackEnd(in + RationalTime(length, c.rate));
        h->seek(in);
        ASSERT_TRUE(h.fillAhead(c.rate / 2));
        ASSERT_TRUE(h->play());
        std::vector<float> pass, right;
        h.pull(heard, c.block, pass, right);
        ASSERT_TRUE(h->reachedPlaybackEnd());
        EXPECT_EQ(pass[static_cast<std::size_t>(c.rate / 20)], s16((inSample + c.rate / 20) % 32768));

        for (int restart = 0; restart < 2; ++restart) {
            SCOPED_TRACE("restart " + std::to_string(restart));
            std::vector<float> left;
            {
                // The producer's reads wait while this is held.
                std::lock_guard reading(h->bookkeeping().cachedReader->stateLock);
                h->seek(in);
                ASSERT_TRUE(h->play());
                h.pull(3 * static_cast<std::int64_t>(c.block), c.block, left, right);
                EXPECT_EQ(left, std::vector<float>(left.size(), 0.0f));
                EXPECT_EQ(h->globalFrames->storage.load(), 0u) << "frames not played were counted";
            }
            ASSERT_TRUE(h.fillAhead(c.rate / 2));
            h.pull(heard, c.block, left, right);
            ASSERT_EQ(left.size(), pass.size());
            const auto differs = std::mismatch(left.begin(), left.end(), pass.begin()).first - left.begin();
            EXPECT_EQ(differs, std::ssize(left)) << "the pass differs from the first from its frame " << differs;
            EXPECT_EQ(h->advanceHeardClock(), in + RationalTime(length, c.rate));
        }
        EXPECT_EQ(h->counters->snapshot().underrunCallbacks, 0u);
    }
}

// Leaving the place playing for another, by a seek or a change of direction, where the
// output's cut drops nothing of what it queued: the render fades the old place out before
// the new arm, so that its sound ends in the render's own fade, never cut off, and the new
// place comes in faded in. The output renders on its own thread meanwhile, as a device's
// does; the level of one constant clip never moves by more than the two gains' slews a
// frame.
TEST(EngineOffline, LeavingAPlacePlayingFadesItOutBeforeTheNewArm)
{
    enum class Leave { bySeek, byReversing };
    for (const Leave leave : {Leave::bySeek, Leave::byReversing}) {
        for (const Case& c : matrix) {
            SCOPED_TRACE(nameOf(c) + (leave == Leave::bySeek ? ", a seek" : ", reversed"));
            StagedEssences staged;
            staged.stageConstant(0, static_cast<std::uint32_t>(c.rate), 2 * c.rate, 16384); // 0.5
            const auto document = documentAt(c.rate, {trackOf(0, {clipAt(0, 2 * c.rate, c.rate, 0)}, "Dialog L")});
            EngineHarness h;
            ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
            h->seek(RationalTime(c.rate / 2, c.rate));
            ASSERT_TRUE(h.fillAhead(c.rate / 2));
            ASSERT_TRUE(h->play());
            std::vector<float> out;
            std::vector<float> left, right;
            h.pull(c.rate / 10, c.block, left, right); // past the fade-in
            out = left;
            ASSERT_EQ(out.back(), 0.5f) << "not at full level before leaving";

            // The device's thread renders while the main thread leaves.
            std::atomic<bool> rendering{true};
            std::vector<float> during;
            std::thread device([&] {
                std::vector<float> l(c.block), r(c.block);
                while (rendering.load()) {
                    h.graph->pull(l.data(), r.data(), c.block);
                    during.insert(during.end(), l.begin(), l.end());
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            });
            if (leave == Leave::bySeek) {
                h->seek(RationalTime(c.rate, c.rate));
            } else {
                ASSERT_TRUE(h->setRate(-1.0));
                h->pause();
            }
            rendering.store(false);
            device.join();
            out.insert(out.end(), during.begin(), during.end());
            ASSERT_TRUE(h.fillAhead(c.rate / 2));
            ASSERT_TRUE(h->play());
            h.pull(c.rate / 10, c.block, left, right);
            out.insert(out.end(), left.begin(), left.end());

            const float most = 0.5f * 2.0f * renderGainStep(static_cast<double>(c.rate)) * 1.001f + 1e-6f;
            for (std::size_t k = 1; k < out.size(); ++k)
                ASSERT_LE(std::fabs(out[k] - out[k - 1]), most)
                    << "frame " << k << " of " << out.size() << ": the level went from " << out[k - 1] << " to "
                    << out[k] << " in one frame";
            EXPECT_EQ(out.back(), 0.5f) << "the new place did not come in";
        }
    }
}

// A mute while playing asks the output to drop what it queued past a short length and
// have it rendered again; offered, the render goes back that far and renders it as if
// the mute had been made there, the frames it rendered before and the gains it had
// then, and hands back to its rings where those end, frame for frame. It refuses what it
// cannot render so (the frames no longer kept, a gain that moved within them, another
// cut's offer), and plays on.
TEST(EngineOffline, AMuteWhilePlayingRendersAgainWhatTheOutputDroppedAsIfMadeWhereItsSoundWasKept)
{
    constexpr std::int64_t rate = 48000;
    constexpr std::uint32_t block = 512;
    StagedEssences staged;
    staged.stageRamp(0, rate, 4 * rate);
    staged.stageRamp(1, rate, 4 * rate);
    const auto document = documentAt(
        rate, {trackOf(0, {clipAt(0, 4 * rate, rate, 0)}, "Ramp L"), trackOf(1, {clipAt(0, 4 * rate, rate, 1, 777)}, "Ramp R")});
    const auto open = statesWith(document, -1, -1);
    const auto muted = statesWith(document, 1, -1);
    // What a play from the start gives from frame `at` on, muted there.
    const auto mutedAt = [&](std::int64_t at, std::int64_t frames) {
        EngineHarness g;
        EXPECT_TRUE(g->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        g->setMonitorStates(open);
        EXPECT_TRUE(g.fillAhead(at + frames));
        g->play();
        std::vector<float> left, right;
        g.pull(at, block, left, right);
        g->setMonitorStates(muted);
        g.pull(frames, block, left, right);
        return std::pair{left, right};
    };
    struct Row {
        const char* what;
        std::int64_t played;     // before the mute, which is rendered a block later
        std::uint64_t offered;   // frames the output offers to drop
        bool otherCut = false;   // the offer is another cut's
        bool unmutedAfter = false; // unmuted a block after the mute, the offer for the unmute
        bool taken;
    };
    const std::vector<Row> rows = {
        {"taken: rendered again from the first frame dropped", 24 * block, 3000, false, false, true},
        {"taken, the frames dropped reaching back to a block's start", 24 * block, 2 * block, false, false, true},
        {"the frames dropped no longer kept", 80 * block, RingRenderState::kKeptFrames + 1, false, false, false},
        {"another cut's offer", 24 * block, 3000, true, false, false},
        {"a gain still moving within the frames dropped", 24 * block, 3000, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Pulled after the offer: what is rendered again, and four blocks from the rings
        // after it.
        const std::int64_t after =
            (static_cast<std::int64_t>(std::min<std::uint64_t>(row.offered, RingRenderState::kKeptFrames)) / block + 4)
            * block;
        EngineHarness h;
        ASSERT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        h->setMonitorStates(open);
        EXPECT_TRUE(h.graph->cutsAsked.empty()) << "a change while stopped asked a cut";
        ASSERT_TRUE(h.fillAhead(row.played + 3 * block + after));
        h->play();
        std::vector<float> left, right;
        h.pull(row.played, block, left, right);
        h->setMonitorStates(muted);
        ASSERT_EQ(h.graph->cutsAsked, std::vector<QueuedSoundCut>{QueuedSoundCut::rerender});
        // The mute is rendered, at the end of what the output holds.
        h.pull(block, block, left, right);
        std::int64_t counted = row.played + block;
        std::uint64_t serial = 1;
        if (row.unmutedAfter) {
            h->setMonitorStates(open);
            h.pull(block, block, left, right);
            counted += block;
            serial = 2;
        }
        h.graph->offer = AudioGraph::RewindOffer{row.otherCut ? serial + 1 : serial, row.offered};
        h.pull(after, block, left, right);
        EXPECT_EQ(h.graph->rewoundSerials, row.taken ? std::vector<std::uint64_t>{serial} : std::vector<std::uint64_t>{});
        if (row.unmutedAfter)
            continue;
        const auto expected = row.taken ? mutedAt(counted - static_cast<std::int64_t>(row.offered), after)
                                        : mutedAt(row.played, block + after);
        const std::size_t skip = row.taken ? 0 : block;
        for (std::size_t k = 0; k < static_cast<std::size_t>(after); ++k) {
            ASSERT_EQ(left[k], expected.first[skip + k])
                << k << (row.taken && k >= row.offered ? ", from the rings" : "");
            ASSERT_EQ(right[k], expected.second[skip + k])
                << k << (row.taken && k >= row.offered ? ", from the rings" : "");
        }
        EXPECT_EQ(h->advanceHeardClock(),
            RationalTime(counted + after - (row.taken ? static_cast<std::int64_t>(row.offered) : 0), rate));
    }
}
