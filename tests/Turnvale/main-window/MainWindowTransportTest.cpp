#include "tests/Turnvale/main-window/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace turnvale;
using namespace turnvale::testing_window;

namespace {

class MainWindowTransportTest : public ::testing::Test {
protected:
    void SetUp() override { rig.open(timedDocument(60)); }

    // Puts the transport at `t`, stopped, with the engine armed there.
    void stopAt(RationalTime t) { model().moveTransport(t, PlayheadReveal::none); }
    MainWindowModel& model() { return *rig.model; }
    FakeEngine& engine() { return rig.engine(); }
    void setSelection(RationalTime start, RationalTime end)
    {
        model().setSelection(TimelineSelection::ofTimeRange({start, end}));
    }

    ModelRig rig;
};

} // namespace

TEST_F(MainWindowTransportTest, PlayStartsFromThePlayheadAndPauseFreezesWhereTheEngineIs)
{
    stopAt(secs(16, 5));
    model().togglePlayback();
    EXPECT_EQ(engine().rates.back(), 1);
    EXPECT_EQ(model().shuttleRate, 1);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::playing);
    EXPECT_EQ(model().transportClock.playbackStartPosition, secs(16, 5));
    EXPECT_FALSE(model().checksPlayRegionEnd()); // no loop, no selection
    // The picture follows the engine while it plays, also where the engine
    // holds the start until its audio is heard (it then gives no rate).
    EXPECT_FALSE(rig.video.controller.stoppedPositionBox->get());

    engine().position = secs(5);
    model().togglePlayback();
    EXPECT_EQ(engine().rates.back(), 0);
    EXPECT_EQ(model().shuttleRate, 0);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
    EXPECT_EQ(model().transportClock.position(), secs(5));
    EXPECT_EQ(rig.video.controller.stoppedPositionBox->get(), 5.0);
}

// Play, shuttle and the rendered-effects switch each tell the output as it is:
// none, or still coming up (the sound server has not answered yet).
TEST_F(MainWindowTransportTest, PlayWithoutAnOutputShowsTheNoticeAndStaysStopped)
{
    using Kind = AudioOutputNotice::Kind;
    const std::pair<const char*, std::function<void(MainWindowModel&)>> starts[] = {
        {"play", [](MainWindowModel& m) { m.togglePlayback(); }},
        {"shuttle", [](MainWindowModel& m) { m.shuttle(1); }},
        {"rendered effects", [](MainWindowModel& m) { m.setPlayRenderedEffects(!m.playRenderedEffects()); }},
    };
    for (const auto& [name, start] : starts)
        for (const bool comingUp : {false, true}) {
            SCOPED_TRACE(std::string(name) + (comingUp ? ", coming up" : ", no output"));
            model().dismissAudioOutputNotice();
            engine().outputWorks = false;
            engine().renderedEffectsWork = false;
            engine().comingUp = comingUp;
            start(model());
            ASSERT_TRUE(model().audioOutputNotice);
            EXPECT_EQ(model().audioOutputNotice->kind, comingUp ? Kind::comingUp() : Kind::noOutput());
            EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
            EXPECT_EQ(model().shuttleRate, 0);
        }

    engine().outputWorks = true;
    engine().comingUp = false;
    model().togglePlayback(); // a working play hides the notice
    EXPECT_FALSE(model().audioOutputNotice);
}

// Without a compiled timeline the engine never runs, so the toggle reads the clock.
TEST_F(MainWindowTransportTest, WithoutATimelinePlayPausesOnTheClock)
{
    engine().timelineLoaded = false;
    stopAt(secs(2));
    model().togglePlayback();
    EXPECT_EQ(model().transportClock.state, TransportClock::State::playing);
    model().togglePlayback();
    EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
    // It paused where the clock was, not at the engine's zero.
    EXPECT_GE(model().transportClock.position(), secs(2));
}

// Stop reads the engine's position, so the next Play starts where the counters show.
TEST_F(MainWindowTransportTest, StopFreezesWhereTheAudioIs)
{
    stopAt(secs(1));
    model().togglePlayback();
    engine().position = secs(7);
    const auto seeksBefore = engine().seeks.size();
    model().stopTransport();
    EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
    EXPECT_EQ(model().transportClock.position(), secs(7));
    EXPECT_EQ(model().currentPlayheadPosition(), secs(7));
    EXPECT_EQ(engine().seeks.size(), seeksBefore); // the engine keeps its own position
    EXPECT_FALSE(engine().running);
}

