/*
 * Checks the timeline canvas from three sides: its free functions are called directly with small
 * values, its mouse and key handling is driven by synthetic events, and its painting is rendered
 * into images whose pixels are compared. The mouse fixture turns the main callbacks into lines of
 * text, so one comparison covers which of them ran, with what and in what order. Points to press
 * or sample come from the canvas's own layout, so they follow its size, document and track height.
 * Tests that build a canvas first make sure the application exists, as a widget cannot be created
 * without one.
 */
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "tests/Turnvale/timeline-view/TimelineCanvasTestSupport.h"
#include "tests/Turnvale/timeline-view/ViewTestSupport.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include <optional>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace turnvale {
namespace {

using testing_views::clipAt;
using testing_views::documentWithTracks;
using testing_views::secs;

// The source index wins while it is set: 7 gives entry 2 although the index is 1. Once it is
// reset, index 5 gives entry 0. Both results fit a remainder by five.
TEST(TimelineCanvasPureTest, PaletteEntryFollowsSourceIndexThenIndex)
{
    TimelineTrack track;
    track.index = 1;
    track.sourceIndex = 7;
    EXPECT_EQ(clipPaletteIndex(track), 2);
    track.sourceIndex.reset();
    track.index = 5;
    EXPECT_EQ(clipPaletteIndex(track), 0);

    // Light: body in the base colour, strip darker; dark swaps them.
    const ClipColors light = clipColors(track, false, false, false);
    // The three flags are selected, played as rendered and dark, in that order.
    const ClipColors dark = clipColors(track, false, false, true);
    EXPECT_EQ(light.bodyFill, dark.headerFill);
    EXPECT_EQ(light.headerFill, dark.bodyFill);
    EXPECT_LT(light.headerFill.lightness(), light.bodyFill.lightness());
    EXPECT_FALSE(light.waveformTint.has_value());
    // Played as rendered: its own colours and a tinted waveform; selected
    // and rendered adds the overlay.
    const ClipColors rendered = clipColors(track, false, true, false);
    EXPECT_NE(rendered.bodyFill, light.bodyFill);
    EXPECT_TRUE(rendered.waveformTint.has_value());
    EXPECT_FALSE(rendered.renderedOverlay.has_value());
    EXPECT_TRUE(clipColors(track, true, true, false).renderedOverlay.has_value());
    // Selection alone brings no overlay; it takes a clip that is also played as rendered.
    EXPECT_FALSE(clipColors(track, true, false, false).renderedOverlay.has_value());
}

// Channels count from 1 and are held between 1 and the count: with two channels, 0 becomes 1 and 5
// becomes 2. A missing channel, a missing count or a count of zero gives 1, so the result can be
// used as a channel number in each of these cases.
TEST(TimelineCanvasPureTest, RowChannelIsHeldToTheEssencesChannels)
{
    struct Row {
        std::optional<std::uint32_t> channel;
        std::optional<std::uint16_t> count;
        std::int64_t expected;
    };
    const Row rows[] = {{0, 2, 1}, {1, 2, 1}, {2, 2, 2}, {5, 2, 2}, {std::nullopt, 2, 1}, {3, 0, 1}, {3, std::nullopt, 1}};
    for (const Row& row : rows)
        EXPECT_EQ(waveformRowChannel(row.channel, row.count), row.expected);
}

// The arguments are the first visible column, the number of visible columns and the total number
// of columns; each result is a start and a length. Columns 600 to 699 lie within the chunk that
// starts at 512, so that whole chunk is returned.
TEST(TimelineCanvasPureTest, ColumnChunksAreAlignedOn512AndReachOnlyVisibleColumns)
{
    using Chunks = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(waveformChunks(600, 100, 5000), (Chunks {{512, 512}}));
    // Columns 1000 to 1099 touch the chunks at 512 and 1024. The second is cut at the total: 1030
    // - 1024 leaves 6 columns.
    EXPECT_EQ(waveformChunks(1000, 100, 1030), (Chunks {{512, 512}, {1024, 6}}));
    EXPECT_EQ(waveformChunks(0, 1, 10), (Chunks {{0, 10}}));
    // No visible columns, a start at the total and a negative start each give an empty list.
    EXPECT_TRUE(waveformChunks(0, 0, 10).empty());
    EXPECT_TRUE(waveformChunks(10, 5, 10).empty());
    EXPECT_TRUE(waveformChunks(-1, 5, 10).empty());
}

// The static gain multiplies the value read from the curve. At 0.25, halfway between the points
// (0, 1) and (0.5, 0.25), the curve reads 0.625, so the gain is 1.25. A ratio beyond the last
// point keeps that point's value: 2 * 1.
TEST(TimelineCanvasPureTest, VaryingClipGainFollowsItsAutomation)
{
    ClipGainEnvelope envelope;
    envelope.staticGain = 2;
    envelope.automation = ClipGainEnvelope::AutomationCurve {{{0, 1}, {0.5, 0.25f}, {1, 1}}, std::nullopt};
    WaveformClipGain gain {WaveformClipGain::Varying {envelope}};
    EXPECT_DOUBLE_EQ(clipGainAtRatio(gain, 0), 2);
    EXPECT_DOUBLE_EQ(clipGainAtRatio(gain, 0.25), 2 * 0.625);
    EXPECT_DOUBLE_EQ(clipGainAtRatio(gain, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(clipGainAtRatio(gain, 2), 2);
    // A constant curve holds each value up to the next point.
    std::get<WaveformClipGain::Varying>(gain.value).envelope.automation->interpolation =
        TimelineInterpolation {TimelineInterpolation::Case::constant, 0};
    // At 0.25 the first point's 1 still holds, so the gain is 2 * 1 and not the 1.25 of the linear
    // curve.
    EXPECT_DOUBLE_EQ(clipGainAtRatio(gain, 0.25), 2);
    EXPECT_FLOAT_EQ(static_cast<float>(clipGainAtRatio(WaveformClipGain {WaveformClipGain::Constant {0.5f}}, 0.3)), 0.5f);
}

// Holes are 5 by 3 points, begin 5 points inside the block and repeat every 11 points. The list
// holds two holes for each step along the block, which is why the pitch is measured between
// entries 0 and 2.
TEST(TimelineCanvasPureTest, SprocketHolesKeepStepWithTheBlock)
{
    const QRectF content(224, 0, 1000, 500);
    const auto holes = sprocketHoles(QRectF(300, 2, 400, 56), content);
    ASSERT_GE(holes.size(), 4u);
    EXPECT_EQ(holes[0].size(), QSizeF(5, 3));
    EXPECT_DOUBLE_EQ(holes[0].left(), 305);
    EXPECT_DOUBLE_EQ(holes[2].left() - holes[0].left(), 11);
    // A block only 10 points high gets no holes.
    EXPECT_TRUE(sprocketHoles(QRectF(300, 2, 400, 10), content).empty());
    // Scrolled far left: the holes drawn stay on the block's pitch.
    const auto scrolled = sprocketHoles(QRectF(-10000, 2, 20000, 56), content);
    ASSERT_FALSE(scrolled.empty());
    // Distance from the block's first hole, at -9995, to the first one returned. Divided by the
    // pitch it must be a whole number; what rounding leaves over would show holes that slide
    // against the block while scrolling.
    const double offset = scrolled[0].left() - (-10000 + 5);
    EXPECT_NEAR(offset / 11 - std::round(offset / 11), 0, 1e-9);
    // The list may start at most one pitch left of the content. Step 928 lies at -9995 + 928 * 11
    // = 213, exactly 11 before the content's edge at 224.
    EXPECT_GE(scrolled[0].left(), content.left() - 11);
}

// A run without samples still reports one line. With samples there are two: the frame totals, then
// the 95th percentile of each phase.
TEST(TimelineCanvasPureTest, StressScrollSummary)
{
    EXPECT_EQ(stressScrollSummaryLines({}),
              std::vector<std::string> {"[TurnvalePerf] stress scroll: ended with no samples"});
    std::vector<DrawPhaseTimings> samples(600);
    // Twelve slow frames in 600 are 2%, chosen to fall between two percentiles: sorted, the slow
    // ones take the last 12 places, after 588 fast ones. The 95% point, near place 570, is still
    // 16 ms, while the 99% point, near 594, is 20 ms. Only the slow ones exceed 16.7 ms.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i].totalNanos = i < 12 ? 20'000'000 : 16'000'000;
    const auto lines = stressScrollSummaryLines(samples);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[TurnvalePerf] stress scroll: frames=600 total p50=16.00ms p95=16.00ms p99=20.00ms "
                        "\u00B7 over16.7ms=12/600 (2.0%)");
    // Only the start of the line is compared, so phases listed after the grid are not pinned here.
    EXPECT_EQ(lines[1].rfind("[TurnvalePerf] stress scroll: phase p95 (ms) \u2014 bg=0.00 ruler=0.00 tracks=0.00 wf=0.00 "
                             "grid=0.00", 0), 0u);
    EXPECT_EQ(quantileOfSorted({}, 0.5), 0);
    // A quantile is one of the samples and not a mean of two: the middle of 1, 2, 3, 4 is 2, not
    // 2.5. An empty list gives 0.
    EXPECT_EQ(quantileOfSorted({1, 2, 3, 4}, 0.5), 2);
    EXPECT_EQ(quantileOfSorted({1, 2, 3, 4}, 0.99), 4);
}

// When modifiers are combined one of them decides: Shift wins over Ctrl, and Alt wins over Shift.
TEST(TimelineCanvasPureTest, ModifiersGiveTheSelectionIntent)
{
    EXPECT_EQ(clipSelectionIntent(Qt::NoModifier), ClipSelectionIntent::replace);
    EXPECT_EQ(clipSelectionIntent(Qt::ControlModifier), ClipSelectionIntent::toggle);
    EXPECT_EQ(clipSelectionIntent(Qt::ShiftModifier | Qt::ControlModifier), ClipSelectionIntent::extend);
    EXPECT_EQ(clipSelectionIntent(Qt::AltModifier | Qt::ShiftModifier), ClipSelectionIntent::subtract);

    // The header's hint names each click by the modifier that gives it.
    struct Row {
        Qt::KeyboardModifiers modifiers;
        ClipSelectionIntent intent;
        const char* hint;
    };
    // Each row ties a modifier to both its intent and its sentence in the hint, so changing the
    // mapping without the text, or the text without the mapping, fails here.
    const std::vector<Row> rows{
        {Qt::NoModifier, ClipSelectionIntent::replace, "Click selects every clip on this track"},
        {Qt::ShiftModifier, ClipSelectionIntent::extend, "Shift-click extends across tracks"},
        {Qt::ControlModifier, ClipSelectionIntent::toggle, "Ctrl-click toggles this track"},
        {Qt::AltModifier, ClipSelectionIntent::subtract, "Alt-click selects or deselects every track"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(clipSelectionIntent(row.modifiers), row.intent) << row.hint;
        EXPECT_NE(trackHeaderHint().find(row.hint), std::string::npos) << row.hint;
    }
}

// Only a missing name falls back to the number. A name that is present but empty stays empty, so
// the two cases must not be merged.
TEST(TimelineCanvasPureTest, HeaderNameFallsBackToTheTrackNumber)
{
    TimelineTrack track;
    track.trackNumber = 7;
    EXPECT_EQ(trackHeaderName(track), "Track 7");
    track.name = std::string();
    EXPECT_EQ(trackHeaderName(track), "");
}

// Mouse handling on a small document: tracks 10 (clips 1 at 0-2 s, 2 at
// 4-6 s) and 11 (clip 3 at 1-4 s).
class TimelineCanvasMouseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to run before the canvas is constructed, because Qt needs a QApplication for any
        // widget.
        canvastest::application();
        canvas = std::make_unique<TimelineCanvasView>();
        canvas->resize(1000, 400);
        document = std::make_shared<TimelineDocument>(documentWithTracks(
            {{clipAt(1, secs(0), secs(2)), clipAt(2, secs(4), secs(2))}, {clipAt(3, secs(1), secs(3))}}));
        canvas->setDocument(document, nullptr);
        // The intent is logged as its number. In the lines expected below, 0 is a plain click
        // (replace) and 1 a Ctrl-click (toggle).
        canvas->onClipSelection = [this](std::optional<TimelineClipSelection> clip, ClipSelectionIntent intent) {
            events.push_back("clip " + (clip ? std::to_string(clip->clipID) : std::string("none")) + " "
                             + std::to_string(static_cast<int>(intent)));
        };
        // Times are printed by std::to_string with six decimals, so an expected line has to be
        // built the same way to match.
        canvas->onSeek = [this](RationalTime time) { events.push_back("seek " + std::to_string(time.seconds())); };
        // The argument is ignored: any change of the time selection reported by the canvas is
        // logged as "clear".
        canvas->onTimeSelectionChange = [this](std::optional<TimelineTimeSelection>) { events.push_back("clear"); };
        canvas->onMarqueeSelection = [this](ClipSelectionSet set) {
            events.push_back("marquee " + std::to_string(set.size()));
        };
        canvas->onMarqueeCommit = [this] { events.push_back("commit"); };
        canvas->onTrackHeaderSelection = [this](std::int64_t id, ClipSelectionIntent) {
            events.push_back("header " + std::to_string(id));
        };
        // Logs how many tracks move and the gap they go to, not which tracks they are.
        canvas->onReorderTracks = [this](std::set<std::int64_t> moving, std::int64_t gap) {
            events.push_back("reorder " + std::to_string(moving.size()) + " " + std::to_string(gap));
        };
        canvas->onToggleMute = [this](std::int64_t id) { events.push_back("mute " + std::to_string(id)); };
        canvas->onToggleSolo = [this](std::int64_t id) { events.push_back("solo " + std::to_string(id)); };
    }

    // Sends the event straight to the canvas and returns once it is handled, so the callbacks it
    // causes have already logged. The held buttons describe the state after the event, which is
    // why a release reports none.
    void mouse(QEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, point, canvas->mapToGlobal(point), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }
    // A press and a release, with a move between them only if the two points differ. Whether that
    // counts as a click or a drag is left to the canvas.
    void click(QPointF at, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, at, modifiers);
        if (to != at)
            mouse(QEvent::MouseMove, to, modifiers);
        mouse(QEvent::MouseButtonRelease, to, modifiers);
    }
    // Track and clip are positions in the document, not IDs: (1, 0) is clip 3 on track 11. The
    // layout is made anew on each call so the point fits the current scale and viewport. The clip
    // must have a rectangle in that layout, since the optional is read unchecked.
    QPointF clipCentre(std::size_t track, std::size_t clip) const
    {
        const TimelineLayout layout = canvas->makeLayout();
        return layout.clipRect(document->tracks[track], document->tracks[track].clips[clip])->center();
    }
    // Between the first track's clips, at 3 s.
    QPointF gapPoint() const
    {
        const TimelineLayout layout = canvas->makeLayout();
        return {layout.xPosition(secs(3)), layout.laneRect(0).center().y()};
    }
    // The x of 60 lies in the header and off the mute and solo buttons, so a click there acts on
    // the track itself.
    QPointF headerPoint(std::int64_t track) const
    {
        const QRectF lane = canvas->makeLayout().laneRect(track);
        return {60, lane.center().y()};
    }

