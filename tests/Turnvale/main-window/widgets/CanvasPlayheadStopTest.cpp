// The timeline's playhead through a stop, drawn as the window draws it: the
// playhead overlay ticks at display rate on the main window's providers and
// takes the canvas value whenever the model changes, while the engine's heard
// clock plays, runs out the audio still on its way after the stop and parks.
#include "Turnvale/main-window/MainWindowHandlers.h"
#include "Turnvale/timeline-view/DelayScheduler.h"
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"
#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"
#include "tests/Turnvale/timeline-view/OverlayTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace turnvale {
namespace {

using namespace testing_window;

// The engine's heard position: from the play on, the frames rendered less
// the latency, a little early or late at each reading; after a stop it runs
// on to the last frame rendered (the fade-out's end) and parks there.
struct StoppingHeardClock {
    // The output's latency and the render's fade-out after a stop, in seconds.
    static constexpr double latency = 0.04;
    static constexpr double fade = 0.02;

    double startSeconds = 0;
    double playedAt = 0;
    double rate = 1;
    std::optional<double> stoppedAt;
    int readings = 0;

    double park() const { return startSeconds + rate * (*stoppedAt - playedAt + fade); }
    std::pair<RationalTime, bool> read(double now)
    {
        const double jitter = (++readings % 3 - 1) * 0.003;
        double heard = startSeconds + rate * std::max(0.0, now - playedAt - latency + jitter);
        bool sounding = true;
        if (stoppedAt && (rate > 0 ? heard >= park() : heard <= park())) {
            heard = park();
            sounding = false;
        }
        return {rationalFromSeconds(heard), sounding};
    }
};

struct StopRow {
    const char* name;
    double rate;
    void (*play)(MainWindowModel&);
    void (*stop)(MainWindowModel&);
};

TEST(CanvasPlayheadStopTest, AfterAStopTheDrawnPlayheadRunsOutToTheParkAndNeverStepsBack)
{
    testing_widgets::application();
    const std::vector<StopRow> rows = {
        {"Space", 1, [](MainWindowModel& m) { m.togglePlayback(); }, [](MainWindowModel& m) { m.togglePlayback(); }},
        {"the Stop button", 1, [](MainWindowModel& m) { m.togglePlayback(); },
            [](MainWindowModel& m) { m.stopTransport(); }},
        {"shuttle at twice the speed", 2,
            [](MainWindowModel& m) {
                m.shuttle(+1);
                m.shuttle(+1);
            },
            [](MainWindowModel& m) { m.stopShuttle(); }},
        {"shuttle backwards", -1, [](MainWindowModel& m) { m.shuttle(-1); },
            [](MainWindowModel& m) { m.stopShuttle(); }},
    };
    for (const StopRow& row : rows) {
        SCOPED_TRACE(row.name);
        ModelRig rig;
        ManualDelayScheduler scheduler;
        MainWindowHandlers::Services services;
        services.settleScheduler = &scheduler;
        MainWindowHandlers handlers(*rig.model, std::move(services));
        rig.open(timedDocument(60));
        MainWindowModel& model = *rig.model;

        auto ticks = std::make_shared<testing_views::ManualTicker::State>();
        TimelinePlayheadOverlayView overlay(
            nullptr, std::make_unique<testing_views::ManualTicker>(ticks), [&] { return rig.timers.nowSeconds(); });
        overlay.resize(1000, 200);
        const TimelineCanvasCallbacks& calls = handlers.canvasCallbacks();
        overlay.playheadProvider = calls.playheadProvider;
        overlay.playbackRateProvider = calls.playbackRateProvider;
        overlay.transportEpochProvider = calls.transportEpochProvider;
        model.cancelPlayheadAnimation = [&](const std::string& reason) { overlay.cancelPlaybackAnimation(reason); };
        // What the canvas's host pushes into the overlay on every change.
        const auto push = [&] {
            const TimelineCanvasState value = handlers.timelineCanvas(model.currentPlayheadPosition());
            overlay.setDocument(value.document);
            overlay.setViewport(value.viewport);
            if (overlay.playhead() != value.playhead)
                overlay.setPlayhead(value.playhead);
            if (overlay.playbackStartTiming() != value.playbackStartTiming)
                overlay.setPlaybackStartTiming(value.playbackStartTiming);
            overlay.setPlaybackAnimating(value.isPlaybackAnimating);
        };
        QObject::connect(&model, &MainWindowModel::changed, &overlay, push);

        // Zoomed in to six seconds across the overlay, about 130 px a second.
        TimelineViewport zoomed = *model.effectiveViewport();
        zoomed.visibleStart = secs(27);
        zoomed.visibleDuration = secs(6);
        model.pushViewport(zoomed);
        model.moveTransport(secs(30), PlayheadReveal::none);
        StoppingHeardClock heard;
        heard.startSeconds = 30;
        heard.playedAt = rig.timers.nowSeconds();
        heard.rate = row.rate;
        rig.engine().heardClock = [&] { return heard.read(rig.timers.nowSeconds()); };
        row.play(model);
        ASSERT_TRUE(rig.engine().running);
        ASSERT_TRUE(overlay.isPlaybackAnimating());

        // Display frames: the overlay draws half-way between the window's
        // frames, on which the heard clock moves on.
        std::vector<double> drawn;
        const auto runFor = [&](double seconds) {
            for (double t = 0; t < seconds; t += 0.016) {
                rig.timers.advance(0.008);
                ticks->runPosted();
                if (ticks->tick)
                    ticks->tick();
                rig.timers.advance(0.008);
                drawn.push_back(overlay.displayedPlayhead(overlay.makeLayout()));
            }
        };
        runFor(1.0);
        heard.stoppedAt = rig.timers.nowSeconds();
        row.stop(model);
        drawn.push_back(overlay.displayedPlayhead(overlay.makeLayout()));
        runFor(0.3);

        EXPECT_FALSE(overlay.isPlaybackAnimating()) << "the stopped audio has been heard";
        EXPECT_NEAR(model.transportClock.position().seconds(), heard.park(), 1e-6);
        const double parkedX = overlay.makeLayout().xPosition(model.transportClock.position());
        EXPECT_EQ(drawn.back(), parkedX);
        double largestStepBack = 0;
        for (std::size_t i = 1; i < drawn.size(); ++i)
            largestStepBack = std::max(largestStepBack, (drawn[i - 1] - drawn[i]) * (row.rate > 0 ? 1 : -1));
        EXPECT_EQ(largestStepBack, 0) << "pixels";
    }
}

} // namespace
} // namespace turnvale