// After a stop the audio already on its way is still heard: the playhead, the
// counters and the picture follow the engine until it has been, then the
// clock parks where the sound ended, which is where the engine goes on from.
TEST_F(MainWindowTransportTest, AfterAStopThePlayheadFollowsTheAudioStillHeardAndParksWhereItEnds)
{
    struct Row {
        const char* name;
        void (*stop)(MainWindowModel&);
    };
    for (const Row& row : {Row{"pause", [](MainWindowModel& m) { m.togglePlayback(); }},
             Row{"stop", [](MainWindowModel& m) { m.stopTransport(); }},
             Row{"shuttle stop", [](MainWindowModel& m) { m.stopShuttle(); }}}) {
        SCOPED_TRACE(row.name);
        stopAt(secs(1));
        model().togglePlayback();
        engine().position = secs(5);
        engine().sounding = true;
        row.stop(model());
        EXPECT_FALSE(engine().running);
        EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
        EXPECT_EQ(model().currentPlayheadPosition(), secs(5));

        engine().position = secs(503, 100);
        EXPECT_TRUE(model().isFollowingStoppedAudio());
        EXPECT_EQ(model().currentPlayheadPosition(), secs(503, 100));
        EXPECT_EQ(MainWindowModel::canvasPlayhead(true, engine(), model().transportClock, true), secs(503, 100));
        EXPECT_FALSE(rig.video.controller.stoppedPositionBox->get()) << "the picture follows the engine meanwhile";
        rig.timers.advance(0.05);
        EXPECT_TRUE(model().isFollowingStoppedAudio());

        engine().position = secs(506, 100);
        engine().sounding = false;
        rig.timers.advance(0.02);
        EXPECT_FALSE(model().isFollowingStoppedAudio());
        EXPECT_EQ(model().transportClock.position(), secs(506, 100));
        EXPECT_EQ(model().currentPlayheadPosition(), secs(506, 100));
        EXPECT_EQ(rig.video.controller.stoppedPositionBox->get(), 5.06);
    }

    // A move meanwhile wins: the clock stays where it was put.
    model().togglePlayback();
    engine().position = secs(8);
    engine().sounding = true;
    model().togglePlayback();
    model().beginPlayheadDrag(secs(2));
    EXPECT_EQ(model().currentPlayheadPosition(), secs(2));
    engine().sounding = false;
    rig.timers.advance(0.05);
    EXPECT_EQ(model().transportClock.position(), secs(2));
    model().endPlayheadDrag(secs(2));
}

TEST_F(MainWindowTransportTest, PlayWhileAnOpenIsPreparingOnlyStopsAudio)
{
    rig.coordinator.phase = PreparingPlaybackState::Phase::readingFile;
    const int pauses = engine().pauses;
    model().togglePlayback();
    EXPECT_EQ(engine().pauses, pauses + 1);
    EXPECT_EQ(rig.coordinator.cancels, 0);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
    model().shuttle(+1); // ignored while preparing
    EXPECT_EQ(engine().rates.size(), 0u);
}

TEST_F(MainWindowTransportTest, ShuttleLadderThroughTheEngine)
{
    for (int i = 0; i < 4; ++i)
        model().shuttle(+1);
    EXPECT_EQ(engine().rates, (std::vector<double>{1, 2, 4, 4}));
    model().shuttle(-1);
    EXPECT_EQ(engine().rates.back(), -1);
    model().shuttleSlow(+1);
    EXPECT_EQ(engine().rates.back(), 0.5);
    model().shuttle(+1);
    EXPECT_EQ(engine().rates.back(), 1);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::playing);

    // Shuttle stop in reverse: the clock stops at the engine's position.
    model().shuttle(-1);
    engine().position = secs(12);
    model().stopShuttle();
    EXPECT_EQ(model().shuttleRate, 0);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
    EXPECT_EQ(model().transportClock.position(), secs(12));
    EXPECT_EQ(rig.video.controller.stoppedPositionBox->get(), 12.0);
}