    std::unique_ptr<TimelineCanvasView> canvas;
    // The same object the canvas shows; the point helpers look up tracks and clips in it.
    std::shared_ptr<TimelineDocument> document;
    std::vector<std::string> events;
};

TEST_F(TimelineCanvasMouseTest, AClickOnAClipSelectsItThenSeeksWithoutClearingTheTimeSelection)
{
    canvas->setTimeSelection(TimelineTimeSelection {secs(1), secs(2)});
    const QPointF at = clipCentre(0, 0);
    click(at, at + QPointF(3, 0), Qt::ControlModifier); // 3 points is still a click
    // The seek goes to where the button was released, 3 points right of the press, so the expected
    // time is taken there.
    const std::string seek = "seek " + std::to_string(canvas->makeLayout().timeAtX(at.x() + 3).seconds());
    // Also shows that setting the time selection from code logs nothing: "clear" would otherwise
    // appear in the list.
    EXPECT_EQ(events, (std::vector<std::string> {"clip 1 1", seek}));
}

// The order matters: the clip selection is emptied first, then the time selection is cleared, and
// the seek comes last.
TEST_F(TimelineCanvasMouseTest, AClickOnEmptyTimelineClearsTheTimeSelectionAndSeeks)
{
    canvas->setTimeSelection(TimelineTimeSelection {secs(1), secs(2)});
    const QPointF at = gapPoint();
    click(at, at);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "clip none 0");
    EXPECT_EQ(events[1], "clear");
    EXPECT_EQ(events[2].rfind("seek ", 0), 0u);
}

