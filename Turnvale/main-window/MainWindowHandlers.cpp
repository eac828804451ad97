/*
 * Connects the main window's commands to the helpers that carry them out, and serves those helpers
 * as their host. Commands reach the model's handler slots, pass to the selection, zoom, canvas or
 * video helper, and come back here as reads and writes on the model. Some setters end in settle or
 * changed because they write plain model fields. The slots hold this object's address, so the
 * constructor fills them and the destructor empties them.
 */
#include "Turnvale/main-window/MainWindowHandlers.h"

#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/timeline-view/DelayScheduler.h"

#include <QSettings>

namespace turnvale {

namespace {

template <typename T>
T& orOwn(T* given, std::unique_ptr<T>& own, const std::function<std::unique_ptr<T>()>& make)
{
    // A supplied object is used as it is and stays the caller's; `make` is not called and `own` is
    // left untouched.
    if (given != nullptr)
        return *given;
    // The new object is kept in `own`, which must therefore be constructed already: in the
    // initialiser list the owning members have to be declared before the helpers that use them.
    own = make();
    return *own;
}

} // namespace

// The services are moved into services_, so later initialisers read the member, not the emptied
// parameter. Several helpers receive *this while it is still being built and must not call back
// yet. The inspector width comes from the service if given, then the stored setting, then the
// default; a stored value that is not a number reads as 0. self_ owns just a pointer, and its
// destruction is what expires the deck's weak references.
MainWindowHandlers::MainWindowHandlers(MainWindowModel& model, Services services)
    : model_(model)
    , services_(std::move(services))
    , selection_(*this)
    , zoom_(*this)
    , counters_(*this)
    , canvas_(model, orOwn<DelayScheduler>(services_.settleScheduler, ownScheduler_,
                         [] { return std::make_unique<QtDelayScheduler>(); }),
          services_.undoStack)
    , video_(*this, orOwn<ReferenceVideoController>(services_.videoController, ownVideoController_,
                        [&model] { return std::make_unique<VideoSyncControllerPort>(model.videoController()); }))
    , inspectorWidth_(services_.inspectorWidth ? *services_.inspectorWidth
                                               : model.settings().settings()
                                                     .value(InspectorPaneWidth::settingsKey, InspectorPaneWidth::defaultWidth)
                                                     .toDouble())
    , self_(std::make_shared<MainWindowHandlers*>(this))
{
    // Installed last, once the helpers that the handlers call exist.
    installHandlers();
    bindCanvasCallbacks();
}

MainWindowHandlers::~MainWindowHandlers()
{
    // Only the handlers installed here; the model keeps the others.
    MainWindowModel::Handlers& h = model_.handlers();
    // This list mirrors installHandlers, eleven slots in each. A slot added there and not cleared
    // here would leave the model calling into a destroyed object.
    h.zoomToPreset = nullptr;
    h.zoomTimeline = nullptr;
    h.setVideoSize = nullptr;
    h.importReferenceVideo = nullptr;
    h.spotReferenceVideo = nullptr;
    h.markIn = nullptr;
    h.markOut = nullptr;
    h.selectAllTracks = nullptr;
    h.toggleMonitorOfSelectedTracks = nullptr;
    h.resetTrackOrder = nullptr;
    h.commitFollowViewport = nullptr;
}

void MainWindowHandlers::installHandlers()
{
    MainWindowModel::Handlers& h = model_.handlers();
    h.zoomToPreset = [this](int n) { zoom_.zoomToPreset(n); };
    h.zoomTimeline = [this](double factor) { zoom_.zoomTimeline(factor); };
    h.setVideoSize = [this](const std::string& name) { video_.setVideoSize(name); };
    h.importReferenceVideo = [this] { video_.importReferenceVideo(); };
    h.spotReferenceVideo = [this](const std::filesystem::path& url) { video_.beginVideoSpot(url); };
    h.markIn = [this] { selection_.markIn(); };
    h.markOut = [this] { selection_.markOut(); };
    h.selectAllTracks = [this] { selection_.selectAllTracks(); };
    h.toggleMonitorOfSelectedTracks = [this](bool solo) { selection_.toggleMonitorOfSelectedTracks(solo ? 1 : 0); };
    h.resetTrackOrder = [this] { canvas_.resetTrackOrder(); };
    h.commitFollowViewport = [this] { canvas_.commitFollowViewport(); };
}

// --- Selection and deck host

const TimelineDocument* MainWindowHandlers::displayedDocument()
{
    // The result is a borrowed pointer, null when nothing is displayed; it gives the caller no
    // share in the document's lifetime.
    const auto displayed = model_.displayedDocument();
    return displayed ? &displayed->document() : nullptr;
}

std::optional<SelectionState> MainWindowHandlers::selectionState()
{
    std::optional<SessionViewState> fresh;
    const SessionViewState* state = model_.viewStateInPlace(fresh);
    if (!state)
        return std::nullopt;
    // The selection and anchor are copied out, so the result stays valid after the local `fresh`
    // is gone.
    return SelectionState{state->selection, state->selectionAnchor};
}

void MainWindowHandlers::setSelection(const TimelineSelection& selection) { model_.setSelection(selection); }

void MainWindowHandlers::setSelectionAnchor(const std::optional<SelectionAnchor>& anchor)
{
    model_.setSelectionAnchor(anchor);
}

void MainWindowHandlers::setTimeSelectionPreview(const std::optional<TimelineTimeSelection>& preview)
{
    // The preview is a plain field that the deck's counters read, so the model has to be settled
    // explicitly after it is written.
    model_.timelineTimeSelectionPreview = preview;
    model_.settle();
}

RationalTime MainWindowHandlers::currentPlayheadPosition() { return model_.currentPlayheadPosition(); }

void MainWindowHandlers::seekToSelectionStart() { model_.seekToSelectionStart(); }

const std::vector<TrackMonitorState>& MainWindowHandlers::monitorStates() { return model_.coordinator().monitorStates(); }

void MainWindowHandlers::toggleMute(std::int64_t trackID) { model_.coordinator().toggleMute(trackID); }

void MainWindowHandlers::toggleSolo(std::int64_t trackID) { model_.coordinator().toggleSolo(trackID); }

std::optional<bool> MainWindowHandlers::toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs)
{
    return model_.coordinator().toggleMonitorFlag(solo, trackIDs);
}

