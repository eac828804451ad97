// The play region's end with the real engine and its heard clock under the
// window's display frames: an output plays what the render gives from a
// queue of its own, the heard position moves on in whole samples, and an In
// and an Out wherever they fall (between two samples or on one) stop the
// transport at the end and send it back to the In point, or loop it.
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/main-window/TransportMath.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace turnvale;

namespace playregion {

using testing_window::secs;

constexpr std::int64_t rate = 48000;
// The output's queue, which is also the latency it reports.
constexpr double queueSeconds = 0.04;
constexpr std::uint32_t block = 512;
constexpr double blockSeconds = 512.0 / 48000;
// The render stops on the sample nearest the Out point.
const RationalTime halfASample(1, 2 * rate);

RationalTime ntscFrames(std::int64_t n) { return RationalTime(n * 1001, 30000); }

// One track of three clips over a staged ramp; the edges of the middle clip
// and the document's end fall between two samples.
TimelineDocument rampDocument()
{
    const RationalTime end = ntscFrames(599);
    auto document = testing_views::documentWithTracks({{testing_views::clipAt(1, RationalTime::zero, ntscFrames(17)),
        testing_views::clipAt(2, ntscFrames(17), ntscFrames(30)),
        testing_views::clipAt(3, ntscFrames(47), end - ntscFrames(47))}});
    for (TimelineClip& clip : document.tracks[0].clips) {
        clip.sourceStart = clip.timelineRange->start;
        TimelineSourceReference reference;
        reference.essenceIndex = 0;
        reference.essenceChannel = 1;
        clip.sourceReferences.push_back(reference);
    }
    document.tracks[0].channelCount = 1;
    document.essences = {playbacktest::essenceAt(0, rate)};
    document.timelineDuration = end;
    return document;
}

struct Region {
    const char* name;
    RationalTime in, out;
    bool clip = false;
};

// The window over the engine on an output that keeps its queue full: it asks
// for a block whenever the queue has room and plays frame n of what it was
// given at n / rate seconds, the queue's length after it asked for it. Time
// moves in steps of a millisecond, the engine's clock and the window's
// timers together.
struct EngineWindow {
    playbacktest::StagedEssences staged;
    playbacktest::EngineHarness h;
    std::optional<PlaybackEnginePort> port;
    testing_window::ModelRig window;
    std::int64_t delivered = 0;
    // When the output has played the last frame before the play region's end.
    std::optional<double> endHeardAt;
    std::vector<float> left = std::vector<float>(block), right = std::vector<float>(block);

    EngineWindow()
    {
        staged.stageRamp(0, rate, 21 * rate);
        const TimelineDocument document = rampDocument();
        EXPECT_TRUE(h->load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache).ready());
        h.graph->latency = queueSeconds;
        port.emplace(*h.engine);
        window.coordinator.engineInUse = &*port;
        window.open(document);
        runUntil(0.1, [] { return false; }); // the output runs before the first play
    }
    MainWindowModel& model() { return *window.model; }
    // Selects the region as a ruler drag or the marks do, the playhead at its start.
    MainWindowModel& select(const Region& region)
    {
        model().setSelection(region.clip ? TimelineSelection::ofClips({{10, 2}})
                                         : TimelineSelection::ofTimeRange({region.in, region.out}));
        model().seekToSelectionStart();
        return model();
    }
    double now() const { return window.timers.nowSeconds(); }
    static double seconds(std::int64_t frames) { return static_cast<double>(frames) / static_cast<double>(rate); }
    static void setClock(double seconds)
    {
        playbacktest::testClockNanos().store(std::llround((1000.0 + seconds) * 1e9));
    }
    void step()
    {
        const double next = now() + 0.001;
        EXPECT_TRUE(h.fillAhead(rate / 4));
        for (;;) {
            const double at = seconds(delivered + block) - queueSeconds;
            if (at > next)
                break;
            setClock(std::max(at, now()));
            const bool ended = h->reachedPlaybackEnd();
            const std::uint64_t before = h->globalFrames->storage.load();
            h.graph->pull(left.data(), right.data(), block);
            const auto rendered = static_cast<std::int64_t>(h->globalFrames->storage.load() - before);
            if (!ended && h->reachedPlaybackEnd() && !endHeardAt)
                endHeardAt = seconds(delivered + rendered);
            delivered += block;
        }
        setClock(next);
        window.timers.advance(0.001);
    }
    // Steps until `done` holds, for `seconds` at most; whether it came.
    template <typename Done>
    bool runUntil(double seconds, Done done)
    {
        for (const double until = now() + seconds; now() < until;) {
            step();
            if (done())
                return true;
        }
        return false;
    }
    bool playing() const { return window.model->transportClock.state == TransportClock::State::playing; }
};

// In at a ruler click near 0.5 s, Out 30 frames of 24 fps later; and the
// middle clip, whose edges are 29.97 fps frames.
const std::vector<Region> regions = {
    {"In and Out between samples, the end's sample short of the Out point", microsecondTime(0.500004),
        microsecondTime(0.500004) + RationalTime(30, 24)},
    {"In and Out between samples, the end's sample past the Out point", microsecondTime(0.500015),
        microsecondTime(0.500015) + RationalTime(30, 24)},
    {"In and Out on whole samples", secs(1, 2), secs(7, 4)},
    {"a clip selection between samples", ntscFrames(17), ntscFrames(47), true},
};