TEST_F(TimelineCanvasMouseTest, DraggingFromEmptyTimelineMarqueesAndDraggingAClipSelectsIt)
{
    const QPointF empty = gapPoint();
    mouse(QEvent::MouseButtonPress, empty);
    mouse(QEvent::MouseMove, clipCentre(1, 0));
    // The rectangle exists only while the drag lasts. The release commits the selection and
    // removes it.
    EXPECT_TRUE(canvas->marqueeRect().has_value());
    mouse(QEvent::MouseButtonRelease, clipCentre(1, 0));
    EXPECT_FALSE(canvas->marqueeRect().has_value());
    // From 3 s on the first track to 2.5 s on the second: clip 3 alone.
    EXPECT_EQ(events, (std::vector<std::string> {"marquee 1", "commit"}));

    events.clear();
    mouse(QEvent::MouseButtonPress, clipCentre(0, 1));
    // A drag of 10 points is past the click distance. The clip is selected during the move, and
    // the canvas is idle again before any release arrives.
    mouse(QEvent::MouseMove, clipCentre(0, 1) + QPointF(10, 0));
    EXPECT_EQ(events, (std::vector<std::string> {"clip 2 0"}));
    EXPECT_TRUE(std::holds_alternative<TimelineCanvasView::Idle>(canvas->dragMode()));
}