TEST_F(MainWindowTransportTest, FrameStepsSeekAndSoundAGrain)
{
    stopAt(secs(1));
    model().stepFrame(+1);
    const RationalTime landed(1041666667, 1000000000);
    EXPECT_EQ(model().transportClock.position(), landed);
    EXPECT_EQ(engine().seeks.back(), landed);
    ASSERT_FALSE(engine().grains.empty());
    EXPECT_DOUBLE_EQ(engine().grains.back().first, 1.0 + 1.0 / 24); // the grain takes the unrounded time
    EXPECT_EQ(engine().grains.back().second, 45);

    stopAt(secs(1, 100));
    model().stepFrame(-1);
    EXPECT_EQ(model().transportClock.position(), RationalTime::zero);

    // Stepping while playing pauses first.
    model().togglePlayback();
    engine().position = secs(2);
    model().stepFrame(+1);
    EXPECT_FALSE(engine().running);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
}

TEST(MainWindowTransportNoDurationTest, ForwardStepStaysButStillSeeksAndSounds)
{
    ModelRig rig;
    auto document = timedDocument(60);
    document.timelineDuration.reset();
    document.timecode.reset(); // 1/30 s frames
    rig.open(document);
    rig.model->moveTransport(secs(2), PlayheadReveal::none);
    rig.model->stepFrame(+1);
    EXPECT_EQ(rig.model->transportClock.position(), secs(2));
    EXPECT_EQ(rig.engine().seeks.back(), secs(2));
    EXPECT_EQ(rig.engine().grains.size(), 1u);
    rig.model->stepFrame(-1);
    EXPECT_EQ(rig.model->transportClock.position(), RationalTime::fromSeconds(2.0 - 1.0 / 30));
    rig.model->goToEnd(); // nothing without a duration
    EXPECT_EQ(rig.model->transportClock.position(), RationalTime::fromSeconds(2.0 - 1.0 / 30));
}

TEST_F(MainWindowTransportTest, JumpsStopAndMoveTheClock)
{
    stopAt(secs(7, 2));
    model().rewind(5);
    EXPECT_EQ(model().transportClock.position(), RationalTime::zero);
    stopAt(secs(58));
    model().fastForward(5);
    EXPECT_EQ(model().transportClock.position(), secs(60));
    model().returnToStart();
    EXPECT_EQ(model().transportClock.position(), RationalTime::zero);
    EXPECT_EQ(engine().seeks.back(), RationalTime::zero);
    model().goToEnd();
    EXPECT_EQ(model().transportClock.position(), secs(60));
    EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
}

TEST_F(MainWindowTransportTest, SeekWhilePlayingKeepsTheShuttleSpeedAndDirection)
{
    stopAt(secs(10));
    model().shuttle(-1);
    model().shuttle(-1); // -2
    ASSERT_EQ(model().shuttleRate, -2);
    model().seekTimeline(secs(30), PlayheadReveal::ifOutside);
    EXPECT_EQ(engine().seeks.back(), secs(30));
    EXPECT_EQ(engine().rates.back(), -2); // re-sent after the seek re-armed forwards
    EXPECT_EQ(engine().direction, -1);
    EXPECT_EQ(model().shuttleRate, -2);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::playing);
    EXPECT_EQ(model().transportClock.playbackStartPosition, secs(30));
}

TEST_F(MainWindowTransportTest, DraggingThePlayheadResumesForwardAtSpeedOne)
{
    stopAt(secs(4));
    model().shuttle(+1);
    model().shuttle(+1); // 2x
    model().beginPlayheadDrag(secs(5));
    EXPECT_FALSE(engine().running);
    EXPECT_TRUE(model().isDraggingTimelinePlayhead);
    const auto seeks = engine().seeks.size();
    model().dragPlayhead(secs(8));
    EXPECT_EQ(model().transportClock.position(), secs(8));
    EXPECT_EQ(engine().seeks.size(), seeks); // the engine waits for the release
    model().endPlayheadDrag(secs(10));
    EXPECT_EQ(engine().seeks.back(), secs(10));
    EXPECT_TRUE(engine().running);
    EXPECT_EQ(engine().direction, 1);
    EXPECT_EQ(model().shuttleRate, 0);
    EXPECT_FALSE(model().isDraggingTimelinePlayhead);
    EXPECT_FALSE(model().wasPlayingAtDragStart);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::playing);
}

