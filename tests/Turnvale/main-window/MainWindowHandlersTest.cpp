/*
 * Tests the handlers that link a window's model to its timeline canvas, counters, transport deck
 * and stored settings. Input goes in as app commands, as the callbacks the canvas would call, or
 * as typed counter text; the effect is then read back from the model's selection, playhead and
 * viewport, or from the values the handlers make for display. The handlers work on a model and a
 * settle scheduler that they are given, so both are set up before them in every test. Steps inside
 * a test build on the state left by the steps before, so their order matters.
 */
#include "Turnvale/main-window/MainWindowHandlers.h"

#include "Turnvale/timeline-view/DelayScheduler.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace turnvale {
namespace {

using namespace testing_window;

// The handlers over the model over fakes, on a document of three tracks with
// a 24 fps timecode.
struct HandlersRig {
    // Members are destroyed in reverse order, so the handlers go first, while the model and the
    // scheduler they point to are still alive. Keep this order.
    ModelRig rig;
    ManualDelayScheduler scheduler;
    std::unique_ptr<MainWindowHandlers> handlers;

    // Builds the handlers before the document is opened. The second track is a copy of the first
    // with its own track id, clip id and index, since selections name a clip by its track and clip
    // ids.
    HandlersRig()
    {
        MainWindowHandlers::Services services;
        services.settleScheduler = &scheduler;
        handlers = std::make_unique<MainWindowHandlers>(*rig.model, std::move(services));
        auto document = timedDocument(60);
        document.tracks.push_back(document.tracks[0]);
        document.tracks[1].id = 11;
        document.tracks[1].index = 1;
        document.tracks[1].clips[0].id = 2;
        document.tracks[1].clips[0].trackIndex = 1;
        // Runs from 10 s to 15 s, inside the first track's clip, which spans 0 s to 60 s. The
        // counter tests rely on this nesting.
        document.tracks[1].clips[0].timelineRange = TimelineTimeRange{secs(10), secs(5)};
        rig.open(std::move(document));
    }
    MainWindowModel& model() { return *rig.model; }
    // Needs an open document, because the session's view state is dereferenced unchecked.
    TimelineSelection selection() { return model().sessionViewState()->selection; }
};

TEST(MainWindowHandlersTest, CommandsReachTheirHandlers)
{
    HandlersRig h;
    h.model().seekTimeline(secs(5), PlayheadReveal::none);
    h.model().handleAppCommand(AppCommand::plain(AppCommand::Kind::markIn));
    // With nothing selected before, mark in leaves an empty range at the playhead, 5 s to 5 s.
    // Mark out at 9 s then moves only the end.
    EXPECT_EQ(h.selection(), TimelineSelection::ofTimeRange({secs(5), secs(5)}));
    h.model().seekTimeline(secs(9), PlayheadReveal::none);
    h.model().handleAppCommand(AppCommand::plain(AppCommand::Kind::markOut));
    EXPECT_EQ(h.selection(), TimelineSelection::ofTimeRange({secs(5), secs(9)}));

    h.model().handleAppCommand(AppCommand::plain(AppCommand::Kind::selectAllTracks));
    EXPECT_EQ(h.selection(), TimelineSelection::ofClips({{10, 1}, {11, 2}}));

    const auto before = h.model().effectiveViewport();
    h.model().handleAppCommand(AppCommand::zoomPreset(2));
    // The preset shows 15 s, and one zoom out from there doubles it to 30 s.
    EXPECT_EQ(h.model().effectiveViewport()->visibleDuration, secs(15));
    EXPECT_EQ(h.handlers->statusText(), "Zoom 2: visible 15.000s.");
    h.model().handleAppCommand(AppCommand::plain(AppCommand::Kind::horizontalZoomOut));
    EXPECT_EQ(h.handlers->statusText(), "Timeline zoom out: visible 30.000s.");
    // Taken before the preset, so this shows that the zoom out did not just return to the opening
    // viewport.
    EXPECT_NE(h.model().effectiveViewport(), before);

    h.handlers->canvas().reorderTracks({11}, 0);
    h.model().handleAppCommand(AppCommand::plain(AppCommand::Kind::resetTrackOrder));
    EXPECT_EQ(h.model().displayedDocument()->document().tracks[0].id, 10);
    // The reset is itself an undoable step, and lies on top of the reorder it reverts.
    EXPECT_EQ(h.handlers->canvas().undoStack().undoActionName(), "Reset Track Order");
}

// The counters read the selection's span every display frame; each new
// selection, of as many clips or not, is read afresh.
TEST(MainWindowHandlersTest, TheSelectionCountersFollowEachSelection)
{
    HandlersRig h;
    using Texts = std::array<std::string, 3>;
    // Puts the three selection texts into an array, so that a row is compared as a whole and the
    // main counter is left out.
    const auto counters = [&] {
        const TransportCounterTexts texts = h.handlers->liveReadoutTexts();
        return Texts{texts.selectionStart, texts.selectionEnd, texts.selectionLength};
    };
    const Texts second{"00:00:10:00", "00:00:15:00", "00:00:05:00"};
    const Texts first{"00:00:00:00", "00:01:00:00", "00:01:00:00"};
    const struct {
        TimelineSelection selection;
        Texts texts;
    } rows[] = {
        {TimelineSelection::ofClips({{11, 2}}), second},
        {TimelineSelection::ofClips({{10, 1}}), first},
        {TimelineSelection::ofClips({{10, 1}, {11, 2}}), first},
        {TimelineSelection::ofClips({{11, 2}, {99, 1}}), second},
        {TimelineSelection::ofTimeRange({secs(2), secs(3)}), Texts{"00:00:02:00", "00:00:03:00", "00:00:01:00"}},
        {TimelineSelection::ofClips({{11, 2}}), second},
        {TimelineSelection::none(), Texts{"00:00:00:00", "00:00:00:00", "00:00:00:00"}},
        {TimelineSelection::ofClips({{10, 1}}), first},
    };
    // The rows follow one another on the same handlers. The first two each select one clip, and
    // the third and fourth two, so a span remembered by clip count alone would be stale. Both
    // clips together give 0 s to 60 s, the outer edges. Clip 1 on track 99 is not in the document
    // and adds nothing, which leaves 10 s to 15 s.
    for (const auto& row : rows) {
        h.model().setSelection(row.selection);
        EXPECT_EQ(counters(), row.texts);
        EXPECT_EQ(counters(), row.texts); // read again, as the next frame does
    }
    // Another order of the tracks displays another document: the same span.
    h.model().setSessionTrackOrder(TimelineTrackOrder{{11, 10}});
    // The selection names tracks by id, not by position, so it still finds its clips after the
    // swap.
    EXPECT_EQ(h.model().displayedDocument()->document().tracks[0].id, 11);
    EXPECT_EQ(counters(), first);
}

TEST(MainWindowHandlersTest, TheCanvasValueCarriesTheStateAndEveryCallbackActs)
{
    HandlersRig h;
    // The lowest height step, drawn at scale 0.5; it is also why the deck below cannot shrink the
    // tracks.
    h.model().trackHeightZoom = TrackHeightZoom::at(0);
    const TimelineCanvasCallbacks& calls = h.handlers->canvasCallbacks();
    TimelineCanvasState canvas = h.handlers->timelineCanvas(secs(3));
    // Asserted, not just expected, because the next lines dereference the pointer.
    ASSERT_NE(canvas.document, nullptr);
    EXPECT_EQ(canvas.document->tracks.size(), 2u);
    // The playhead is the one passed in; the model has not been moved to 3 s.
    EXPECT_EQ(canvas.playhead, secs(3));
    EXPECT_EQ(canvas.trackHeightScale, 0.5);
    EXPECT_EQ(canvas.sessionSampleRateHz, 48000); // the session's, which places the clips' waveforms
    EXPECT_EQ(canvas.viewport, h.model().sessionViewState()->viewport); // the stored one
    ASSERT_NE(canvas.selectedClips, nullptr);
    EXPECT_TRUE(canvas.selectedClips->empty());

    calls.onClipSelection(TimelineClipSelection{11, 2}, ClipSelectionIntent::replace);
    EXPECT_EQ(h.selection(), TimelineSelection::ofClips({{11, 2}}));
    EXPECT_EQ(h.model().currentPlayheadPosition(), secs(10)); // to the clip's start
    canvas = h.handlers->timelineCanvas(secs(10));
    ASSERT_NE(canvas.selectedClips, nullptr);
    EXPECT_EQ(*canvas.selectedClips, (ClipSelectionSet{{11, 2}}));

    calls.onTimeSelectionPreview(TimelineTimeSelection{secs(1), secs(2)});
    EXPECT_EQ(h.handlers->liveReadoutTexts().selectionStart, "00:00:01:00");
    // Ends the preview, so the readouts below come from the committed range, 4 s to 6 s.
    calls.onTimeSelectionPreview(std::nullopt);
    calls.onTimeSelectionChange(TimelineTimeSelection{secs(4), secs(6)});
    canvas = h.handlers->timelineCanvas(secs(4));
    EXPECT_EQ(canvas.timeSelection, (TimelineTimeSelection{secs(4), secs(6)}));
    EXPECT_EQ(h.handlers->liveReadoutTexts().selectionLength, "00:00:02:00");

    TimelineMarker marker;
    marker.id = 3;
    calls.onMarkerSelect(marker);
    EXPECT_EQ(h.handlers->timelineCanvas(secs(0)).selectedMarkerID, 3);
    calls.onRulerClickResetSelection();
    EXPECT_EQ(h.selection(), TimelineSelection::none());

    calls.onSeek(secs(20));
    EXPECT_EQ(h.model().currentPlayheadPosition(), secs(20));
    calls.onReorderTracks({11}, 0);
    EXPECT_EQ(h.handlers->timelineCanvas(secs(0)).document->tracks[0].id, 11);

    // The deck: typed entries, and the values it is given.
    h.handlers->counters().commitMainCounter("00:00:07:12");
    // At 24 fps, 7 s and 12 frames is 7 + 12/24 = 7.5 s, written as the exact fraction 15/2.
    EXPECT_EQ(h.model().currentPlayheadPosition(), secs(15, 2));
    const TransportDeckValues deck = h.handlers->transportDeckValues();
    EXPECT_TRUE(deck.canPlay);
    EXPECT_TRUE(deck.canZoom);
    EXPECT_FALSE(deck.canShrinkTracks);
    EXPECT_EQ(deck.counterTexts.main, "00:00:07:12");
    EXPECT_EQ(deck.mainCounterDescriptor.modeLabel, "TC");
    EXPECT_TRUE(deck.masterMeterDrain.has_value());
    ASSERT_TRUE(deck.onSelectionStartCommit.has_value());
    (*deck.onSelectionStartCommit)("00:00:02:00");
    EXPECT_EQ(h.handlers->liveReadoutTexts().selectionStart, "00:00:02:00");

    // The inspector's width, remembered when a drag ends.
    h.handlers->inspectorWidth().beginResize();
    h.handlers->inspectorWidth().updateResize(-40);
    // A negative offset widens the inspector: 280 - (-40) = 320.
    EXPECT_EQ(h.handlers->inspectorWidth().effectiveWidth(), 320);
}

TEST(MainWindowHandlersTest, WithoutADocumentTheCanvasAndDeckAreEmpty)
{
    ModelRig rig;
    ManualDelayScheduler scheduler;
    MainWindowHandlers::Services services;
    services.settleScheduler = &scheduler;
    MainWindowHandlers handlers(*rig.model, std::move(services));
    const TimelineCanvasState canvas = handlers.timelineCanvas(RationalTime::zero);
    EXPECT_EQ(canvas.document, nullptr);
    EXPECT_EQ(canvas.sessionSampleRateHz, 0);
    EXPECT_TRUE(handlers.canvasCallbacks().meterDrain().empty());
    // Even with no document this points to an empty set, not to null.
    ASSERT_NE(canvas.selectedClips, nullptr);
    EXPECT_TRUE(canvas.selectedClips->empty());
    const TransportDeckValues deck = handlers.transportDeckValues();
    EXPECT_FALSE(deck.canPlay);
    EXPECT_FALSE(deck.masterMeterDrain.has_value());
    EXPECT_FALSE(deck.onMainCounterCommit.has_value()); // nothing to move
    // With no timecode to count in, the counters show elapsed seconds with milliseconds.
    EXPECT_EQ(deck.counterTexts.main, "00:00:00.000");
    EXPECT_EQ(deck.counterTexts.selectionLength, "0.000s");
    EXPECT_EQ(deck.mainCounterDescriptor.modeLabel, "Elapsed");
    EXPECT_EQ(handlers.displayedFileName(), std::nullopt);
}

// A canvas may still hold its callbacks when the handlers are gone. Actions must then do nothing,
// and the providers must answer neutral values: no meters, position zero, rate 1 and epoch 0.
TEST(MainWindowHandlersTest, CanvasCallbacksKeptPastTheHandlersDoNothing)
{
    ModelRig rig;
    ManualDelayScheduler scheduler;
    MainWindowHandlers::Services services;
    services.settleScheduler = &scheduler;
    auto handlers = std::make_unique<MainWindowHandlers>(*rig.model, std::move(services));
    // Held by value, so that the callbacks themselves outlive the handlers.
    const TimelineCanvasCallbacks kept = handlers->canvasCallbacks();
    handlers.reset();

    kept.onSeek(RationalTime::fromSeconds(5));
    kept.onSelectAll();
    kept.onToggleMute(1);
    // The model is still alive here, so a seek that got through would show as 5 s.
    EXPECT_EQ(rig.model->currentPlayheadPosition(), RationalTime::zero);
    EXPECT_TRUE(kept.meterDrain().empty());
    EXPECT_EQ(kept.playheadProvider(), RationalTime::zero);
    EXPECT_EQ(kept.playbackRateProvider(), 1.0);
    EXPECT_EQ(kept.transportEpochProvider(), 0u);
}

} // namespace
} // namespace turnvale