TEST_F(TimelineCanvasMouseTest, HeaderPressesClickMuteSoloOrReorder)
{
    // A sideways move of 10 points with only 2 downwards still counts as a click on the header.
    click(headerPoint(0), headerPoint(0) + QPointF(10, 2)); // sideways stays a click
    const TimelineLayout layout = canvas->makeLayout();
    // The second lane belongs to track 11, whose ID the buttons report.
    const auto [mute, solo] = muteSoloButtonRects(layout, layout.laneRect(1));
    click(mute.center(), mute.center());
    click(solo.center(), solo.center());
    EXPECT_EQ(events, (std::vector<std::string> {"header 10", "mute 11", "solo 11"}));

    events.clear();
    mouse(QEvent::MouseButtonPress, headerPoint(0));
    // Ends 20 points below the middle of the second header, so the drop falls after the last
    // track.
    mouse(QEvent::MouseMove, headerPoint(1) + QPointF(0, 20));
    EXPECT_TRUE(std::holds_alternative<TimelineCanvasView::TrackReorder>(canvas->dragMode()));
    mouse(QEvent::MouseButtonRelease, headerPoint(1) + QPointF(0, 20));
    // One track moves to gap 2. Gaps are counted from 0 above the first track, so with two tracks
    // 2 is the end of the list.
    EXPECT_EQ(events, (std::vector<std::string> {"reorder 1 2"}));
}

TEST_F(TimelineCanvasMouseTest, ANewDocumentEndsAHeaderGestureButNotATimelinePress)
{
    mouse(QEvent::MouseButtonPress, headerPoint(0));
    mouse(QEvent::MouseMove, headerPoint(1));
    ASSERT_TRUE(std::holds_alternative<TimelineCanvasView::TrackReorder>(canvas->dragMode()));
    // Passing the same document again is enough to end the reorder.
    canvas->setDocument(document, nullptr);
    EXPECT_TRUE(std::holds_alternative<TimelineCanvasView::Idle>(canvas->dragMode()));

    mouse(QEvent::MouseButtonPress, clipCentre(0, 0));
    canvas->setDocument(document, nullptr);
    // The press on a clip survives, still undecided between click and drag, so a document update
    // under the pointer does not lose the click.
    EXPECT_TRUE(std::holds_alternative<TimelineCanvasView::Undetermined>(canvas->dragMode()));
    // Ends that press, so that the next one starts from idle.
    mouse(QEvent::MouseButtonRelease, clipCentre(0, 0));

    // A new track height ends a header gesture too; the same height changes nothing.
    int resized = 0;
    canvas->onContentHeightChanged = [&] { ++resized; };
    mouse(QEvent::MouseButtonPress, headerPoint(0));
    // 1 is the scale already in force, so neither the height callback nor the pending header press
    // is affected.
    canvas->setTrackHeightScale(1);
    EXPECT_EQ(resized, 0);
    EXPECT_TRUE(std::holds_alternative<TimelineCanvasView::HeaderPending>(canvas->dragMode()));
    canvas->setTrackHeightScale(2);
    EXPECT_EQ(resized, 1);
    EXPECT_TRUE(std::holds_alternative<TimelineCanvasView::Idle>(canvas->dragMode()));
}

// Both a header point and a point over the timeline are clicked. The lane of a missing document
// still gives a point to aim at, but no callback may run.
TEST_F(TimelineCanvasMouseTest, WithoutADocumentNothingResponds)
{
    canvas->setDocument(nullptr, nullptr);
    click(headerPoint(0), headerPoint(0));
    click(QPointF(500, 100), QPointF(500, 100));
    EXPECT_TRUE(events.empty());
}

// Escape only asks through the callback. The key event goes directly to the canvas, so it needs
// neither a shown window nor keyboard focus.
TEST_F(TimelineCanvasMouseTest, EscapeAsksToClearTheTimeSelection)
{
    int cleared = 0;
    canvas->onClearTimeSelection = [&] { ++cleared; };
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas.get(), &escape);
    EXPECT_EQ(cleared, 1);
}

