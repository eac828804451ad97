/*
 * Exercises the binding between the canvas and the window model: reordering tracks with undo,
 * zooming, panning and following the playhead. A viewport from the canvas shows at once as the
 * effective one, but it reaches the stored view state by different routes. A zoom is stored after
 * a settling delay, a pan during playback immediately, and a followed viewport when playback
 * stops. Time passes only when a test advances the scheduler, so each moment in between can be
 * checked.
 */
#include "Turnvale/main-window/CanvasBinding.h"

#include "Turnvale/timeline-view/DelayScheduler.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using namespace testing_window;

// The model over fakes with the canvas's binding on a hand-advanced scheduler.
struct CanvasRig {
    ModelRig rig;
    ManualDelayScheduler scheduler;
    std::shared_ptr<ReorderUndoStack> undo = std::make_shared<ReorderUndoStack>();
    // Declared last because its initialiser uses the model, the scheduler and the undo stack, and
    // members are built in the order they are declared.
    CanvasBinding binding{*rig.model, scheduler, undo};

    CanvasRig()
    {
        // Gives the model its way back to the binding for storing a followed viewport. The lambda
        // holds this, so a rig must stay where it was built and not be copied or moved.
        rig.model->handlers().commitFollowViewport = [this] { binding.commitFollowViewport(); };
        // Three tracks, which the tests see as ids 10, 11 and 12, on a timeline of 100 s.
        auto document = documentWithTracks({{clipAt(1, secs(0), secs(100))}, {}, {}});
        document.timelineDuration = secs(100);
        rig.open(std::move(document));
    }
    MainWindowModel& model() { return *rig.model; }
    std::vector<std::int64_t> displayedOrder()
    {
        std::vector<std::int64_t> ids;
        for (const auto& track : model().displayedDocument()->document().tracks)
            ids.push_back(track.id);
        return ids;
    }
    std::optional<TimelineViewport> stored() { return model().sessionViewState()->viewport; }
    TimelineViewport showing(std::int64_t start, std::int64_t span)
    {
        // Starting from the effective viewport keeps its other fields, so a whole viewport can be
        // compared with ==. It is dereferenced unchecked, so a document must be open.
        TimelineViewport viewport = *model().effectiveViewport();
        viewport.visibleStart = secs(start);
        viewport.visibleDuration = secs(span);
        return viewport;
    }
};

using Order = std::vector<std::int64_t>;

TEST(CanvasBindingTest, ReorderUndoAndRedo)
{
    CanvasRig c;
    c.binding.reorderTracks({11}, 1); // onto its own place: nothing, no undo
    EXPECT_FALSE(c.undo->canUndo());

    c.binding.reorderTracks({10}, 99); // past the last track: to the end
    EXPECT_EQ(c.displayedOrder(), (Order{11, 12, 10}));
    EXPECT_EQ(c.undo->undoActionName(), "Reorder Tracks");
    // The moved track keeps its colour: its source index is its document position.
    EXPECT_EQ(c.model().displayedDocument()->document().tracks[2].sourceIndex, 0);

    c.undo->undo();
    EXPECT_EQ(c.displayedOrder(), (Order{10, 11, 12}));
    EXPECT_EQ(c.undo->redoActionName(), "Reorder Tracks");
    c.undo->redo();
    EXPECT_EQ(c.displayedOrder(), (Order{11, 12, 10}));

    c.binding.resetTrackOrder();
    EXPECT_EQ(c.displayedOrder(), (Order{10, 11, 12}));
    EXPECT_EQ(c.undo->undoActionName(), "Reset Track Order");
    EXPECT_EQ(c.rig.dialogs.beeps, 0);
    c.binding.resetTrackOrder(); // already in document order
    EXPECT_EQ(c.rig.dialogs.beeps, 1);
}

TEST(CanvasBindingTest, UndoAfterAnotherDocumentOpenedDoesNothing)
{
    CanvasRig c;
    c.binding.reorderTracks({12}, 0);
    EXPECT_EQ(c.displayedOrder(), (Order{12, 10, 11}));
    // Opening the rig's first document may already have counted a clear, so only the difference is
    // checked.
    const int clearsBefore = c.rig.undoClears;
    c.rig.open(documentWithTracks({{}, {}}));
    EXPECT_EQ(c.rig.undoClears, clearsBefore + 1); // the window's stack is told to drop its actions
    // The step was made for the first document. Undoing it must leave the new order alone and put
    // nothing on the redo side.
    c.undo->undo();
    EXPECT_EQ(c.displayedOrder(), (Order{10, 11}));
    EXPECT_FALSE(c.undo->canRedo());

    // A step for a session that is not the open one is refused.
    const Uuid stale = Uuid::random();
    // The ids do belong to the open document, so the unknown session id is the only reason left to
    // refuse.
    EXPECT_FALSE(c.binding.applyTrackOrder({11, 10}, stale, "Reorder Tracks"));
}