TEST_F(MainWindowTransportTest, SelectionEndStopsAndReturnsToItsStart)
{
    setSelection(secs(5), secs(8));
    stopAt(secs(6));
    model().togglePlayback();
    ASSERT_TRUE(model().checksPlayRegionEnd());
    const auto viewport = model().effectiveViewport();

    engine().position = secs(7);
    rig.timers.advance(1.0 / 60);
    EXPECT_TRUE(engine().running);

    engine().position = secs(8);
    rig.timers.advance(1.0 / 60);
    EXPECT_FALSE(engine().running);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::stopped);
    EXPECT_EQ(model().transportClock.position(), secs(5));
    EXPECT_EQ(model().effectiveViewport(), viewport); // no scrolling
    EXPECT_FALSE(model().checksPlayRegionEnd());
}

TEST_F(MainWindowTransportTest, SelectionEndLoopsWhenTheLoopIsOn)
{
    model().setLoopPlaybackEnabled(true);
    setSelection(secs(5), secs(8));
    stopAt(secs(20)); // already past the end: the first tick acts
    model().togglePlayback();
    rig.timers.advance(1.0 / 60);
    EXPECT_EQ(engine().seeks.back(), secs(5));
    EXPECT_TRUE(engine().running);
    EXPECT_EQ(model().transportClock.state, TransportClock::State::playing);
    EXPECT_EQ(model().transportClock.playbackStartPosition, secs(5));
    EXPECT_TRUE(model().checksPlayRegionEnd());

    // Turning the loop off while playing with no selection ends the check at once.
    model().setSelection(TimelineSelection::none());
    EXPECT_TRUE(model().checksPlayRegionEnd()); // the whole timeline loops
    model().setLoopPlaybackEnabled(false);
    EXPECT_FALSE(model().checksPlayRegionEnd());
}

TEST_F(MainWindowTransportTest, AnEmptySelectionLoopsTheWholeTimeline)
{
    model().setLoopPlaybackEnabled(true);
    setSelection(secs(5), secs(5));
    stopAt(secs(59));
    model().togglePlayback();
    engine().position = secs(61);
    rig.timers.advance(1.0 / 60);
    EXPECT_EQ(engine().seeks.back(), RationalTime::zero);
    EXPECT_TRUE(engine().running);
}

