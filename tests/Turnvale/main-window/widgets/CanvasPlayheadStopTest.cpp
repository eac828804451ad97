// The timeline's playhead drawn as the window draws it: the playhead overlay
// animates on the painting stage of the window's display frames, after the
// frame's reading stage has moved the engine's heard clock on, and takes the
// canvas value whenever the model changes.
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
// the latency, a little early or late at each reading; while the output
// stalls it stands still and then goes on from where it stood; after a stop
// it runs on to the last frame rendered (the fade-out's end) and parks there.
struct StoppingHeardClock {
    // The output's latency and the render's fade-out after a stop, in seconds.
    static constexpr double latency = 0.04;
    static constexpr double fade = 0.02;

    double startSeconds = 0;
    double playedAt = 0;
    double rate = 1;
    std::optional<double> stoppedAt;
    // The output takes nothing over [stallFrom, stallFrom + stallFor).
    double stallFrom = 1e9;
    double stallFor = 0;
    int readings = 0;

    double park() const { return startSeconds + rate * (*stoppedAt - playedAt + fade); }
    double played(double now) const { return now - playedAt - std::clamp(now - stallFrom, 0.0, stallFor); }
    std::pair<RationalTime, bool> read(double now)
    {
        const double jitter = stallFor > 0 ? 0 : (++readings % 3 - 1) * 0.003;
        double heard = startSeconds + rate * std::max(0.0, played(now) - latency + jitter);
        bool sounding = true;
        if (stoppedAt && (rate > 0 ? heard >= park() : heard <= park())) {
            heard = park();
            sounding = false;
        }
        return {rationalFromSeconds(heard), sounding};
    }
};

// The model with the window's handlers and a playhead overlay bound as the
// window binds it, animating on the rig's display frames.
struct CanvasRig {
    ModelRig rig;
    ManualDelayScheduler scheduler;
    std::unique_ptr<MainWindowHandlers> handlers;
    std::unique_ptr<TimelinePlayheadOverlayView> overlay;
    StoppingHeardClock heard;

    CanvasRig()
    {
        testing_widgets::application();
        MainWindowHandlers::Services services;
        services.settleScheduler = &scheduler;
        handlers = std::make_unique<MainWindowHandlers>(*rig.model, std::move(services));
        rig.open(timedDocument(60));
        MainWindowModel& model = *rig.model;
        overlay = std::make_unique<TimelinePlayheadOverlayView>(nullptr,
            std::make_unique<QtOverlayTicker>(rig.timers.frames()), [this] { return rig.timers.nowSeconds(); });
        overlay->resize(1000, 200);
        const TimelineCanvasCallbacks& calls = handlers->canvasCallbacks();
        overlay->playheadProvider = calls.playheadProvider;
        overlay->playbackRateProvider = calls.playbackRateProvider;
        overlay->transportEpochProvider = calls.transportEpochProvider;
        model.cancelPlayheadAnimation = [this](const std::string& reason) { overlay->cancelPlaybackAnimation(reason); };
        // What the canvas's host pushes into the overlay on every change.
        QObject::connect(&model, &MainWindowModel::changed, overlay.get(), [this] {
            const TimelineCanvasState value = handlers->timelineCanvas(rig.model->currentPlayheadPosition());
            overlay->setDocument(value.document);
            overlay->setViewport(value.viewport);
            if (overlay->playhead() != value.playhead)
                overlay->setPlayhead(value.playhead);
            if (overlay->playbackStartTiming() != value.playbackStartTiming)
                overlay->setPlaybackStartTiming(value.playbackStartTiming);
            overlay->setPlaybackAnimating(value.isPlaybackAnimating);
        });

        // Zoomed in to six seconds across the overlay, about 130 px a second.
        TimelineViewport zoomed = *model.effectiveViewport();
        zoomed.visibleStart = secs(27);
        zoomed.visibleDuration = secs(6);
        model.pushViewport(zoomed);
        model.moveTransport(secs(30), PlayheadReveal::none);
        heard.startSeconds = 30;
        rig.engine().heardClock = [this] { return heard.read(rig.timers.nowSeconds()); };
    }
    ~CanvasRig() { rig.model->cancelPlayheadAnimation = nullptr; }

    double x(const RationalTime& time) const { return overlay->makeLayout().xPosition(time); }
    double drawnX() const { return overlay->displayedPlayhead(overlay->makeLayout()); }