void MainWindowHandlers::showStatus(const std::string& text)
{
    statusText_ = text;
    // The serial rises even when the text is the same, so showing one message twice can still be
    // told apart from showing it once.
    ++statusSerial_;
    changed();
}

void MainWindowHandlers::seekTimelineIfOutside(const RationalTime& position)
{
    model_.seekTimeline(position, PlayheadReveal::ifOutside);
}

// --- Zoom host

std::optional<TimelineViewport> MainWindowHandlers::effectiveViewport() { return model_.effectiveViewport(); }

void MainWindowHandlers::pushViewport(const TimelineViewport& viewport) { model_.pushViewport(viewport); }

TrackHeightZoom MainWindowHandlers::trackHeightZoom() { return model_.trackHeightZoom; }

void MainWindowHandlers::setTrackHeightZoom(const TrackHeightZoom& zoom)
{
    // Stored as given, with no range check here; the deck compares the index with 0 and 6 to
    // decide whether tracks can shrink or grow.
    model_.trackHeightZoom = zoom;
    changed();
}

WaveformZoom MainWindowHandlers::waveformZoom() { return model_.waveformZoom; }

void MainWindowHandlers::setWaveformZoom(const WaveformZoom& zoom)
{
    model_.waveformZoom = zoom;
    changed();
}

// --- Inspector

InspectorPaneContent MainWindowHandlers::inspectorContent() { return InspectorPaneContent::forSelection(currentSelection()); }

void MainWindowHandlers::endInspectorResize()
{
    // An empty answer means there is no width to store. Otherwise a supplied storing function
    // takes the place of the settings, which are written under the same key the constructor reads.
    if (const auto stored = inspectorWidth_.endResize()) {
        if (services_.storeInspectorWidth)
            services_.storeInspectorWidth(*stored);
        else
            model_.settings().settings().setValue(InspectorPaneWidth::settingsKey, *stored);
    }
    // Announced even when no width was stored, so the view also updates after a resize that left
    // nothing to save.
    changed();
}

} // namespace turnvale
