#pragma once

#include "Turnvale/main-window/ReorderUndoStack.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/platform/Uuid.h"
#include "Turnvale/timeline-view/TimelineViewport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

class DelayScheduler;
class MainWindowModel;

// The scales the canvas is given for the two zoom ladders.
double canvasTrackHeightScale(int trackHeightIndex);
double canvasWaveformAmplitudeScale(int waveformIndex);

// The canvas's side of the main window: its viewport callbacks with their
// settle and follow logic, track reordering with undo, and the providers it
// polls at display rate. Main thread.
class CanvasBinding {
public:
    static constexpr const char* reorderActionName = "Reorder Tracks";
    static constexpr const char* resetOrderActionName = "Reset Track Order";

    // The scheduler runs the settle commits; the stack keeps the reorders.
    CanvasBinding(MainWindowModel& model, DelayScheduler& scheduler, std::shared_ptr<ReorderUndoStack> undoStack);

    // An Alt-scroll zoom the canvas already shows.
    void applyCanvasViewport(const TimelineViewport& viewport);
    // A pan the canvas already shows; during playback it ends following.
    void handleCanvasViewportChange(const TimelineViewport& viewport);
    // One frame of the playhead-follow animation.
    void followCanvasViewport(const TimelineViewport& viewport, const RationalTime& playhead);
    // Following ended: the viewport on screen becomes the stored one.
    void commitFollowViewport();

    void reorderTracks(const std::set<std::int64_t>& trackIDs, std::int64_t destination);
    // Beeps when the order already is the document's.
    void resetTrackOrder();
    // Stores the order for the open session and registers its undo; false when
    // it is the current order or `sessionID` is not the open session.
    bool applyTrackOrder(const std::vector<std::int64_t>& order, const Uuid& sessionID, const std::string& actionName);

    // Per-track peaks for the displayed track count (none without a document).
    std::vector<float> drainTrackMeters();
    // Direction x varispeed rate of the engine while its transport runs, else 0.
    double playbackRate();
    std::uint64_t transportEpoch();

    ReorderUndoStack& undoStack() { return *undoStack_; }

private:
    std::vector<std::int64_t> currentOrder() const;
    void armSettling(const TimelineViewport& viewport, std::function<void(const TimelineViewport&)> commit);

    MainWindowModel& model_;
    DelayScheduler& scheduler_;
    std::shared_ptr<ReorderUndoStack> undoStack_;
    // Lets scheduled work and undo steps find out whether this still exists.
    std::shared_ptr<CanvasBinding*> self_;
};

} // namespace turnvale
