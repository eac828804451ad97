#include "Turnvale/main-window/MainWindowHandlers.h"

#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/ExportHandOff.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/playback/VideoProbeReader.h"
#include "Turnvale/playback/VideoSyncController.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/RememberedFolders.h"

#include <QSettings>
#include "Turnvale/timeline-view/DelayScheduler.h"

#include <variant>

namespace turnvale {

namespace {

template <typename T>
T& orOwn(T* given, std::unique_ptr<T>& own, const std::function<std::unique_ptr<T>()>& make)
{
    if (given != nullptr)
        return *given;
    own = make();
    return *own;
}

} // namespace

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
    installHandlers();
    bindCanvasCallbacks();
}

MainWindowHandlers::~MainWindowHandlers()
{
    // Only the handlers installed here; the model keeps the others.
    MainWindowModel::Handlers& h = model_.handlers();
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
    const auto displayed = model_.displayedDocument();
    return displayed ? &displayed->document() : nullptr;
}

std::optional<SelectionState> MainWindowHandlers::selectionState()
{
    const auto state = model_.sessionViewState();
    if (!state)
        return std::nullopt;
    return SelectionState{state->selection, state->selectionAnchor};
}

void MainWindowHandlers::setSelection(const TimelineSelection& selection) { model_.setSelection(selection); }

void MainWindowHandlers::setSelectionAnchor(const std::optional<SelectionAnchor>& anchor)
{
    model_.setSelectionAnchor(anchor);
}

void MainWindowHandlers::setTimeSelectionPreview(const std::optional<TimelineTimeSelection>& preview)
{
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
    model_.trackHeightZoom = zoom;
    changed();
}

WaveformZoom MainWindowHandlers::waveformZoom() { return model_.waveformZoom; }

void MainWindowHandlers::setWaveformZoom(const WaveformZoom& zoom)
{
    model_.waveformZoom = zoom;
    changed();
}

// --- Reference video host

void MainWindowHandlers::presentDocumentFailure(const std::string& title, const std::string& message)
{
    model_.presentDocumentFailure(title, message, std::nullopt);
}

std::optional<TimelineSelection> MainWindowHandlers::currentSelection()
{
    const auto state = model_.sessionViewState();
    if (!state)
        return std::nullopt;
    return state->selection;
}

std::function<std::optional<RenderedClockSource::Snapshot>()> MainWindowHandlers::renderedClock()
{
    RingBufferPlaybackEngine* engine = model_.engine().realEngine();
    if (engine == nullptr)
        return {};
    // Called on the controller's feed thread: the snapshot is thread-safe.
    return [engine] { return engine->renderedClockSnapshot(); };
}

std::optional<VideoLoadedState>& MainWindowHandlers::loadedVideo() { return model_.loadedVideo; }

bool& MainWindowHandlers::videoHidden() { return model_.videoHidden; }

bool& MainWindowHandlers::confirmRemoveVideo() { return model_.confirmRemoveVideo; }

TCOverlayConfig& MainWindowHandlers::tcOverlayConfig() { return model_.tcOverlayConfig; }

void MainWindowHandlers::saveOverlayConfig(const TCOverlayConfig& config)
{
    if (services_.saveOverlayConfig)
        services_.saveOverlayConfig(config);
    else
        config.save(model_.settings().settings());
}

std::optional<std::filesystem::path> MainWindowHandlers::runOpenVideoPanel(
    const std::optional<std::filesystem::path>& startFolder)
{
    if (!services_.runOpenVideoPanel)
        return std::nullopt;
    if (services_.termination == nullptr)
        return services_.runOpenVideoPanel(startFolder);
    std::optional<std::filesystem::path> chosen;
    services_.termination->runModal([&] { chosen = services_.runOpenVideoPanel(startFolder); });
    return chosen;
}

bool MainWindowHandlers::isTerminating()
{
    if (services_.isTerminating)
        return services_.isTerminating();
    return services_.termination != nullptr && services_.termination->isTerminating();
}

std::optional<std::filesystem::path> MainWindowHandlers::rememberedVideoFolder()
{
    if (services_.rememberedVideoFolder)
        return services_.rememberedVideoFolder();
    return rememberedFolder(RememberedFolderKind::video, model_.settings().settings());
}

void MainWindowHandlers::rememberVideoFolder(const std::filesystem::path& folder)
{
    if (services_.rememberVideoFolder)
        services_.rememberVideoFolder(folder);
    else
        rememberFolder(folder, RememberedFolderKind::video, model_.settings().settings());
}

void MainWindowHandlers::probe(
    const std::filesystem::path& url, std::function<void(std::optional<VideoProbe>, bool timedOut)> completion)
{
    if (services_.probe) {
        services_.probe(url, std::move(completion));
        return;
    }
    if (!services_.mainQueue) {
        completion(std::nullopt, false);
        return;
    }
    VideoProbeReader::probeViaHelper(url.string(), *services_.mainQueue,
        [completion = std::move(completion)](VideoProbeReader::Outcome outcome) {
            completion(std::move(outcome.probe), outcome.timedOut);
        });
}