TEST(CanvasBindingTest, OnlyTheLastZoomGestureCommits)
{
    CanvasRig c;
    const auto before = c.stored();
    c.binding.applyCanvasViewport(c.showing(0, 50));
    c.scheduler.advance(0.1);
    c.binding.applyCanvasViewport(c.showing(10, 20));
    c.scheduler.advance(0.1);
    EXPECT_EQ(c.stored(), before); // still settling
    EXPECT_EQ(c.model().effectiveViewport(), c.showing(10, 20));
    // The second gesture is now 0.2 s old and gets stored. At the check above the first was just
    // as old and had not been, so the second gesture had replaced its pending commit.
    c.scheduler.advance(0.1);
    EXPECT_EQ(c.stored(), c.showing(10, 20));

    // A zoom command pushed meanwhile makes the pending commit drop.
    c.binding.applyCanvasViewport(c.showing(30, 20));
    const TimelineViewport pushed = c.showing(0, 40);
    c.model().pushViewport(pushed);
    // Well past the settling delay: a commit still pending would have overwritten the pushed
    // viewport with the one starting at 30 s.
    c.scheduler.advance(1);
    EXPECT_EQ(c.stored(), pushed);
}

TEST(CanvasBindingTest, PanDuringPlaybackEndsFollowingAndStoresAtOnce)
{
    CanvasRig c;
    c.model().setCenterPlayheadDuringPlayback(true);
    c.model().transportClock.state = TransportClock::State::playing;
    c.model().settle();
    ASSERT_TRUE(c.model().shouldFollowPlayhead());

    // Followed frames keep the stored span.
    c.binding.followCanvasViewport(c.showing(20, 100), secs(70));
    EXPECT_EQ(c.model().effectiveViewport(), c.showing(20, 100));

    c.binding.handleCanvasViewportChange(c.showing(60, 30));
    EXPECT_FALSE(c.model().shouldFollowPlayhead());
    EXPECT_TRUE(c.model().sessionViewState()->followSuppressedThisPlaySpan);
    // The follow viewport is still there after the pan and is only no longer live.
    EXPECT_FALSE(c.model().sessionViewState()->followViewport->live);
    EXPECT_EQ(c.stored(), c.showing(60, 30)); // stored at once, nothing pending
    EXPECT_EQ(c.scheduler.pendingCount(), 0u);
}

TEST(CanvasBindingTest, StoppingWhileFollowingKeepsTheFollowedViewport)
{
    CanvasRig c;
    c.model().setCenterPlayheadDuringPlayback(true);
    c.model().transportClock.state = TransportClock::State::playing;
    c.model().settle();
    c.binding.followCanvasViewport(c.showing(40, 100), secs(90));
    c.model().transportClock.state = TransportClock::State::stopped;
    // Settling with the clock stopped is what stores the followed viewport; until then it was only
    // the effective one.
    c.model().settle();
    EXPECT_EQ(c.stored(), c.showing(40, 100));
}

TEST(CanvasBindingTest, ProvidersWithoutARealEngine)
{
    CanvasRig c;
    EXPECT_TRUE(c.binding.drainTrackMeters().empty());
    EXPECT_EQ(c.binding.playbackRate(), 0.0); // the transport is off
    EXPECT_EQ(c.binding.transportEpoch(), 0u);
    // Height runs from half size at step 0 to five times at step 6, and amplitude from an eighth
    // at step 0 to 32 times at step 8.
    EXPECT_EQ(canvasTrackHeightScale(0), 0.5);
    EXPECT_EQ(canvasTrackHeightScale(6), 5.0);
    EXPECT_EQ(canvasWaveformAmplitudeScale(0), 0.125);
    EXPECT_EQ(canvasWaveformAmplitudeScale(8), 32.0);
}

} // namespace
} // namespace turnvale