    // Display frames for `seconds`; after each, where the playhead is drawn
    // and where the counters stand (the heard position the frame read).
    struct Frame {
        double drawnX;
        double heardX;
    };
    std::vector<Frame> runFor(double seconds)
    {
        std::vector<Frame> frames;
        const double frame = std::chrono::duration<double>(FrameTicker::interval).count();
        for (double t = 0; t < seconds; t += frame) {
            rig.timers.advance(frame);
            frames.push_back({drawnX(), x(rig.model->currentPlayheadPosition())});
        }
        return frames;
    }
};

struct StopRow {
    const char* name;
    double rate;
    void (*play)(MainWindowModel&);
    void (*stop)(MainWindowModel&);
};

const std::vector<StopRow>& stopRows()
{
    static const std::vector<StopRow> rows = {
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
    return rows;
}

double largestStepBack(const std::vector<double>& drawn, double rate)
{
    double largest = 0;
    for (std::size_t i = 1; i < drawn.size(); ++i)
        largest = std::max(largest, (drawn[i - 1] - drawn[i]) * (rate > 0 ? 1 : -1));
    return largest;
}

TEST(CanvasPlayheadStopTest, AfterAStopTheDrawnPlayheadRunsOutToTheParkAndNeverStepsBack)
{
    for (const StopRow& row : stopRows()) {
        SCOPED_TRACE(row.name);
        CanvasRig canvas;
        MainWindowModel& model = *canvas.rig.model;
        canvas.heard.playedAt = canvas.rig.timers.nowSeconds();
        canvas.heard.rate = row.rate;
        row.play(model);
        ASSERT_TRUE(canvas.rig.engine().running);
        ASSERT_TRUE(canvas.overlay->isPlaybackAnimating());

        std::vector<double> drawn;
        for (const auto& frame : canvas.runFor(1.0)) drawn.push_back(frame.drawnX);
        canvas.heard.stoppedAt = canvas.rig.timers.nowSeconds();
        row.stop(model);
        drawn.push_back(canvas.drawnX());
        for (const auto& frame : canvas.runFor(0.3)) drawn.push_back(frame.drawnX);

        EXPECT_FALSE(canvas.overlay->isPlaybackAnimating()) << "the stopped audio has been heard";
        EXPECT_NEAR(model.transportClock.position().seconds(), canvas.heard.park(), 1e-6);
        EXPECT_EQ(drawn.back(), canvas.x(model.transportClock.position()));
        EXPECT_EQ(largestStepBack(drawn, row.rate), 0) << "pixels";
    }
}

// While playing the playhead shows the heard position the frame read, at most
// a frame ahead of it; when the output stalls and the counters hold, it holds
// with them instead of running on and jumping back once the sound goes on.
TEST(CanvasPlayheadStopTest, ThroughAnOutputStallTheDrawnPlayheadHoldsWithTheCountersAndNeverStepsBack)
{
    for (const StopRow& row : stopRows()) {
        SCOPED_TRACE(row.name);
        CanvasRig canvas;
        MainWindowModel& model = *canvas.rig.model;
        const double now = canvas.rig.timers.nowSeconds();
        canvas.heard.playedAt = now;
        canvas.heard.rate = row.rate;
        canvas.heard.stallFrom = now + 0.5;
        canvas.heard.stallFor = 0.3;
        row.play(model);

        const auto frames = canvas.runFor(1.2);
        std::vector<double> drawn;
        // A display frame of the playhead's motion, in pixels.
        const double frame =
            std::fabs(canvas.x(secs(30) + rationalFromSeconds(std::fabs(row.rate) / 60)) - canvas.x(secs(30)));
        double furthestAhead = 0;
        for (const auto& shown : frames) {
            drawn.push_back(shown.drawnX);
            furthestAhead = std::max(furthestAhead, (shown.drawnX - shown.heardX) * (row.rate > 0 ? 1 : -1));
        }
        EXPECT_LE(furthestAhead, frame + 0.01) << "pixels ahead of the heard position";
        EXPECT_EQ(largestStepBack(drawn, row.rate), 0) << "pixels";
        EXPECT_NEAR(frames.back().drawnX, frames.back().heardX, frame) << "it follows the sound again";
        row.stop(model);
    }
}

} // namespace
} // namespace turnvale
