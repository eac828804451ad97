/*
 * Covers the way from wheel input and host state to what the canvas, playhead overlay and meters
 * show. A table first checks the pure decision between zooming, panning and scrolling. The
 * remaining tests share a fixture that opens a generated AAF: they change its state value, pass it
 * down with configure, and look at the children's inputs, the scroll bar, painted pixels or
 * repainted regions. Viewports changed by the user come back up through onViewportApplied, which
 * the fixture collects.
 */
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"

#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"
#include "Turnvale/timeline-view/TimelineTrackMeterView.h"
#include "Turnvale/timeline-view/TimelineViewColours.h"
#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"
#include "tests/Turnvale/timeline-view/TimelineCanvasTestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <vector>

namespace turnvale {
namespace {

using Kind = CanvasScrollDecision::Kind;

TEST(CanvasScrollDecisionTest, AltZoomsPlainScrollPansOrScrollsAndZoomMomentumIsSwallowed)
{
    // The zoomed flag goes into the decision and comes out changed. It remembers that the current
    // gesture has zoomed, so that momentum following it can be recognised.
    struct Row {
        const char* what;
        CanvasScrollInput input;
        bool zoomedBefore;
        CanvasScrollDecision decision;
        bool zoomedAfter;
    };
    // A delta pair from a device with gesture phases, such as a touchpad; a row for a plain wheel
    // clears hasPhase again.
    auto in = [](double dx, double dy) {
        CanvasScrollInput input;
        input.deltaX = dx;
        input.deltaY = dy;
        input.hasPhase = true;
        return input;
    };
    // Takes the input by value, so a row can alter its own copy within one expression.
    auto with = [](CanvasScrollInput input, auto change) {
        change(input);
        return input;
    };
    // Alt takes the delta of larger size with its sign, so (2, -7) zooms by -7, and an inverted
    // device turns 3 into -3. A zoom sets the flag only if the device has phases. Momentum is
    // swallowed while the flag is set, even after Alt is let go, and its end clears the flag. A
    // new gesture clears it before deciding, so (9, 0) pans by 9.
    const std::vector<Row> rows = {
        {"horizontal swipe pans", in(5, 1), false, {Kind::pan, 5}, false},
        {"vertical swipe scrolls the lanes", in(1, 5), false, {Kind::notHandled, 0}, false},
        {"shift turns vertical into a pan", with(in(0, 5), [](auto& i) { i.shift = true; }), false, {Kind::pan, 5}, false},
        {"tiny deltas never pan", in(0.01, 0), false, {Kind::notHandled, 0}, false},
        {"alt zooms by the larger delta", with(in(2, -7), [](auto& i) { i.alt = true; }), false, {Kind::zoom, -7}, true},
        {"inverted devices flip the zoom", with(in(0, 3), [](auto& i) { i.alt = i.inverted = true; }), false,
         {Kind::zoom, -3}, true},
        {"a plain wheel zooms without arming", with(in(0, 1), [](auto& i) { i.alt = true; i.hasPhase = false; i.starting = true; }),
         false, {Kind::zoom, 1}, false},
        {"alt with meta pans like plain scrolling", with(in(6, 0), [](auto& i) { i.alt = i.meta = true; }), false,
         {Kind::pan, 6}, false},
        {"momentum after a zoom is swallowed", with(in(9, 0), [](auto& i) { i.momentum = true; }), true,
         {Kind::swallowed, 0}, true},
        {"its end too, and disarms", with(in(9, 0), [](auto& i) { i.momentum = i.momentumEnding = true; }), true,
         {Kind::swallowed, 0}, false},
        {"alt momentum without a zoom is swallowed", with(in(9, 0), [](auto& i) { i.alt = i.momentum = true; }),
         false, {Kind::swallowed, 0}, false},
        {"a new gesture disarms", with(in(9, 0), [](auto& i) { i.starting = true; }), true, {Kind::pan, 9}, false},
    };
    for (const Row& row : rows) {
        // A fresh copy for each row, so no row inherits the flag from the one before.
        bool zoomed = row.zoomedBefore;
        EXPECT_EQ(decideCanvasScroll(row.input, zoomed), row.decision) << row.what;
        EXPECT_EQ(zoomed, row.zoomedAfter) << row.what;
    }
}

class TimelineCanvasScrollViewTest : public ::testing::Test {
protected:
    // Binds the callbacks but leaves configure to the tests, which first adjust value to their
    // case.
    void SetUp() override
    {
        // Checked before anything is opened: a skip in SetUp leaves the test body unrun, so the
        // pointers below may stay null.
        if (!std::filesystem::exists(canvastest::generatedFixture("mc_turnover_25fps")))
            GTEST_SKIP() << "generated AAF fixtures not found under " << TURNVALE_FIXTURES_DIR;
        testing_widgets::application();
        fixture = std::make_unique<canvastest::OpenedFixture>(canvastest::generatedFixture("mc_turnover_25fps"));
        view = std::make_unique<TimelineCanvasScrollView>();
        view->resize(1200, 500);
        view->show();
        value.document = fixture->document;
        value.lookupIndex = fixture->lookupIndex;
        value.displayIdentity = DisplayedDocumentIdentity {Uuid::random(), TimelineTrackOrder::documentTrackIDs(*fixture->document)};
        // The whole document fits the view, which gives the tests a known starting span to compare
        // with.
        value.viewport = TimelineViewport::fitted(fixture->document.get());
        value.waveformStore = fixture->store;
        value.trackMonitorStates = TrackMonitorState::makeStates(*fixture->document);
        callbacks.onViewportApplied = [this](const TimelineViewport& v) { applied.push_back(v); };
        view->bind(callbacks);
    }

