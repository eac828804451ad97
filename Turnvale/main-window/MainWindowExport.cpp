/*
 * Runs exports for the main window without widgets, acting as both host and run port for the
 * ExportHandOff it owns. The Export command enters through a model handler, the hand-off calls
 * start, and the run for the given mode works from plans built out of the current selection. Sheet
 * contexts come from the same selection but are built one mode at a time, with the sorted clips
 * and the writer's answers cached. Callbacks that may come late hold a weak reference to alive_
 * before touching this object.
 */
#include "Turnvale/main-window/MainWindowExport.h"

#include "Turnvale/export/ExportChannelNotes.h"

#include "Turnvale/export/ClipSubsetExportPlan.h"
#include "Turnvale/export/EssenceCacheAAFRouting.h"
#include "Turnvale/export/EssenceCacheExportResolver.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/RememberedFolders.h"

#include <algorithm>
#include <utility>

namespace turnvale {

namespace {

// The running export as the window's teardown and termination see it:
// cancelling reaches the run; awaiting waits for its worker.
class RunTaskHandle final : public ExportTaskHandle {
public:
    RunTaskHandle(std::function<void()> cancel, std::function<void()> cancelAndWait)
        : cancel_(std::move(cancel)), cancelAndWait_(std::move(cancelAndWait))
    {
    }
    void cancel() override { cancel_(); }
    void whenFinished(std::function<void()> done) override
    {
        // Blocks the caller until the run has ended; done is then called directly, before this
        // function returns.
        cancelAndWait_();
        if (done)
            done();
    }

private:
    std::function<void()> cancel_;
    std::function<void()> cancelAndWait_;
};

} // namespace

// The build order matters: the runs keep a raw pointer to the coordinator, the adapters refer to
// the runs, and the hand-off calls back into this object, so it is made after them all. The
// dialogs service is dereferenced at once and must not be null.
MainWindowExport::MainWindowExport(MainWindowModel& model, Services services)
    : model_(model), services_(std::move(services))
{
    QSettings& settings = services_.settings ? *services_.settings : model_.settings().settings();
    coordinator_ = std::make_unique<ExportCoordinator>(*services_.dialogs, settings, services_.appTermination);

    AudioExportRun::Services audio;
    audio.coordinator = coordinator_.get();
    audio.mainQueue = services_.mainQueue;
    audio.makePolicy = services_.makePolicy;
    audio.runDetached = services_.runDetached;
    audio.exporterHooks = services_.exporterHooks;
    audioRun_ = std::make_unique<AudioExportRun>(std::move(audio));

    AAFExportRun::Services aaf;
    aaf.coordinator = coordinator_.get();
    aaf.saveDialog = services_.saveDialog;
    aaf.settings = &settings;
    aaf.termination = services_.appTermination;
    aaf.mainQueue = services_.mainQueue;
    aaf.appShortVersion = services_.appShortVersion.empty() ? appShortVersion() : services_.appShortVersion;
    aaf.makePolicy = services_.makePolicy;
    aaf.runDetached = services_.runDetached;
    aafRun_ = std::make_unique<AAFExportRun>(std::move(aaf));

    // Capturing the shared pointer by value keeps the queue alive for as long as an adapter holds
    // this function.
    const ExportRunEnding::Post post = [queue = services_.mainQueue](std::function<void()> work) {
        queue->post(std::move(work));
    };
    // Planning has two stages: calling this lambda on the adapter's behalf captures the selection,
    // options and document, and the function it returns does the actual building later.
    audioPort_ = std::make_unique<AudioExportRunAdapter>(
        *audioRun_, [this] { return audioPlanner(selectedClips(), ClipExportPlanUse::exporting); }, post);
    aafPort_ = std::make_unique<AAFExportRunAdapter>(
        *aafRun_, [this] { return displayedDocument(); }, [this] { return selectedClips(); }, post);

    // Both bases are private, so these conversions must be made inside the class; make_unique
    // could not convert *this by itself.
    ExportHandOffHost& host = *this;
    ExportRunPort<ExportOutcome>& port = *this;
    handOff_ = std::make_unique<ExportHandOff<ExportOutcome>>(host, port);
    audioPort_->onProgressChanged = [this] { handOff_->runProgressChanged(); };
    aafPort_->onProgressChanged = [this] { handOff_->runProgressChanged(); };
    model_.handlers().beginExportSelected = [this] { handOff_->beginExportSelected(); };
}

// The command handler is cleared first so no new export can begin, then the hand-off and the task
// go. The remaining members fall in reverse order of declaration: alive_ before the adapters and
// runs, so guarded callbacks see it expired while the runs shut down, and the coordinator after
// the runs that point to it. Keep that order when adding members.
MainWindowExport::~MainWindowExport()
{
    *alive_ = false;
    model_.handlers().beginExportSelected = nullptr;
    handOff_.reset();
    model_.exportRunner().task.reset();
    // The runs cancel and wait for their workers as they go.
}

std::vector<ExportClipSelection> MainWindowExport::selectedClips() const
{
    // A fresh state selects nothing.
    std::vector<ExportClipSelection> clips;
    const SessionViewState* state = model_.storedViewStateOfOpenSession();
    if (state == nullptr)
        return clips;
    // A selection of another kind, such as a time range, holds no clips and gives an empty list.
    if (const auto* set = std::get_if<ClipSelectionSet>(&state->selection.value)) {
        clips.reserve(set->size());
        for (const TimelineClipSelection& entry : *set)
            clips.push_back({entry.trackID, entry.clipID});
    }
    return clips;
}

ClipExportPlanSet MainWindowExport::audioPlan(
    const std::vector<ExportClipSelection>& selection, ClipExportPlanUse use) const
{
    // Builds the planner and calls it straight away, so the work is done on the calling thread.
    return audioPlanner(selection, use)();
}

std::function<ClipExportPlanSet()> MainWindowExport::audioPlanner(
    std::vector<ExportClipSelection> selection, ClipExportPlanUse use) const
{
    const auto displayed = model_.displayedDocument();
    const auto cache = model_.sessionEssenceCache();
    // With no document or no cache the answer is still callable and gives an empty set, so callers
    // need no null check.
    if (!displayed || !cache)
        return [] { return ClipExportPlanSet{}; };
    // The document and the cache are shared, the rest copied: nothing the
    // main thread goes on to change is read.
    return [selection = std::move(selection), document = displayed->documentPointer, cache,
               options = audioExportOptions, rendered = model_.playRenderedEffects(),
               use] { return buildClipExportPlanSet(selection, *document, options, rendered, *cache, use); };
}

ClipExportPlanSet MainWindowExport::sheetAudioPlan() const
{
    return audioPlan(selectedClips(), ClipExportPlanUse::sheet);
}

namespace {

// The selection's found clips, sorted: both plans look the clips up in a
// sorted selection (in document order it mostly is already).
std::vector<ExportClipSelection> sortedSelection(const ExportSelectionFacts& facts)
{
    std::vector<ExportClipSelection> selection;
    selection.reserve(facts.foundClips.size());
    for (const TimelineClipSelection& entry : facts.foundClips) selection.push_back({entry.trackID, entry.clipID});
    // The check is linear, so a selection already in order avoids the costlier sort.
    if (!std::is_sorted(selection.begin(), selection.end()))
        std::sort(selection.begin(), selection.end());
    return selection;
}

} // namespace

ExportSheetContext MainWindowExport::exportContext(std::optional<ExportMode> only) const
{
    ExportSheetContext context;
    const auto displayed = model_.displayedDocument();
    if (!displayed)
        return context;
    const TimelineDocument& document = displayed->document();
    ExportSelectionFacts facts;
    // Asking for the facts forces a fresh read of the selection even when the sorted clips are
    // cached. The reference points into that cache and holds until a later sheetSelection call
    // rebuilds it; nothing below makes such a call.
    const std::vector<ExportClipSelection>& selection = sheetSelection(displayed->documentPointer, &facts);

    context.sourceAAFBytes = facts.sourceAAFBytes;
    if (const DocumentSession* open = model_.session())
        context.sourceDamage = open->damage;
    if (const auto cache = model_.sessionEssenceCache())
        context.takenChannels = takenChannels(document, selection, cache->heldFormats());
    context.selectedClipCount = facts.selectedClipCount;
    context.selectedTrackCount = facts.selectedTrackCount;
    context.openedSequenceName = facts.openedSequenceName;
    // These flags tell which mode's inputs are present. With `only` set to aaf, hasAAF becomes
    // true and hasAudio stays false until buildExportInputs fills the audio half.
    context.hasAudio = false;
    context.hasAAF = false;
    for (const ExportMode mode : {ExportMode::audioFiles, ExportMode::aaf})
        if (!only || *only == mode)
            addExportInputs(context, mode, document, selection);
    return context;
}

void MainWindowExport::buildExportInputs(ExportSheetContext& context, ExportMode mode) const
{
    const auto displayed = model_.displayedDocument();
    // With no document the mode is still marked as present, with its inputs left as they were, so
    // it counts as built.
    if (!displayed) {
        (mode == ExportMode::aaf ? context.hasAAF : context.hasAudio) = true;
        return;
    }
    addExportInputs(context, mode, displayed->document(), sheetSelection(displayed->documentPointer, nullptr));
}

const std::vector<ExportClipSelection>& MainWindowExport::sheetSelection(
    const std::shared_ptr<const TimelineDocument>& document, ExportSelectionFacts* facts) const
{
    const SessionViewState* stored = model_.storedViewStateOfOpenSession();
    // The key pairs the session with the selection's serial: going from serial 5 to 6 in one
    // session makes a new key and rebuilds the clips. With no stored state the key is empty, and
    // two empty keys compare equal.
    const std::optional<std::pair<Uuid, std::uint64_t>> key =
        stored ? std::optional(std::pair{stored->sessionID, model_.selectionSerial()}) : std::nullopt;
    // The weak reference does not keep an old document alive, and once that document is gone it
    // locks to null, so a new document at the same address is not mistaken for it.
    const bool kept = sheetSelection_ && sheetSelection_->key == key && sheetSelection_->document.lock() == document;
    if (kept && facts == nullptr)
        return sheetSelection_->clips;
    // A fresh state selects nothing; the selection is read in place.
    ExportSelectionFacts made = ExportSelectionFacts::make(document.get(), stored ? &stored->selection : nullptr);
    // On a hit that also wants facts, the cached clips stand and only the facts are new. The clips
    // must be taken from `made` before it is moved out below.
    if (!kept)
        sheetSelection_ = SheetSelection{key, document, sortedSelection(made)};
    if (facts != nullptr)
        *facts = std::move(made);
    return sheetSelection_->clips;
}

void MainWindowExport::addExportInputs(ExportSheetContext& context, ExportMode mode, const TimelineDocument& document,
    const std::vector<ExportClipSelection>& selection) const
{
    if (mode == ExportMode::audioFiles) {
        // The sheet shows counts and sizes only: the files are named when an export starts.
        context.audioPlan = audioPlan(selection, ClipExportPlanUse::sheet);
        context.hasAudio = true;
        return;
    }
    // The plan comes first because the routing, the short clips and the carried source IDs are all
    // worked out from it.
    context.aafPlan = buildClipSubsetExportPlan(selection, document);
    if (const DocumentSession* open = model_.session()) {
        AAFRoutingCacheQuery query = essenceCacheRoutingQuery(std::shared_ptr<const EssenceCache>(open->essenceCache));
        // The embedding answer is remembered for one combination of session, file and staged
        // sources; a change in one of them replaces it. The cache lives in this object, so the
        // query must not outlive it. A document without a file leaves the query's embedding unset.
        if (document.fileURL)
            query.embedding = [this, sessionID = open->id, file = *document.fileURL,
                                  read = writerEmbedding(*document.fileURL)](
                                  const std::map<std::string, std::filesystem::path>& staged) {
                if (!sheetEmbedding_ || !(sheetEmbedding_->sessionID == sessionID) || sheetEmbedding_->file != file
                    || sheetEmbedding_->staged != staged)
                    sheetEmbedding_ = SheetEmbedding{sessionID, file, staged, read(staged)};
                return sheetEmbedding_->answer;
            };
        context.routing = computeAAFExportRouting(context.aafPlan.keptClips, document, query);
        context.aafShortClips =
            keptShortClips(exportedShortClips(document,
                               [cache = open->essenceCache](std::int64_t index) { return cache->verdict(index); }),
                selection, context.aafPlan);
    }
    // This needs just the document and the plan, so it is filled even when no session is open and
    // the routing stays at its default.
    context.carriedSourceMobIDs = collectCarriedSourceMobIDs(document, context.aafPlan.keptClips);
    context.hasAAF = true;
}

ExportSheetModel MainWindowExport::makeSheetModel()
{
    // The field shows the handle the options hold, so what the sheet shows is
    // what the export uses; with "All available" on it keeps the last handle.
    if (audioExportOptions.extent.kind == ClipExportExtent::Kind::timelineExtent)
        shownHandleMilliseconds_ = audioExportOptions.extent.handleMilliseconds;
    // Only the shown mode's inputs: a big selection's other half costs as
    // much again, and is built when the user first switches to it.
    const ExportMode mode = handOff_->exportMode;
    // The handle text outlives a change of extent: after a timeline extent with a 250 ms handle, a
    // sheet made with another extent kind still shows 250.
    ExportSheetModel sheet(exportContext(mode), mode, audioExportOptions, QString::number(shownHandleMilliseconds_));
    // The sheet may outlive this object, so its callbacks test this before using `this`.
    std::weak_ptr<bool> alive = alive_;
    sheet.buildInputs = [this, alive](ExportSheetContext& context, ExportMode shown) {
        if (!alive.expired())
            buildExportInputs(context, shown);
    };
    // The mode and options are the sheet's alone: the window's own state
    // does not follow them, so only the sheets are brought in line, not the
    // whole window (whose refresh reads the whole of a big selection).
    sheet.onModeChanged = [this, alive](ExportMode mode) {
        if (alive.expired())
            return;
        // The mode is stored before onChanged runs, so a listener that reads the hand-off sees the
        // new one.
        handOff_->exportMode = mode;
        if (onChanged)
            onChanged();
    };
    sheet.onOptionsChanged = [this, alive](const AudioExportOptions& options) {
        if (alive.expired())
            return;
        audioExportOptions = options;
        if (onChanged)
            onChanged();
    };
    return sheet;
}

bool MainWindowExport::isTerminating()
{
    return services_.termination != nullptr && services_.termination->isTerminating();
}

const TimelineDocument* MainWindowExport::displayedDocument()
{
    const auto displayed = model_.displayedDocument();
    return displayed ? displayed->documentPointer.get() : nullptr;
}

const DocumentSession* MainWindowExport::session()
{
    return model_.session();
}

bool MainWindowExport::canExportSelection()
{
    // The window answers while an export makes its plans and checks its
    // names: the command waits for it to end.
    return model_.canExportSelection() && !audioRun_->isRunning() && !aafRun_->isRunning();
}

void MainWindowExport::post(std::function<void()> work)
{
    // The hand-off's work goes through the model's timers, whereas the run adapters post through
    // the main queue given in the services.
    model_.timers().post(std::move(work));
}

std::function<void()> MainWindowExport::startTicker(std::function<void()> tick)
{
    std::shared_ptr<MainWindowTimerHandle> timer = model_.timers().repeating(ExportHandOff<ExportOutcome>::tickInterval,
                                                                              std::move(tick));
    // The returned function shares ownership of the timer, so the timer lives at least as long as
    // the hand-off keeps the means to stop it.
    return [timer] { timer->cancel(); };
}

std::chrono::system_clock::time_point MainWindowExport::now()
{
    return services_.now ? services_.now() : std::chrono::system_clock::now();
}

void MainWindowExport::changed()
{
    // The model settles first, so listeners draw from its settled state.
    model_.settle();
    if (onChanged)
        onChanged();
}

bool MainWindowExport::start(ExportMode mode, const DocumentSession& session,
                             std::function<void(ExportRunEnd<ExportOutcome>)> finished)
{
    // Set before activeRun is called, because that picks the port by this mode. It stays until the
    // next start, so progress, tick and cancel keep reaching the run begun here.
    activeMode_ = mode;
    ExportRunPort<ExportOutcome>& run = *activeRun();
    std::weak_ptr<bool> alive = alive_;
    // The window's task handle is dropped before the hand-off hears of the end, so whatever
    // `finished` triggers no longer finds this export as the running task.
    const bool started = run.start(mode, session, [this, alive, finished = std::move(finished)](ExportRunEnd<ExportOutcome> end) {
        if (!alive.expired())
            model_.exportRunner().task.reset();
        finished(std::move(end));
    });
    // A refused start installs no handle and leaves the model's task as it was.
    if (started) {
        const bool aaf = mode == ExportMode::aaf;
        // The handle captures the mode as a flag instead of reading activeMode_, so it stays tied
        // to the run it was made for.
        model_.exportRunner().task = std::make_shared<RunTaskHandle>(
            [this, alive, aaf] {
                if (alive.expired())
                    return;
                aaf ? aafRun_->cancel() : audioRun_->cancel();
            },
            [this, alive, aaf] {
                if (alive.expired())
                    return;
                aaf ? aafRun_->cancelAndWait() : audioRun_->cancelAndWait();
            });
    }
    return started;
}

// The pointer is borrowed and, once construction is done, not null: every mode other than aaf gets
// the audio port.
ExportRunPort<ExportOutcome>* MainWindowExport::activeRun() const
{
    if (activeMode_ == ExportMode::aaf)
        return aafPort_.get();
    return audioPort_.get();
}

// Before the first start the audio port answers, since activeMode_ begins as audioFiles.
std::optional<std::string> MainWindowExport::progressTitle() const
{
    return activeRun()->progressTitle();
}

std::string MainWindowExport::progressDetail() const
{
    return activeRun()->progressDetail();
}

std::optional<double> MainWindowExport::progressFraction() const
{
    return activeRun()->progressFraction();
}

void MainWindowExport::tick()
{
    activeRun()->tick();
}

// This cancels through the adapter, while the task handle made in start calls the run itself.
void MainWindowExport::cancel()
{
    activeRun()->cancel();
}

} // namespace turnvale