TEST_F(TimelineCanvasMouseTest, EmptyStateDrawsItsTextAndOnlyTotalAndBackgroundTimes)
{
    canvas->setDocument(nullptr, nullptr);
    QImage image(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    canvas->render(&image);
    const DrawPhaseTimings& t = canvas->lastDrawTimings();
    EXPECT_GT(t.totalNanos, 0u);
    // The times are unsigned, so a sum of zero means that none of these phases was measured.
    EXPECT_EQ(t.tracksNanos + t.waveformsNanos + t.gridNanos + t.lanesNanos, 0u);
    const QColor ground = CanvasColors::canvasBackground(false);
    // Looks along row 200, the middle of the 400 point height, for pixels whose red differs from
    // the background by more than 8. Small differences do not count as text.
    const auto inkAt = [&](int x) { return std::abs(image.pixelColor(x, 200).red() - ground.red()) > 8 ? 1 : 0; };
    int ink = 0;
    // The text is centred on x = 500, so ink is expected in columns 400 to 599 and none in columns
    // 0 to 199.
    for (int x = 400; x < 600; ++x)
        ink += inkAt(x);
    int inkOff = 0;
    for (int x = 0; x < 200; ++x)
        inkOff += inkAt(x);
    EXPECT_GT(ink, 0);
    EXPECT_EQ(inkOff, 0);
}

TEST_F(TimelineCanvasMouseTest, StressScrollRefusesASecondRunAndRunsWithoutADocumentNever)
{
    std::vector<std::string> lines;
    canvas->perfLogSink = [&](const std::string& line) { lines.push_back(line); };
    canvas->startStressScroll(10);
    ASSERT_TRUE(canvas->stressScroll().has_value());
    // The start time identifies the run: if the second call had replaced it, this value would
    // change.
    const auto started = canvas->stressScroll()->startNanos;
    canvas->startStressScroll(10);
    EXPECT_EQ(canvas->stressScroll()->startNanos, started);
    // The event loop has not run since the start, so no tick has drawn and the run ends without
    // samples.
    canvas->finishStressScroll();
    EXPECT_FALSE(canvas->stressScroll().has_value());
    canvas->setDocument(nullptr, nullptr);
    canvas->startStressScroll(10);
    ASSERT_EQ(lines.size(), 4u);
    // The visible range printed after this text is not compared.
    EXPECT_EQ(lines[0].rfind("[TurnvalePerf] stress scroll: started duration=10.0s visibleRange=", 0), 0u);
    EXPECT_EQ(lines[1], "[TurnvalePerf] stress scroll: already running, ignoring trigger");
    EXPECT_EQ(lines[2], "[TurnvalePerf] stress scroll: ended with no samples");
    EXPECT_EQ(lines[3], "[TurnvalePerf] stress scroll: no document loaded, aborting");
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// A fade draws its curve over the clip's body; a crossfade over the same
// edge takes its place; fades under 3 points are left out.
TEST(TimelineCanvasFadeTest, FadeCurvesAreDrawnUnlessACrossfadeOrTheirWidthRulesThemOut)
{
    canvastest::application();
    TimelineCanvasView canvas;
    canvas.resize(1000, 300);
    TimelineCanvasDisplaySettings settings;
    // Keeps the gain pill out of the body, where pixels are sampled.
    settings.showClipGainInfo = false;
    canvas.setDisplaySettings(settings);
    // Draws one clip with a fade of the given width in points. Returns the colour at the middle of
    // the fade and, for reference, the colour of the body 200 points in, well beyond the widest
    // fade of 40.
    const auto paintWithFade = [&](double points, bool crossfaded) {
        auto document = std::make_shared<TimelineDocument>(documentWithTracks({{clipAt(1, secs(0), secs(10))}}));
        // The document is shown once without a fade, only to learn how wide the content is.
        const TimelineLayout probe = [&] {
            canvas.setDocument(document, nullptr);
            return canvas.makeLayout();
        }();
        // The 10 second clip fills the fitted view. If the content were 800 points wide, a second
        // would take 80 points and a fade of 40 points would last 0.5 s.
        const double pointsPerSecond = probe.contentRect().width() / 10.0;
        TimelineFade fade;
        fade.duration = RationalTime::fromSeconds(points / pointsPerSecond);
        document->tracks[0].clips[0].fadeIn = fade;
        if (crossfaded) {
            TimelineFade crossfade;
            // Naming the clip as the next one puts the crossfade on its left edge, the edge that
            // the fade-in uses.
            crossfade.nextClipIndex = document->tracks[0].clips[0].index;
            document->tracks[0].crossfades.push_back(crossfade);
        }
        // The clip was changed after the first call, so the document is handed over again before
        // drawing.
        canvas.setDocument(document, nullptr);
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.render(&image);
        const TimelineLayout layout = canvas.makeLayout();
        const QRectF clip = *layout.clipRect(document->tracks[0], document->tracks[0].clips[0]);
        // Leaves out the 16 point header strip, as the curve is drawn over the body only.
        const QRectF body(clip.left(), clip.top() + 16, clip.width(), clip.height() - 16);
        // The linear curve crosses the middle of the fade's rectangle.
        const QPointF middle(body.left() + points / 2, body.center().y());
        return std::make_pair(image.pixelColor(middle.toPoint()), image.pixelColor(QPointF(body.left() + 200, body.center().y()).toPoint()));
    };
    const auto [withFade, bodyColour] = paintWithFade(40, false);
    // The curve must be clearly darker than the body, by more than 20 steps of lightness, and not
    // merely different.
    EXPECT_LT(withFade.lightness(), bodyColour.lightness() - 20);
    const auto [crossfaded, bodyColour2] = paintWithFade(40, true);
    EXPECT_EQ(crossfaded, bodyColour2);
    const auto [tiny, bodyColour3] = paintWithFade(2.9, false);
    EXPECT_EQ(tiny, bodyColour3);
    // With 2.9 above, this brackets the limit of 3 points from both sides.
    const auto [narrow, bodyColour4] = paintWithFade(3.5, false);
    EXPECT_NE(narrow, bodyColour4);
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// A partly selected track tints its header only; a fully selected one its
// lane as well. Selected clips take the selection colour.
TEST(TimelineCanvasSelectionTest, SelectionTintsHeaderLaneAndClips)
{
    canvastest::application();
    TimelineCanvasView canvas;
    canvas.resize(1000, 300);
    auto document = std::make_shared<TimelineDocument>(
        documentWithTracks({{clipAt(1, secs(0), secs(2)), clipAt(2, secs(4), secs(2))}}));
    canvas.setDocument(document, nullptr);
    const TimelineLayout layout = canvas.makeLayout();
    const QRectF lane = layout.laneRect(0);
    // At 3 s neither clip covers the lane, so this pixel shows the lane's own tint.
    const QPoint gap(static_cast<int>(layout.xPosition(secs(3))), static_cast<int>(lane.center().y()));
    const QPoint header(static_cast<int>(layout.configuration.trackNumberGutterWidth + 4), static_cast<int>(lane.top() + 4));
    const QRectF clip = *layout.clipRect(document->tracks[0], document->tracks[0].clips[0]);
    // Near the lower right corner of the first clip, away from the name at its left.
    const QPoint body(static_cast<int>(clip.right() - 10), static_cast<int>(clip.bottom() - 4));
    const auto paint = [&](ClipSelectionSet selection) {
        canvas.setSelectedClips(selection);
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.render(&image);
        return image;
    };
    const QImage none = paint({});
    const QImage partial = paint({{10, 1}});
    // Each entry is a track ID and a clip ID. Clips 1 and 2 are all that track 10 holds, so this
    // selects the whole track.
    const QImage full = paint({{10, 1}, {10, 2}});
    EXPECT_EQ(none.pixelColor(gap), partial.pixelColor(gap));
    EXPECT_NE(none.pixelColor(header), partial.pixelColor(header));
    // The header has three looks, not two: unselected, partly selected and fully selected all
    // differ.
    EXPECT_NE(partial.pixelColor(header), full.pixelColor(header));
    EXPECT_NE(none.pixelColor(gap), full.pixelColor(gap));
    EXPECT_NE(none.pixelColor(body), partial.pixelColor(body));
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// At the very start of the timeline the first 30 ticks cannot pan (they go
// towards earlier time) yet each draws and adds a sample; the next ones pan
// later.
TEST(TimelineCanvasStressScrollTest, TicksPanBackAndForthAndSampleEveryDraw)
{
    canvastest::application();
    TimelineCanvasView canvas;
    canvas.resize(1000, 300);
    // The clip lasts 60 s while the view set below shows 10 s, which leaves room to pan towards
    // later time.
    auto document = std::make_shared<TimelineDocument>(documentWithTracks({{clipAt(1, secs(0), secs(60))}}));
    canvas.setDocument(document, nullptr);
    TimelineViewport viewport = TimelineViewport::fitted(document.get());
    viewport.visibleStart = secs(0);
    viewport.visibleDuration = secs(10);
    canvas.setViewport(viewport);
    canvas.show();
    // Without this the window would not yet be exposed, and the ticks count on real draws for
    // their samples.
    QCoreApplication::processEvents(); // the offscreen window is exposed
    std::vector<std::string> lines;
    canvas.perfLogSink = [&](const std::string& line) { lines.push_back(line); };
    // The duration of 600 s is far longer than the test takes, so the run cannot end by itself
    // between the ticks.
    canvas.startStressScroll(600);
    for (int tick = 0; tick < 30; ++tick)
        canvas.stressScrollTick();
    ASSERT_TRUE(canvas.stressScroll().has_value());
    EXPECT_EQ(canvas.stressScroll()->frameIndex, 30);
    EXPECT_EQ(canvas.stressScroll()->samples.size(), 30u);
    // Panning is held at the start of the timeline instead of going to negative time.
    EXPECT_EQ(canvas.inputs().viewport->visibleStart, secs(0));
    // The 31st tick is the first in the other direction, so the view moves at once.
    canvas.stressScrollTick();
    EXPECT_GT(canvas.inputs().viewport->visibleStart, secs(0));
    canvas.finishStressScroll();
    // One line for the start and two for the summary. The summary counts 31 frames: the 30 that
    // could not pan and the one that did.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("[TurnvalePerf] stress scroll: frames=31 total p50=", 0), 0u);
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// A clip with a rendered effect is drawn in the rendered colours while
// rendered effects play and in its track's colour otherwise; its badge says
// which version plays.
TEST(TimelineCanvasRenderedEffectTest, RenderedClipsChangeColourAndBadgeWithPlayback)
{
    canvastest::application();
    TimelineCanvasView canvas;
    canvas.resize(1000, 300);
    auto document = std::make_shared<TimelineDocument>(documentWithTracks({{clipAt(1, secs(0), secs(4))}}));
    // An effect with default values is enough: its presence marks the clip as rendered.
    document->tracks[0].clips[0].renderedEffect = TimelineRenderedEffect {};
    canvas.setDocument(document, nullptr);
    const TimelineLayout layout = canvas.makeLayout();
    const QRectF clip = *layout.clipRect(document->tracks[0], document->tracks[0].clips[0]);
    const QPoint body(static_cast<int>(clip.center().x()), static_cast<int>(clip.bottom() - 4));
    // Changes only the display settings between the two drawings, so colour and badge must follow
    // the setting without a new document.
    const auto paint = [&](bool playRendered) {
        TimelineCanvasDisplaySettings settings;
        settings.showClipGainInfo = false;
        settings.playRenderedEffects = playRendered;
        canvas.setDisplaySettings(settings);
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.render(&image);
        std::string badge;
        // With the gain pill switched off the badge is the entry looked for; the loop keeps the
        // last label, or an empty text if nothing was drawn.
        for (const auto& entry : canvas.renderer().generalTooltipEntries)
            badge = entry.label;
        return std::make_pair(image.pixelColor(body), badge);
    };
    const auto [rendered, renderedBadge] = paint(true);
    const auto [dry, dryBadge] = paint(false);
    const QColor ground = CanvasColors::alternateLaneBackground(false);
    EXPECT_GT(rendered.red(), rendered.blue()); // yellow
    EXPECT_LT(dry.red(), dry.blue());           // the first palette entry, blue
    EXPECT_NE(rendered, ground);
    EXPECT_EQ(renderedBadge, "Rendered effect \u2014 playing the rendered version (Ctrl+Alt+E plays the dry original)");
    EXPECT_EQ(dryBadge, "Rendered effect \u2014 playing the dry original (Ctrl+Alt+E plays the rendered version)");
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// A clip's name is drawn as it reads: an underscore, which lies below the
// baseline, shows in the header strip and across a strip-less clip alike.
// One clip, four seconds long, on a canvas of 1000 x 300, with or without the
// gain pills.
struct OneClipCanvas {
    // Must stay the first member: members are initialised in order of declaration, and the canvas
    // needs the application to exist.
    QApplication& app = canvastest::application();
    TimelineCanvasView canvas;
    std::shared_ptr<TimelineDocument> document =
        std::make_shared<TimelineDocument>(documentWithTracks({{clipAt(1, secs(0), secs(4))}}));

    explicit OneClipCanvas(bool gainPills)
    {
        canvas.resize(1000, 300);
        TimelineCanvasDisplaySettings settings;
        settings.showClipGainInfo = gainPills;
        canvas.setDisplaySettings(settings);
        canvas.setDocument(document, nullptr);
    }
    // The canvas drawn over black with the clip named `name`.
    QImage paint(const std::string& name)
    {
        document->tracks[0].clips[0].name = name;
        // Hands the document over again so the canvas takes up the new name.
        canvas.setDocument(document, nullptr);
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents; a fixed ground lets two drawings be compared pixel
        // by pixel.
        image.fill(Qt::black);
        canvas.render(&image);
        return image;
    }
    // Read from a fresh layout, so it is right after a change of scale or size. The clip must be
    // in view, since the optional is read unchecked.
    QRectF clipRect() const { return *canvas.makeLayout().clipRect(document->tracks[0], document->tracks[0].clips[0]); }
};

TEST(TimelineCanvasClipNameTest, AnUnderscoreInAClipNameIsDrawn)
{
    OneClipCanvas one(false);
    // The label fonts: the strip's, and the one across a clip without a strip.
    QFont stripFont;
    // Size and weight have to match the fonts the canvas draws with, because the underscore's
    // columns are worked out from their metrics.
    stripFont.setPointSizeF(10);
    stripFont.setWeight(QFont::DemiBold);
    QFont bodyFont;
    bodyFont.setPointSizeF(11);
    bodyFont.setWeight(QFont::Medium);
    struct Row {
        double scale;
        bool strip;
    };
    // Lanes of 60 and 24 points (clips 56 and 22 high, with a header strip)
    // and of 21 (a clip 19 high, without).
    for (const Row& row : std::vector<Row>{{1.0, true}, {0.4, true}, {0.35, false}}) {
        SCOPED_TRACE(testing::Message() << "track height scale " << row.scale);
        one.canvas.setTrackHeightScale(row.scale);
        const QImage image = one.paint("Take_01");
        const QRectF clip = one.clipRect();
        // Confirms that the row gives the case it is meant for: a clip of 22 points or more has a
        // strip, a lower one has none.
        ASSERT_EQ(clip.height() >= 22, row.strip);
        // The columns of the underscore, between "Take" and "01", short of
        // the letters' edges; the clip's fill holds no red, the label's white does.
        const QFontMetricsF metrics(row.strip ? stripFont : bodyFont);
        // The name starts 6 points inside the clip. If "Take" ended at 40.3 and "Take_" at 46.9,
        // the columns checked would be 42 to 44.
        const int from = static_cast<int>(std::ceil(clip.left() + 6 + metrics.horizontalAdvance("Take"))) + 1;
        const int to = static_cast<int>(std::floor(clip.left() + 6 + metrics.horizontalAdvance("Take_"))) - 2;
        ASSERT_GT(to, from);
        int label = 0;
        for (int x = from; x <= to; ++x)
            for (int y = static_cast<int>(clip.top()); y < static_cast<int>(clip.bottom()); ++y)
                label += image.pixelColor(x, y).red() > 150 ? 1 : 0;
        // Asks for at least as many bright pixels as there are columns, which an underscore one
        // pixel thick just meets.
        EXPECT_GE(label, to - from + 1) << "in columns " << from << "-" << to;
    }
}

// With the gain pills shown, a clip's name is laid out beside its pill at
// every track height: where the pill reaches the name's line (the smallest
// heights), the name starts after it, and even a short name stays readable.
TEST(TimelineCanvasClipNameTest, TheNameIsDrawnClearOfTheGainPill)
{
    OneClipCanvas one(true);
    // The smallest step of the track-height ladder and the ones above it, and
    // a clip too low for a header strip.
    for (const double scale : {0.5, 0.75, 1.0, 0.35}) {
        SCOPED_TRACE(testing::Message() << "track height scale " << scale);
        one.canvas.setTrackHeightScale(scale);
        for (const std::string name : {"A1", "Dialogue Take 01"}) {
            SCOPED_TRACE(name);
            // What the name draws: the clip with it against the clip with a blank name.
            const QImage named = one.paint(name);
            // A single space draws no ink, so whatever differs between the two images comes from
            // the name.
            const QImage blank = one.paint(" ");
            std::optional<QRectF> pill;
            for (const auto& entry : one.canvas.renderer().generalTooltipEntries)
                if (entry.label.starts_with("Clip gain (static)"))
                    pill = entry.rect;
            ASSERT_TRUE(pill);
            const QRectF clip = one.clipRect();
            int drawn = 0;
            int underPill = 0;
            for (int x = static_cast<int>(clip.left()); x < static_cast<int>(clip.right()); ++x)
                for (int y = static_cast<int>(clip.top()); y < static_cast<int>(clip.bottom()); ++y) {
                    if (named.pixel(x, y) == blank.pixel(x, y))
                        continue;
                    ++drawn;
                    // The pill is widened by one point on each side and pixels are tested at their
                    // centres. With a left edge at 20, column 19 (centre 19.5) counts as under the
                    // pill and column 18 does not.
                    underPill += pill->adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5)) ? 1 : 0;
                }
            // Without this check a name that was not drawn at all would pass the next one.
            EXPECT_GT(drawn, 20);
            EXPECT_EQ(underPill, 0) << "pill " << pill->x() << "," << pill->y() << " " << pill->width() << "x"
                                    << pill->height() << " in clip " << clip.y() << "+" << clip.height();
        }
    }
}

// A narrow clip never shows a cut pill ("0…B"), and at the smallest track
// height, where the pill shares the header strip with the name, the name is
// not pushed out: the pill gives way until both fit whole.
TEST(TimelineCanvasClipNameTest, ANarrowClipShowsItsNameAndNoCutPill)
{
    OneClipCanvas one(true);
    OneClipCanvas plain(false); // the same clip without gain pills
    QFont stripFont;
    stripFont.setPointSizeF(10);
    stripFont.setWeight(QFont::DemiBold);
    const std::string name = "dialog";
    const double nameWidth = QFontMetricsF(stripFont).horizontalAdvance(QString::fromStdString(name));
    // The entries are filled by drawing, so this describes the latest paint and returns nothing if
    // that paint showed no pill.
    const auto pillIn = [&]() -> std::optional<QRectF> {
        for (const auto& entry : one.canvas.renderer().generalTooltipEntries)
            if (entry.label.starts_with("Clip gain (static)"))
                return entry.rect;
        return std::nullopt;
    };
    // A wide clip's pill: the whole label.
    one.paint(name);
    ASSERT_TRUE(pillIn());
    const double wholePill = pillIn()->width();
    // The clip fills the view, so this part stays the same at other canvas widths. A clip of 770
    // in a canvas of 1000 leaves 230, and a clip of 50 then needs a canvas of 280.
    const double frame = one.canvas.width() - one.clipRect().width(); // the canvas around the fitted clip

    // The row where both fit adds 12 for the insets, the pill, 4 for the gap and the name: a pill
    // of 45.2 and a name of 33.5 make 94.7, rounded up to 95. The last row takes 2 points from the
    // 12 + 45.2 the pill alone needs, but never goes under 50.
    struct Row {
        double scale;
        double clipWidth;
        bool bothFit; // room for the pill and the name, each whole
    };
    // The smallest step of the track-height ladder, clips 50 to 80 wide and
    // one with room for both; and at the standard height a clip just too
    // narrow for the whole pill.
    for (const Row& row :
        std::vector<Row>{{0.5, 50, false}, {0.5, 65, false}, {0.5, 80, false},
            {0.5, std::ceil(12 + wholePill + 4 + nameWidth), true}, {1.0, std::max(50.0, 12 + wholePill - 2), false}}) {
        SCOPED_TRACE(testing::Message() << "scale " << row.scale << ", clip " << row.clipWidth << " wide");
        const QSize size(static_cast<int>(std::ceil(row.clipWidth + frame)), 300);
        one.canvas.setTrackHeightScale(row.scale);
        one.canvas.resize(size);
        plain.canvas.setTrackHeightScale(row.scale);
        plain.canvas.resize(size);
        const QImage named = one.paint(name);
        const std::optional<QRectF> pill = pillIn();
        const QRectF clip = one.clipRect();
        // The canvas width is rounded up to whole points, which can widen the clip by just under
        // one.
        ASSERT_NEAR(clip.width(), row.clipWidth, 1.0);
        if (!row.bothFit) {
            // The message reads the pill only when the check fails, and then there is one.
            EXPECT_FALSE(pill) << "a pill " << pill->width() << " wide, whole at " << wholePill;
            // Compares the whole canvas with the one without pills, so a leftover of the pill or a
            // shifted name fails too.
            EXPECT_TRUE(named == plain.paint(name)) << "the name is not drawn as without the pill";
            continue;
        }
        ASSERT_TRUE(pill);
        EXPECT_EQ(pill->width(), wholePill);
        // Beside the pill, the whole name: the columns it draws in, the clip
        // with it against the clip with a blank name.
        const QImage blank = one.paint(" ");
        // Starting from the opposite extremes lets the first differing pixel set both edges.
        int left = std::numeric_limits<int>::max();
        int right = std::numeric_limits<int>::min();
        for (int x = static_cast<int>(clip.left()); x < static_cast<int>(clip.right()); ++x)
            for (int y = static_cast<int>(clip.top()); y < static_cast<int>(clip.bottom()); ++y)
                if (named.pixel(x, y) != blank.pixel(x, y)) {
                    EXPECT_FALSE(pill->adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5)))
                        << "the name under the pill at " << x << "," << y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        // Ink is a little narrower than the advance width, so 90% is enough: for a width of 33.5
        // the name must span at least 31 columns.
        EXPECT_GE(right - left + 1, 0.9 * nameWidth) << "the name is cut";
    }
}

// A clip's tooltip goes with its lane: where lanes have moved away (shorter
// tracks, a document of fewer tracks), the space they left tells nothing.
TEST(TimelineCanvasTooltipTest, NoClipTooltipStaysWhereTheLanesHaveGone)
{
    canvastest::application();
    // The name labels a failure; the function is the change that takes the second lane away from
    // its old place.
    struct Row {
        std::string name;
        std::function<void(TimelineCanvasView&)> moveLanes;
    };
    for (const Row& row : std::vector<Row>{
             {"shorter tracks", [](TimelineCanvasView& canvas) { canvas.setTrackHeightScale(0.5); }},
             {"a document of one track",
                 [](TimelineCanvasView& canvas) {
                     canvas.setDocument(
                         std::make_shared<TimelineDocument>(documentWithTracks({{clipAt(1, secs(0), secs(4))}})),
                         nullptr);
                 }},
         }) {
        SCOPED_TRACE(row.name);
        TimelineCanvasView canvas;
        canvas.resize(1000, 300);
        canvas.setDocument(std::make_shared<TimelineDocument>(
                               documentWithTracks({{clipAt(1, secs(0), secs(4))}, {clipAt(2, secs(0), secs(4))}})),
            nullptr);
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.render(&image);
        const TimelineLayout before = canvas.makeLayout();
        // Taken before the lanes move, because the old position is what is asked about afterwards.
        const QRectF second = *before.clipRect(before.document->tracks[1], before.document->tracks[1].clips[0]);
        // The second clip's gain pill, low in its body.
        const QPointF pill(second.left() + 12, second.bottom() - 10);
        // The tooltip has to be there first, or finding none later would prove nothing.
        ASSERT_EQ(canvas.renderer().tooltipAt(pill.x(), pill.y()).value_or(""),
            "Clip gain (static) \u2014 fades and automation apply on top");

        row.moveLanes(canvas);
        // Tooltips come from the last drawing, so the canvas is drawn again before it is asked.
        canvas.render(&image);
        const TimelineLayout after = canvas.makeLayout();
        // Makes sure the point now lies below the last lane. At scale 0.5 a lane is 30 points high
        // instead of 60; the other row has only one lane left.
        ASSERT_GT(pill.y(), after.laneRect(static_cast<std::int64_t>(after.document->tracks.size()) - 1).bottom());
        EXPECT_FALSE(canvas.renderer().tooltipAt(pill.x(), pill.y()))
            << *canvas.renderer().tooltipAt(pill.x(), pill.y());
    }
}

} // namespace
} // namespace turnvale
