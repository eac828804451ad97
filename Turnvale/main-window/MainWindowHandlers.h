#pragma once

#include "Turnvale/main-window/CanvasBinding.h"
#include "Turnvale/main-window/DeckBinding.h"
#include "Turnvale/main-window/InspectorPaneContent.h"
#include "Turnvale/main-window/InspectorPaneWidth.h"
#include "Turnvale/main-window/ReferenceVideoHandling.h"
#include "Turnvale/main-window/ReorderUndoStack.h"
#include "Turnvale/main-window/SelectionCommands.h"
#include "Turnvale/main-window/TimelineCanvasState.h"
#include "Turnvale/main-window/ZoomCommands.h"
#include "Turnvale/transport/LiveReadoutDriver.h"
#include "Turnvale/transport/TransportDeckValues.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace turnvale {

class DelayScheduler;
class MainQueue;
class MainWindowModel;
class MainWindowTermination;

// The handlers of the main window's selection, zoom, counter, canvas, inspector
// and reference-video parts, bound to the model: it installs them in the
// model's handler table and answers the canvas and the deck. Keeps the status
// line those commands write. The canvas's part is in MainWindowCanvas.cpp,
// the deck's in MainWindowDeck.cpp, the reference video's in
// MainWindowReferenceVideo.cpp. Main thread.
class MainWindowHandlers final : public DeckHost, public ZoomHost, public ReferenceVideoHost {
public:
    // Every member has a default: Qt timers, a stack of its own, a port over
    // the model's video controller, the helper's probe (through `mainQueue`),
    // the model's settings for folders, the overlay style and the inspector
    // width. The dialog and the termination port have none.
    struct Services {
        // Runs the canvas's settle commits.
        DelayScheduler* settleScheduler = nullptr;
        // The window's reorder undo; the model's clearReorderUndo should clear it.
        std::shared_ptr<ReorderUndoStack> undoStack;
        ReferenceVideoController* videoController = nullptr;
        // The "Open Reference Video" dialog (modal); absent: no dialog, nothing chosen.
        std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>&)>
            runOpenVideoDialog;
        std::function<void(const std::filesystem::path&, std::function<void(std::optional<VideoProbe>, bool)>)> probe;
        // Where the helper probe's answer comes back (main thread).
        std::shared_ptr<MainQueue> mainQueue;
        std::function<std::optional<std::filesystem::path>()> rememberedVideoFolder;
        std::function<void(const std::filesystem::path&)> rememberVideoFolder;
        std::function<void(const TCOverlayConfig&)> saveOverlayConfig;
        // The window's termination port: no dialog while quitting, and the
        // dialog runs with the modal depth raised. Absent: never quitting.
        MainWindowTermination* termination = nullptr;
        // Overrides the port's answer when given.
        std::function<bool()> isTerminating;
        // The remembered inspector width ("TurnvaleInspectorWidth") and its store.
        std::optional<double> inspectorWidth;
        std::function<void(double)> storeInspectorWidth;
    };

    MainWindowHandlers(MainWindowModel& model, Services services);
    ~MainWindowHandlers() override;
    MainWindowHandlers(const MainWindowHandlers&) = delete;
    MainWindowHandlers& operator=(const MainWindowHandlers&) = delete;

    SelectionCommands& selection() { return selection_; }
    ZoomCommands& zoom() { return zoom_; }
    CounterCommits& counters() { return counters_; }
    CanvasBinding& canvas() { return canvas_; }
    ReferenceVideoHandling& video() { return video_; }
    InspectorPaneWidth& inspectorWidth() { return inspectorWidth_; }

    // The last status text a command wrote ("2 tracks muted."), and how many
    // were written so far (the same text written again is news too).
    const std::optional<std::string>& statusText() const { return statusText_; }
    std::uint64_t statusSerial() const { return statusSerial_; }

    // The deck.
    MainCounterDescriptor mainCounterDescriptor();
    TransportCounterTexts liveReadoutTexts();
    // Everything the deck shows, with the typed-entry commits while the
    // playhead can move and the master meter's drain while a document is open.
    TransportDeckValues transportDeckValues();
    std::pair<float, float> masterMeterDrain();
    // The driver's provider and run state, set at every rebuild of the deck.
    void updateLiveReadouts(LiveReadoutDriver& driver);
    std::optional<std::string> displayedFileName();

    // The inspector pane.
    InspectorPaneContent inspectorContent();
    void endInspectorResize();

    // Everything the canvas shows, for `playhead`; rebuilt at every update.
    TimelineCanvasState timelineCanvas(const RationalTime& playhead);
    // What the canvas calls back, bound once for these handlers' life.
    const TimelineCanvasCallbacks& canvasCallbacks() const { return canvasCallbacks_; }

    // SelectionHost / DeckHost
    const TimelineDocument* displayedDocument() override;
    std::optional<SelectionState> selectionState() override;
    void setSelection(const TimelineSelection& selection) override;
    void setSelectionAnchor(const std::optional<SelectionAnchor>& anchor) override;
    void setTimeSelectionPreview(const std::optional<TimelineTimeSelection>& preview) override;
    RationalTime currentPlayheadPosition() override;
    void seekToSelectionStart() override;
    const std::vector<TrackMonitorState>& monitorStates() override;
    void toggleMute(std::int64_t trackID) override;
    void toggleSolo(std::int64_t trackID) override;
    std::optional<bool> toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs) override;
    void showStatus(const std::string& text) override;
    void seekTimelineIfOutside(const RationalTime& position) override;
    // ZoomHost
    std::optional<TimelineViewport> effectiveViewport() override;
    void pushViewport(const TimelineViewport& viewport) override;
    TrackHeightZoom trackHeightZoom() override;
    void setTrackHeightZoom(const TrackHeightZoom& zoom) override;
    WaveformZoom waveformZoom() override;
    void setWaveformZoom(const WaveformZoom& zoom) override;
    // ReferenceVideoHost
    void presentDocumentFailure(const std::string& title, const std::string& message) override;
    std::optional<TimelineSelection> currentSelection() override;
    std::function<std::optional<HeardPosition>()> renderedClock() override;
    std::optional<VideoLoadedState>& loadedVideo() override;
    bool& videoHidden() override;
    bool& confirmRemoveVideo() override;
    TCOverlayConfig& tcOverlayConfig() override;
    void saveOverlayConfig(const TCOverlayConfig& config) override;
    std::optional<std::filesystem::path> runOpenVideoDialog(
        const std::optional<std::filesystem::path>& startFolder) override;
    bool isTerminating() override;
    std::optional<std::filesystem::path> rememberedVideoFolder() override;
    void rememberVideoFolder(const std::filesystem::path& folder) override;
    void probe(const std::filesystem::path& url,
        std::function<void(std::optional<VideoProbe>, bool timedOut)> completion) override;
    std::optional<std::int64_t> fileSize(const std::filesystem::path& url) override;
    void changed() override;

private:
    void installHandlers();
    void bindCanvasCallbacks();

    MainWindowModel& model_;
    Services services_;
    std::unique_ptr<DelayScheduler> ownScheduler_;
    std::unique_ptr<ReferenceVideoController> ownVideoController_;
    SelectionCommands selection_;
    ZoomCommands zoom_;
    CounterCommits counters_;
    CanvasBinding canvas_;
    ReferenceVideoHandling video_;
    InspectorPaneWidth inspectorWidth_;
    std::optional<std::string> statusText_;
    std::uint64_t statusSerial_ = 0;
    std::shared_ptr<MainWindowHandlers*> self_;
    TimelineCanvasCallbacks canvasCallbacks_;
    // The canvas's selected clips and the stored state and selection serial
    // they were read at.
    std::optional<std::pair<Uuid, std::uint64_t>> canvasSelectionKey_;
    std::shared_ptr<const ClipSelectionSet> canvasSelection_;
};

} // namespace turnvale