namespace turnvale {
namespace {

// Two sets of handlers run one after the other over the same settings. The inner block destroys
// the first, so the second can know the width only from what was stored.
TEST(MainWindowHandlersTest, InspectorWidthAndOverlayStyleAreKeptInTheSettings)
{
    ModelRig rig;
    ManualDelayScheduler scheduler;
    {
        MainWindowHandlers::Services services;
        services.settleScheduler = &scheduler;
        MainWindowHandlers handlers(*rig.model, std::move(services));
        EXPECT_EQ(handlers.inspectorWidth().effectiveWidth(), 280);
        handlers.inspectorWidth().beginResize();
        handlers.inspectorWidth().updateResize(-100);
        // Ends the drag at 280 - (-100) = 380, the width the later handlers start with.
        handlers.endInspectorResize();
        TCOverlayConfig config;
        config.fontName = "Menlo";
        handlers.video().applyTCOverlayConfig(config);
        EXPECT_EQ(rig.model->tcOverlayConfig, config);
    }
    MainWindowHandlers::Services services;
    services.settleScheduler = &scheduler;
    MainWindowHandlers later(*rig.model, std::move(services));
    EXPECT_EQ(later.inspectorWidth().effectiveWidth(), 380);
    // Loaded straight from the settings, not from the model, which already holds the style.
    EXPECT_EQ(TCOverlayConfig::load(rig.settings.settings()).fontName, "Menlo");
}

} // namespace
} // namespace turnvale