std::optional<std::int64_t> MainWindowHandlers::fileSize(const std::filesystem::path& url) { return fileSizeAtURL(url); }

void MainWindowHandlers::changed()
{
    // Runs the watchers and tells the widgets (deferred inside a model handler).
    model_.settle();
}

// --- Deck

MainCounterDescriptor MainWindowHandlers::mainCounterDescriptor()
{
    return DeckTexts::mainCounterDescriptor(displayedDocument());
}

TransportCounterTexts MainWindowHandlers::liveReadoutTexts()
{
    const MainCounterDescriptor descriptor = mainCounterDescriptor();
    const TimelineDocument* document = displayedDocument();
    const RationalTime p = model_.currentPlayheadPosition();
    const auto selectionTexts =
        DeckTexts::counterTexts(p, model_.timelineTimeSelectionPreview, currentSelection(), document);
    return {DeckTexts::mainCounterText(p, descriptor, document),
        DeckTexts::subCounterText(p, model_.subCounterMode, model_.displaySampleRate()), selectionTexts[0],
        selectionTexts[1], selectionTexts[2]};
}

TransportDeckValues MainWindowHandlers::transportDeckValues()
{
    TransportDeckValues deck;
    const bool hasDocument = displayedDocument() != nullptr;
    const bool idle = model_.coordinator().preparingPhase() == PreparingPlaybackState::Phase::idle;
    const auto state = model_.sessionViewState();
    deck.isPlaying = model_.isTransportActive();
    deck.canPlay = hasDocument && idle;
    deck.canSeek = deck.canPlay;
    deck.canZoom = state && state->viewport;
    deck.canGrowTracks = model_.trackHeightZoom.index < 6;
    deck.canShrinkTracks = model_.trackHeightZoom.index > 0;
    deck.waveformZoom = model_.waveformZoom;
    deck.zoomStackTargetsWaveform = model_.zoomStackTargetsWaveform;
    deck.hasRenderedEffects = model_.hasRenderedEffects();
    deck.loopEnabled = model_.loopPlaybackEnabled();
    deck.counterTexts = liveReadoutTexts();
    deck.mainCounterDescriptor = mainCounterDescriptor();
    deck.shuttleRate = model_.shuttleRate;
    deck.subCounterMode = model_.subCounterMode;

    std::weak_ptr<MainWindowHandlers*> weak = self_;
    if (hasDocument)
        deck.masterMeterDrain = [weak]() -> std::pair<float, float> {
            const auto self = weak.lock();
            return self ? (*self)->masterMeterDrain() : std::pair<float, float>{0, 0};
        };
    if (deck.canSeek) {
        const auto commit = [weak](void (CounterCommits::*entry)(const std::string&)) {
            return [weak, entry](const std::string& text) {
                if (const auto self = weak.lock())
                    ((*self)->counters_.*entry)(text);
            };
        };
        deck.onMainCounterCommit = commit(&CounterCommits::commitMainCounter);
        deck.onSelectionStartCommit = commit(&CounterCommits::commitSelectionStart);
        deck.onSelectionEndCommit = commit(&CounterCommits::commitSelectionEnd);
        deck.onSelectionLengthCommit = commit(&CounterCommits::commitSelectionLength);
    }
    return deck;
}

std::pair<float, float> MainWindowHandlers::masterMeterDrain()
{
    RingBufferPlaybackEngine* engine = model_.engine().realEngine();
    if (engine == nullptr)
        return {0, 0};
    return drainMasterMeter(*engine->meterTaps);
}

void MainWindowHandlers::updateLiveReadouts(LiveReadoutDriver& driver)
{
    std::weak_ptr<MainWindowHandlers*> weak = self_;
    driver.provider = [weak]() -> TransportCounterTexts {
        const auto self = weak.lock();
        return self ? (*self)->liveReadoutTexts() : TransportCounterTexts{};
    };
    driver.setRunning(model_.isTransportActive());
}

std::optional<std::string> MainWindowHandlers::displayedFileName()
{
    const auto source = model_.sessionSourcePath();
    return DeckTexts::displayedFileName(
        displayedDocument(), source ? std::optional<std::filesystem::path>(*source) : std::nullopt);
}

// --- Inspector

InspectorPaneContent MainWindowHandlers::inspectorContent() { return InspectorPaneContent::forSelection(currentSelection()); }

void MainWindowHandlers::endInspectorResize()
{
    if (const auto stored = inspectorWidth_.endResize()) {
        if (services_.storeInspectorWidth)
            services_.storeInspectorWidth(*stored);
        else
            model_.settings().settings().setValue(InspectorPaneWidth::settingsKey, *stored);
    }
    changed();
}

} // namespace turnvale