// The display frame checks the end while playing: inside the region it only
// compares the position, settling nothing and looking nothing up, until the
// end is crossed. A loop goes back once the render has reached the end; a
// stop waits until the end has been heard.
TEST(MainWindowPlayRegion, TicksInsideTheRegionSettleNothingUntilTheEnd)
{
    struct Row {
        const char* name;
        bool loop;
        std::optional<TimelineSelection> selection;
        RationalTime start, end;
    };
    const std::vector<Row> rows = {
        {"whole timeline", true, std::nullopt, secs(0), secs(60)},
        {"time selection", false, TimelineSelection::ofTimeRange({secs(5), secs(8)}), secs(5), secs(8)},
        {"looped time selection", true, TimelineSelection::ofTimeRange({secs(5), secs(8)}), secs(5), secs(8)},
        {"clip selection", false, TimelineSelection::ofClips({{10, 2}}), secs(5), secs(8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelRig rig;
        auto document = timedDocument(60);
        document.tracks[0].clips = {
            clipAt(1, secs(0), secs(5)), clipAt(2, secs(5), secs(3)), clipAt(3, secs(8), secs(52))};
        rig.open(document);
        MainWindowModel& model = *rig.model;
        FakeEngine& engine = rig.engine();
        model.setLoopPlaybackEnabled(row.loop);
        if (row.selection)
            model.setSelection(*row.selection);
        model.moveTransport(row.start + secs(1, 2), PlayheadReveal::none);
        model.togglePlayback();
        rig.timers.pump(); // the settings' change notices
        ASSERT_TRUE(model.checksPlayRegionEnd());
        ASSERT_FALSE(engine.playbackEnds.empty());
        EXPECT_EQ(engine.playbackEnds.back(), row.end); // nothing past it is heard

        int changes = 0;
        QObject::connect(&model, &MainWindowModel::changed, [&changes] { ++changes; });
        const auto seeks = engine.seeks.size();
        engine.position = row.end - secs(1, 100);
        rig.coordinator.sessionReads = 0;
        rig.timers.advance(1.0);
        EXPECT_EQ(changes, 0);
        // Two looks at the session a frame, at most.
        const auto frames =
            static_cast<int>(std::ceil(1.0 / std::chrono::duration<double>(FrameTicker::interval).count()));
        EXPECT_LE(rig.coordinator.sessionReads, 2 * frames);
        EXPECT_EQ(engine.seeks.size(), seeks);
        EXPECT_TRUE(engine.running);

        engine.renderedToEnd = true; // the end is on its way to the listener
        rig.timers.advance(1.0 / 60);
        if (row.loop) {
            EXPECT_EQ(engine.seeks.back(), row.start);
            EXPECT_TRUE(engine.running);
            EXPECT_EQ(model.transportClock.playbackStartPosition, row.start);
            EXPECT_TRUE(model.checksPlayRegionEnd());
            EXPECT_GT(changes, 0);
            // The pass before the restart is still heard, on to its end: that
            // end was crossed already.
            const auto restarts = engine.seeks.size();
            engine.readingLastPass = true;
            engine.position = row.end;
            rig.timers.advance(1.0 / 60);
            EXPECT_EQ(engine.seeks.size(), restarts) << "restarted again on the last pass's end";
            EXPECT_TRUE(engine.running);
            continue;
        }
        EXPECT_TRUE(engine.running);
        EXPECT_EQ(changes, 0);
        // Still the pass before a re-arm (the user moved the playhead while
        // the end was on its way): its end is not the new play's.
        engine.readingLastPass = true;
        engine.position = row.end;
        rig.timers.advance(1.0 / 60);
        EXPECT_TRUE(engine.running) << "stopped on the end of the pass before a re-arm";
        engine.readingLastPass = false;
        engine.position = row.end; // heard
        rig.timers.advance(1.0 / 60);
        EXPECT_FALSE(engine.running);
        EXPECT_EQ(model.transportClock.position(), row.start);
        EXPECT_FALSE(model.checksPlayRegionEnd());
    }
}

// The end the engine holds follows the selection, the loop switch and the document.
TEST(MainWindowPlayRegion, TheEngineIsToldTheEndOfEachNewRegion)
{
    ModelRig rig;
    rig.open(timedDocument(60));
    MainWindowModel& model = *rig.model;
    const auto lastEnd = [&] { return rig.engine().playbackEnds.back(); };
    model.setLoopPlaybackEnabled(true);
    EXPECT_EQ(lastEnd(), secs(60));
    model.setSelection(TimelineSelection::ofTimeRange({secs(5), secs(8)}));
    EXPECT_EQ(lastEnd(), secs(8));
    model.setSelection(TimelineSelection::none());
    EXPECT_EQ(lastEnd(), secs(60));
    model.setLoopPlaybackEnabled(false);
    EXPECT_EQ(lastEnd(), std::nullopt);
    model.setLoopPlaybackEnabled(true);
    rig.open(timedDocument(30)); // the region of the new document
    EXPECT_EQ(lastEnd(), secs(30));
}

TEST_F(MainWindowTransportTest, NoLoopAndNoSelectionChecksNoEnd)
{
    model().togglePlayback();
    EXPECT_FALSE(model().checksPlayRegionEnd());
    engine().position = secs(70);
    rig.timers.advance(1.0);
    EXPECT_TRUE(engine().running); // plays past the end
}

TEST_F(MainWindowTransportTest, EachPlaySpanStartsWithFollowingAllowed)
{
    model().setCenterPlayheadDuringPlayback(true);
    model().setFollowSuppressedThisPlaySpan(true);
    EXPECT_FALSE(model().shouldFollowPlayhead());
    model().togglePlayback();
    EXPECT_TRUE(model().shouldFollowPlayhead());
    int commits = 0;
    model().handlers().commitFollowViewport = [&] { ++commits; };
    model().togglePlayback();
    EXPECT_EQ(commits, 1); // following turned off
}

TEST_F(MainWindowTransportTest, WithoutADocumentOnlyTheClockMoves)
{
    ModelRig empty;
    empty.model->togglePlayback();
    empty.model->shuttle(+1);
    empty.model->stepFrame(+1);
    EXPECT_TRUE(empty.engine().rates.empty());
    empty.model->fastForward(5);
    EXPECT_EQ(empty.model->transportClock.position(), secs(5));
    EXPECT_TRUE(empty.engine().seeks.empty());
}

// The window's display frame is one tick of the shared frame ticker: it moves
// the heard position on, checks the play region's end against what it read,
// and only then do the views paint (the counters, the playhead), so they show
// the frame's own reading and never a position past the end while the
// transport plays. No timer of its own runs beside it.
TEST(MainWindowFrame, EachFrameReadsTheHeardPositionChecksTheEndAndThenThePaintShowsIt)
{
    struct Row {
        const char* name;
        bool loop;
    };
    for (const Row& row : {Row{"selection", false}, Row{"looped selection", true}}) {
        // Plays started at several moments between two frames.
        for (const double phase : {0.0, 0.004, 0.009, 0.013}) {
            SCOPED_TRACE(std::string(row.name) + ", play " + std::to_string(phase) + " s after a frame");
            ModelRig rig;
            rig.open(timedDocument(60));
            MainWindowModel& model = *rig.model;
            FakeEngine& engine = rig.engine();
            model.setLoopPlaybackEnabled(row.loop);
            model.setSelection(TimelineSelection::ofTimeRange({secs(5), secs(8)}));
            model.moveTransport(secs(77, 10), PlayheadReveal::none);
            rig.timers.pump();
            rig.timers.advance(phase);

            // The engine's heard position runs at the device's pace from the
            // play (or the loop's restart); the render is 40 ms ahead of it.
            double playedAt = rig.timers.nowSeconds();
            RationalTime from = secs(77, 10);
            std::size_t arms = engine.seeks.size();
            std::optional<double> readAt;
            engine.heardClock = [&]() -> std::pair<RationalTime, bool> {
                readAt = rig.timers.nowSeconds();
                if (!engine.running)
                    return {engine.position, false};
                if (engine.seeks.size() != arms) { // re-armed: plays on from there
                    arms = engine.seeks.size();
                    from = engine.seeks.back();
                    playedAt = rig.timers.nowSeconds();
                }
                const RationalTime heard = from + rationalFromSeconds(rig.timers.nowSeconds() - playedAt);
                engine.renderedToEnd = heard + rationalFromSeconds(0.04) >= secs(8);
                return {heard, true};
            };
            // A view painting on every frame (as the counters and the meters
            // may already be doing when the play starts): what it shows.
            struct Painted {
                double at;
                bool playing;
                RationalTime position;
                std::optional<double> readAt;
            };
            std::vector<Painted> painted;
            const auto view = rig.timers.frames().subscribe([&] {
                painted.push_back(
                    {rig.timers.nowSeconds(), model.transportClock.state == TransportClock::State::playing,
                        model.currentPlayheadPosition(), readAt});
            });
            model.togglePlayback();
            ASSERT_TRUE(engine.running);
            EXPECT_EQ(rig.timers.activeCount(true), 0u) << "a timer of its own beside the frame";
            rig.timers.advance(0.6);
            rig.timers.frames().unsubscribe(view);

            ASSERT_GT(painted.size(), 30u);
            int restarts = 0;
            for (std::size_t i = 0; i < painted.size(); ++i) {
                const Painted& frame = painted[i];
                SCOPED_TRACE(frame.at);
                if (!frame.playing)
                    continue;
                EXPECT_LT(frame.position.seconds(), 8.0) << "painted past the Out point while playing";
                EXPECT_EQ(frame.readAt, frame.at) << "painted a reading of an earlier moment";
                if (i > 0 && frame.position < painted[i - 1].position)
                    ++restarts;
            }
            if (row.loop) {
                EXPECT_EQ(restarts, 1);
                EXPECT_TRUE(engine.running);
            } else {
                EXPECT_FALSE(engine.running);
                EXPECT_EQ(model.transportClock.position(), secs(5));
            }
        }
    }
}