// Space with the loop off plays the region once: the transport stops when its
// end has been heard, not before, and goes back to the In point, Play shown;
// the next Space plays it again, and so does a slow shuttle.
TEST(MainWindowPlayRegionEngine, ARegionPlayedWithTheLoopOffStopsAtItsEndAndGoesBackToItsStart)
{
    for (const Region& region : regions) {
        SCOPED_TRACE(region.name);
        EngineWindow rig;
        MainWindowModel& model = rig.select(region);
        ASSERT_EQ(model.currentPlayheadPosition(), region.in);
        for (const char* start : {"Space", "Space again", "slow shuttle"}) {
            SCOPED_TRACE(start);
            const bool shuttle = start[0] == 's';
            rig.endHeardAt.reset();
            if (shuttle)
                model.shuttleSlow(+1);
            else
                model.togglePlayback();
            ASSERT_TRUE(rig.playing());
            RationalTime lastHeard = region.in;
            const bool stopped = rig.runUntil(3 * (region.out - region.in).seconds() + 1.0, [&] {
                if (rig.playing())
                    lastHeard = model.currentPlayheadPosition();
                return !rig.playing();
            });
            ASSERT_TRUE(stopped) << "still playing, silent, at " << lastHeard.seconds() << " s";
            EXPECT_LE(lastHeard, region.out + halfASample);
            EXPECT_FALSE(rig.port->isRunning());
            EXPECT_EQ(model.transportClock.position(), region.in);
            EXPECT_EQ(model.currentPlayheadPosition(), region.in);
            // Seen within a display frame or two after the end was heard (the
            // reading catches up with the sound gradually). The test's output
            // plays a shuttle's frames at normal speed: its time is not the
            // heard clock's.
            ASSERT_TRUE(rig.endHeardAt);
            if (shuttle)
                continue;
            EXPECT_GE(rig.now(), *rig.endHeardAt) << "stopped before the end was heard";
            EXPECT_LE(rig.now(), *rig.endHeardAt + 0.034) << "stopped late";
        }
    }
}

// Stop pressed as the end is on its way parks where the sound ends, the end's
// sample; Space from there ends the region at once and goes back to the In
// point instead of playing silence, as it does from the document's end.
TEST(MainWindowPlayRegionEngine, SpaceFromTheParkAtTheEndGoesBackToTheStart)
{
    for (const Region& region : regions) {
        SCOPED_TRACE(region.name);
        EngineWindow rig;
        MainWindowModel& model = rig.select(region);
        model.togglePlayback();
        ASSERT_TRUE(rig.runUntil(3.0, [&] { return rig.h->reachedPlaybackEnd(); }));
        model.stopTransport();
        ASSERT_TRUE(rig.runUntil(1.0, [&] { return !rig.h->isSounding(); }));
        const RationalTime parked = model.currentPlayheadPosition();
        EXPECT_LE(parked, region.out + halfASample);
        EXPECT_GE(parked + halfASample, region.out);

        model.togglePlayback();
        ASSERT_TRUE(rig.runUntil(0.2, [&] { return !rig.playing(); })) << "played silence from the end";
        EXPECT_EQ(model.transportClock.position(), region.in);

        // So does Space from the document's end, past the region.
        model.goToEnd();
        model.togglePlayback();
        ASSERT_TRUE(rig.runUntil(0.2, [&] { return !rig.playing(); })) << "played silence from the document's end";
        EXPECT_EQ(model.transportClock.position(), region.in);
    }
}

// With the loop on, the region's end sends play back to the In point pass
// after pass, once a pass, the position never past the Out point; so does the
// document's end, between two samples, with nothing selected.
TEST(MainWindowPlayRegionEngine, ALoopedRegionGoesBackAtItsEndWhereverItFalls)
{
    std::vector<Region> loops = regions;
    loops.push_back({"the whole document", RationalTime::zero, ntscFrames(599)});
    for (const Region& region : loops) {
        SCOPED_TRACE(region.name);
        EngineWindow rig;
        MainWindowModel& model = rig.model();
        model.setLoopPlaybackEnabled(true);
        if (region.in == RationalTime::zero)
            model.moveTransport(region.out - secs(1, 4), PlayheadReveal::none);
        else
            rig.select(region);
        model.togglePlayback();
        const RationalTime from = model.currentPlayheadPosition();
        // Two and a half passes: two restarts, each once (the pass before a
        // restart runs out to the Out point and ends nothing); the document's
        // first pass is a quarter of a second, its next one the whole of it.
        const int passes = region.in == RationalTime::zero ? 1 : 2;
        const std::uint64_t arms = rig.h->armGeneration();
        int restarts = 0;
        RationalTime last = from;
        rig.runUntil(2.5 * (region.out - from).seconds(), [&] {
            const RationalTime position = model.currentPlayheadPosition();
            EXPECT_LE(position, region.out + halfASample);
            if (position < last)
                ++restarts;
            last = position;
            return false;
        });
        EXPECT_TRUE(rig.playing());
        EXPECT_EQ(restarts, passes);
        EXPECT_EQ(rig.h->armGeneration() - arms, static_cast<std::uint64_t>(passes))
            << "restarted more than once a pass";
        model.togglePlayback();
        EXPECT_FALSE(rig.playing());
    }
}

} // namespace playregion