    // Members are destroyed in reverse order, so the view goes before the opened fixture whose
    // document and store it was given.
    std::unique_ptr<canvastest::OpenedFixture> fixture;
    std::unique_ptr<TimelineCanvasScrollView> view;
    TimelineCanvasState value;
    TimelineCanvasCallbacks callbacks;
    std::vector<TimelineViewport> applied;
};

TEST_F(TimelineCanvasScrollViewTest, AViewportComesDownOnlyWhenItsValueOrSerialChanged)
{
    view->configure(value);
    ASSERT_EQ(view->canvas()->inputs().viewport, value.viewport);
    ASSERT_EQ(view->playheadOverlay()->viewport(), value.viewport);

    // A zoom gesture changes the shown viewport locally...
    CanvasScrollInput zoom;
    zoom.alt = true;
    zoom.hasPhase = true;
    zoom.deltaY = 30;
    // The change is applied before handleScroll returns: the callback, the canvas and the overlay
    // are checked without processing events.
    ASSERT_TRUE(view->handleScroll(zoom, true, 600));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_NE(applied[0], *value.viewport);
    EXPECT_EQ(view->canvas()->inputs().viewport, applied[0]);
    EXPECT_EQ(view->playheadOverlay()->viewport(), applied[0]);

    // ...and survives an update that carries the same value and serial.
    view->configure(value);
    // The incoming value has to be compared with the last one sent down, not with the one on show.
    // Those differ after the zoom, and comparing them would undo the gesture at the next update.
    EXPECT_EQ(view->canvas()->inputs().viewport, applied[0]);

    // A new serial pushes even an equal value.
    value.viewportPushSerial = 1;
    view->configure(value);
    EXPECT_EQ(view->canvas()->inputs().viewport, value.viewport);
    EXPECT_EQ(view->playheadOverlay()->viewport(), value.viewport);
}

TEST_F(TimelineCanvasScrollViewTest, AnotherSessionPushesItsViewportAndScrollsToTheTop)
{
    value.trackHeightScale = 5; // taller than the view, so it can scroll
    view->configure(value);
    ASSERT_GT(view->canvas()->height(), view->viewport()->height());
    // The canvas is as wide as the viewport and exceeds it in height alone.
    EXPECT_EQ(view->canvas()->width(), view->viewport()->width());
    // A scroll bar clamps to its range, so the canvas must be at least 200 pixels taller than the
    // view for the checks below to hold.
    view->verticalScrollBar()->setValue(200);

    // The same session in another track order keeps the scroll position.
    auto reordered = value.displayIdentity->trackOrder;
    std::reverse(reordered.begin(), reordered.end());
    value.displayIdentity->trackOrder = reordered;
    view->configure(value);
    EXPECT_EQ(view->verticalScrollBar()->value(), 200);

    // A new session ID alone, with the track order left as it is, sends the view back to the top.
    value.displayIdentity->sessionID = Uuid::random();
    view->configure(value);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

// The canvas places clips' waveforms at the rate the session plays at: each
// session's reaches it.
TEST_F(TimelineCanvasScrollViewTest, TheSessionsRateReachesTheCanvas)
{
    value.sessionSampleRateHz = 44100;
    view->configure(value);
    EXPECT_EQ(view->canvas()->inputs().sessionSampleRateHz, 44100);
    // The session and its rate change in the same update, as when another document is opened.
    value.displayIdentity->sessionID = Uuid::random();
    value.sessionSampleRateHz = 96000;
    view->configure(value);
    EXPECT_EQ(view->canvas()->inputs().sessionSampleRateHz, 96000);
}

TEST_F(TimelineCanvasScrollViewTest, AltWheelZoomsInsteadOfScrollingAndAPlainWheelScrollsTheLanes)
{
    value.trackHeightScale = 5;
    view->configure(value);
    // A scroll area gets its wheel events through its viewport widget, so they are sent there and
    // not to the view.
    QWidget* target = view->viewport();
    const QPointF at(700, 200);
    // On X11 Qt turns Alt+wheel into a horizontal wheel: it still zooms.
    QWheelEvent altWheel(at, target->mapToGlobal(at), QPoint(), QPoint(120, 0), Qt::NoButton, Qt::AltModifier,
                         Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &altWheel);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_LT(applied[0].visibleDuration, value.viewport->visibleDuration); // one notch in
    // The wheel event must be used up by the zoom; passing it on as well could move the lanes.
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);

    QWheelEvent plain(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &plain);
    // The count is still the one from the zoom: scrolling the lanes applies no viewport.
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
}

TEST_F(TimelineCanvasScrollViewTest, ThePlayheadIsPaintedInTheColumnOfTheClock)
{
    const TimelineViewport fitted = *value.viewport;
    value.playhead = fitted.visibleStart + rationalFromSeconds(fitted.visibleDuration.seconds() * 0.37);
    view->configure(value);
    const QImage image = view->grab().toImage();
    TimelinePlayheadOverlayView& overlay = *view->playheadOverlay();
    // The overlay is asked for its position in its own coordinates; origin then carries that into
    // the grabbed image of the whole view.
    const double x = overlay.displayedPlayhead(overlay.makeLayout());
    const QPoint origin = overlay.mapTo(view.get(), QPoint(0, 0));
    const int column = origin.x() + static_cast<int>(x);
    const int y = origin.y() + 200;
    const QColor line = image.pixelColor(column, y);
    // Compares channels instead of an exact colour, since blending with what lies beneath can
    // shift the line's shade.
    EXPECT_GT(line.red(), 2 * line.green()) << "playhead red at its column";
    // Six pixels aside is clear of the line, so an area that is red all over would not pass.
    const QColor beside = image.pixelColor(column + 6, y);
    EXPECT_FALSE(line == beside);

    // A seek moves it.
    value.playhead = fitted.visibleStart + rationalFromSeconds(fitted.visibleDuration.seconds() * 0.7);
    view->configure(value);
    const double moved = overlay.displayedPlayhead(overlay.makeLayout());
    EXPECT_GT(moved, x + 100);
    const QColor after = view->grab().toImage().pixelColor(origin.x() + static_cast<int>(moved), y);
    EXPECT_GT(after.red(), 2 * after.green());
}

// Records the regions a widget is asked to paint.
class PaintRecorder final : public QObject {
public:
    // Watches the widget without owning it; Qt drops the filter when the recorder is destroyed.
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Regions add up over several paint events, so a repaint split into parts is still
        // recorded whole.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the widget handle the event and paint as usual.
        return false;
    }
};

TEST_F(TimelineCanvasScrollViewTest, APlayheadMoveRepaintsOnlyItsStripsAndRedrawsNothingBelow)
{
    double reading = value.viewport->visibleDuration.seconds() * 0.3;
    // Reads the local variable at each call, so assigning to reading moves the clock for the next
    // tick.
    callbacks.playheadProvider = [&] { return rationalFromSeconds(reading); };
    callbacks.playbackRateProvider = [] { return 0.0; }; // the clock's reading as it is
    // SetUp bound the callbacks without these providers, so they are bound again before configure.
    view->bind(callbacks);
    value.isPlaybackAnimating = true;
    view->configure(value);
    QCoreApplication::processEvents(); // everything drawn once
    TimelinePlayheadOverlayView& overlay = *view->playheadOverlay();
    // A first tick puts the playhead at its starting place, and its repaint is flushed before
    // recording begins. Otherwise that paint would be counted as part of the move.
    overlay.animationTick(1000);
    QCoreApplication::processEvents();
    const double before = overlay.displayedPlayhead(overlay.makeLayout());

    PaintRecorder overlayPaints(&overlay);
    PaintRecorder canvasPaints(view->canvas());
    // Taken after the canvas has settled, so any increase belongs to the move below.
    const std::uint64_t draws = view->canvas()->drawCount();
    reading = value.viewport->visibleDuration.seconds() * 0.6;
    overlay.animationTick(1000.5);
    QCoreApplication::processEvents();
    const TimelineLayout layout = overlay.makeLayout();
    const double after = overlay.displayedPlayhead(layout);
    // The strips must lie well apart: then a repaint of everything between them falls outside
    // their union and is caught.
    ASSERT_GT(after, before + 100);

    const QRegion strips = QRegion(TimelinePlayheadOverlayView::playheadStrip(layout, before))
        + QRegion(TimelinePlayheadOverlayView::playheadStrip(layout, after));
    EXPECT_FALSE(overlayPaints.painted.isEmpty());
    // Subtracting the allowed strips leaves an empty region exactly when the paint stayed inside
    // them.
    EXPECT_TRUE((overlayPaints.painted - strips).isEmpty()) << "the overlay repainted beyond its strips";
    // The strips are in overlay coordinates. The overlay's origin is taken to the shared viewport
    // and from there into the canvas, which gives the shift between the two.
    const QPoint offset = view->canvas()->mapFrom(view->viewport(), overlay.mapTo(view->viewport(), QPoint(0, 0)));
    EXPECT_TRUE((canvasPaints.painted - strips.translated(offset)).isEmpty()) << "the canvas repainted beyond them";
    EXPECT_EQ(view->canvas()->drawCount(), draws) << "the canvas drew again instead of copying";
    // And the playhead shows at its new column.
    const QImage image = view->grab().toImage();
    const QPoint origin = overlay.mapTo(view.get(), QPoint(0, 0));
    const QColor line = image.pixelColor(origin.x() + static_cast<int>(after), origin.y() + 200);
    EXPECT_GT(line.red(), 2 * line.green());
    const QColor left = image.pixelColor(origin.x() + static_cast<int>(before), origin.y() + 200);
    // In a dark pixel a few counts can make red more than twice green, as with 10 and 4, so the
    // old column counts as red only when it is also bright.
    EXPECT_FALSE(left.red() > 2 * left.green() && left.red() > 150) << "the old playhead stayed";
}

TEST_F(TimelineCanvasScrollViewTest, TheArmerReachesTheOverlayOnlyWhileTheHostLives)
{
    // The test keeps its own share of the armer, so it outlives the view and can be asked
    // afterwards.
    auto armer = std::make_shared<TimelinePlaybackStartArmer>();
    value.playbackArmer = armer;
    view->configure(value);
    EXPECT_TRUE(armer->hasPlayheadOverlay());
    armer->cancelPlaybackAnimation("test");
    // Destroying the view takes the overlay with it, and the armer must no longer report one.
    view.reset();
    EXPECT_FALSE(armer->hasPlayheadOverlay());
    armer->cancelPlaybackAnimation("after"); // nothing to reach, no crash
}

TEST_F(TimelineCanvasScrollViewTest, MetersCoverTheCanvasAndAnimateWithPlayback)
{
    callbacks.meterDrain = [] { return std::vector<float>(16, 0.5f); };
    view->bind(callbacks);
    view->configure(value);
    // A child's geometry is in its parent's coordinates, so equality with rect means that it
    // starts at the origin and covers the full canvas.
    EXPECT_EQ(view->trackMeters()->geometry(), view->canvas()->rect());
    EXPECT_FALSE(view->trackMeters()->isAnimating());
    value.isPlaybackAnimating = true;
    view->configure(value);
    // Having levels to drain was not enough; the animation starts once the state says that
    // playback is running.
    EXPECT_TRUE(view->trackMeters()->isAnimating());
}

} // namespace
} // namespace turnvale
