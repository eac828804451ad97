#include "Turnvale/opening/DocumentOpenCoordinator.h"

#include "Turnvale/opening/ClipSkipBreakdown.h"
#include "Turnvale/opening/EarlyDocumentLoad.h"
#include "Turnvale/opening/OpenLogLines.h"
#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferLog.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "Turnvale/staging/OpenStageLog.h"
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"
#include "Turnvale/staging/PerfLog.h"

#include "Keelson/parse/AAFNativeParser.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <fmt/format.h>
#include <numeric>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace turnvale {

namespace {

using Phase = PreparingPlaybackState::Phase;

using openlog::millisecondsSince;
using openlog::openLine;
using openlog::perfLine;

void ringLine(const std::string& text)
{
    if (ringBufferLoggingEnabled())
        writeStandardOutputLine("[TurnvaleRing] " + text);
}

void releaseGrant(const std::shared_ptr<InputGrant>& grant)
{
    if (grant)
        grant->release();
}

bool hasAAFExtension(const std::filesystem::path& url)
{
    const std::string extension = url.extension().string();
    if (extension.size() != 4)
        return false;
    std::string lower;
    for (const char c : extension.substr(1))
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "aaf";
}

} // namespace

// The state of one run, kept by its continuations and never by the coordinator.
struct DocumentOpenCoordinator::Run {
    Uuid id;
    std::filesystem::path url; // as given to open
    bool playRenderedEffects = true;
    std::shared_ptr<PipelineTask> task;
    TestHooks hooks;
    std::filesystem::path resolvedPath;
    FileIdentity::Probe firstPin;
    std::function<void(const LoaderProgress&)> loaderForwarder;
    std::function<void(const ExtractorProgressTick&)> extractionForwarder;
    std::optional<AAFParserSelectorResult> loaded;
    // The loader's signs of life while it reads (main thread): each reading
    // event counts; the stall watch ends when it starts building or answers.
    std::uint64_t loaderActivity = 0;
    bool loaderReading = true;
    // Given up by the stall watch: whatever the loader answers later is dropped.
    bool abandoned = false;
    // One timeline from here on, shared with the engine and the session.
    std::shared_ptr<const TimelineDocument> document;
    double tOpen = 0;
    double tLoader = 0;
    double tStage = 0;
    double tCache = 0;
    double tStageWall = 0;
};

DocumentOpenCoordinator::DocumentOpenCoordinator(Services services, QObject* parent)
    : QObject(parent)
    , mainQueue_(std::move(services.mainQueue))
    , runInBackground_(std::move(services.runInBackground))
    , runLoader_(std::move(services.runLoader))
    , scheduleAfter_(std::move(services.scheduleAfter))
    , injectedParser_(std::move(services.parser))
    , embeddedEssenceSource_(std::move(services.embeddedEssenceSource))
    , retirementTracker_(services.retirementTracker ? std::move(services.retirementTracker)
                                                    : EssenceCacheRetirementTracker::shared())
    , stagingRoot_(std::move(services.stagingRoot))
    , waveforms_(mainQueue_)
    , self_(std::make_shared<DocumentOpenCoordinator*>(this))
{
    if (!runInBackground_)
        runInBackground_ = [](std::function<void()> work) { WorkerPool::shared().submit(std::move(work)); };
    if (!runLoader_)
        runLoader_ = [](std::function<void()> work) { WorkerPool::runOnOwnThread(std::move(work)); };
    if (!scheduleAfter_) {
        scheduleAfter_ = [this](double seconds, std::function<void()> work) {
            // Without an application there is no event loop to run a timer.
            if (QCoreApplication::instance() != nullptr)
                QTimer::singleShot(static_cast<int>(seconds * 1000), this, std::move(work));
        };
    }
    if (!embeddedEssenceSource_)
        embeddedEssenceSource_ = std::make_shared<ParserEmbeddedEssenceSource>();
    engine_ = std::make_unique<RingBufferPlaybackEngine>(std::move(services.audioGraph), *mainQueue_);
}

DocumentOpenCoordinator::~DocumentOpenCoordinator()
{
    *self_ = nullptr;
    cancelActiveOpen();
    if (session_)
        releaseGrant(session_->sourceGrant);
    waveforms_.cancel();
    engine_->teardown();
}

void DocumentOpenCoordinator::postToActiveOpen(const std::weak_ptr<DocumentOpenCoordinator*>& weak, MainQueue& queue,
                                               const Uuid& id, std::function<void(DocumentOpenCoordinator&)> step)
{
    queue.post([weak, id, step = std::move(step)] {
        const auto self = weak.lock();
        if (!self || *self == nullptr)
            return;
        DocumentOpenCoordinator& coordinator = **self;
        // An absent active open never matches; there is no cancellation test here.
        if (coordinator.activeOpen_ && coordinator.activeOpen_->id == id)
            step(coordinator);
    });
}

void DocumentOpenCoordinator::onMain(std::function<void(DocumentOpenCoordinator&)> step)
{
    std::weak_ptr<DocumentOpenCoordinator*> weak = self_;
    mainQueue_->post([weak, step = std::move(step)] {
        if (const auto self = weak.lock(); self && *self != nullptr)
            step(**self);
    });
}

// --- Observed state

void DocumentOpenCoordinator::setSession(std::optional<DocumentSession> session)
{
    session_ = std::move(session);
    emit sessionChanged();
}

void DocumentOpenCoordinator::setMonitorStates(std::vector<TrackMonitorState> states)
{
    if (states == monitorStates_)
        return;
    monitorStates_ = std::move(states);
    emit monitorStatesChanged();
}

void DocumentOpenCoordinator::setActiveOpen(std::optional<ActiveOpen> active)
{
    activeOpen_ = std::move(active);
    emit activeOpenChanged();
}

void DocumentOpenCoordinator::setTestHooks(std::optional<TestHooks> hooks)
{
    testHooks_ = std::move(hooks);
    emit testHooksChanged();
}

void DocumentOpenCoordinator::publish(OpenOutcome outcome)
{
    if (lastOutcome_ != outcome) {
        lastOutcome_ = std::move(outcome);
        emit lastOutcomeChanged();
    }
    ++outcomeSerial_;
    emit outcomeSerialChanged(static_cast<qint64>(outcomeSerial_));
}

void DocumentOpenCoordinator::setPhase(Phase phase)
{
    preparing_.setPhase(phase);
}

// --- Commands

bool DocumentOpenCoordinator::open(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant,
                                   bool playRenderedEffects)
{
    if (retirementTracker_->isSealed()) {
        releaseGrant(grant);
        return false;
    }
    if (!hasAAFExtension(url)) {
        releaseGrant(grant);
        publish(OpenOutcome::unsupportedExtension());
        return false;
    }
    cancelActiveOpen();

    // The size comes from the loader's thread: on a stalled network share even
    // a status call would hold up the main thread.
    preparing_.setAafFileSizeBytes(0);
    preparing_.setPhase1ExpectedSeconds(firstPhaseExpectedSeconds(0));
    setPhase(Phase::readingFile);

    auto run = std::make_shared<Run>();
    run->id = Uuid::random();
    run->url = url;
    run->playRenderedEffects = playRenderedEffects;
    run->task = std::make_shared<PipelineTask>();
    setActiveOpen(ActiveOpen {run->id, nullptr, nullptr, std::move(grant)});
    onMain([run](DocumentOpenCoordinator& self) { self.runPipeline(run); });
    if (activeOpen_ && activeOpen_->id == run->id) {
        activeOpen_->task = run->task;
        emit activeOpenChanged();
    }
    return true;
}

void DocumentOpenCoordinator::close()
{
    cancelActiveOpen();
    tearDownSession(true);
    setPhase(Phase::idle);
    if (lastOutcome_) {
        lastOutcome_.reset();
        emit lastOutcomeChanged();
    }
    ++outcomeSerial_;
    emit outcomeSerialChanged(static_cast<qint64>(outcomeSerial_));
}

void DocumentOpenCoordinator::cancelOpen()
{
    cancelActiveOpen();
    if (!session_)
        tearDownSession(true);
    setPhase(Phase::idle);
    publish(OpenOutcome::cancelled());
}

void DocumentOpenCoordinator::toggleMute(std::int64_t trackID)
{
    for (TrackMonitorState& state : monitorStates_) {
        if (state.id == trackID) {
            state.isMuted = !state.isMuted;
            emit monitorStatesChanged();
            engine_->setMonitorStates(monitorStates_);
            return;
        }
    }
}

void DocumentOpenCoordinator::toggleSolo(std::int64_t trackID)
{
    for (TrackMonitorState& state : monitorStates_) {
        if (state.id == trackID) {
            state.isSoloed = !state.isSoloed;
            emit monitorStatesChanged();
            engine_->setMonitorStates(monitorStates_);
            return;
        }
    }
}

std::optional<bool> DocumentOpenCoordinator::toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs)
{
    const auto flag = solo ? TrackMonitorState::Flag::solo : TrackMonitorState::Flag::mute;
    const std::optional<bool> value = TrackMonitorState::resolveToggleTarget(flag, trackIDs, monitorStates_);
    if (!value)
        return std::nullopt;
    setMonitorStates(TrackMonitorState::applyToggle(flag, *value, trackIDs, monitorStates_));
    engine_->setMonitorStates(monitorStates_);
    return value;
}

// --- Pipeline services

DocumentOpenCoordinator::OpenFreshness DocumentOpenCoordinator::openFreshness(const Uuid& id) const
{
    if (!activeOpen_ || activeOpen_->id != id)
        return OpenFreshness::superseded;
    if (activeOpen_->task && activeOpen_->task->isCancelled())
        return OpenFreshness::cancelled;
    return OpenFreshness::current;
}

DocumentOpenCoordinator::OpenFreshness DocumentOpenCoordinator::freshness(const Run& run) const
{
    if (!activeOpen_ || activeOpen_->id != run.id)
        return OpenFreshness::superseded;
    return run.task->isCancelled() ? OpenFreshness::cancelled : OpenFreshness::current;
}

void DocumentOpenCoordinator::finishActiveOpen(const Uuid& id)
{
    if (!activeOpen_ || activeOpen_->id != id)
        return;
    releaseGrant(activeOpen_->sourceGrant);
    setActiveOpen(std::nullopt);
}

void DocumentOpenCoordinator::cancelActiveOpen()
{
    std::optional<ActiveOpen> previous = std::move(activeOpen_);
    setActiveOpen(std::nullopt);
    if (!previous)
        return;
    if (previous->extractionProgress)
        previous->extractionProgress->cancel();
    if (previous->task)
        previous->task->cancel();
    releaseGrant(previous->sourceGrant);
}

void DocumentOpenCoordinator::tearDownSession(bool releaseEngine)
{
    if (session_)
        releaseGrant(session_->sourceGrant);
    setSession(std::nullopt);
    setMonitorStates({});
    engine_->setMonitorStates({});
    waveforms_.cancel();
    waveformStore_.rebind(std::nullopt, nullptr);
    if (releaseEngine)
        engine_->teardown();
}

void DocumentOpenCoordinator::finishCancelled(const Uuid& id)
{
    // A cancelled open never takes the document that was open before it.
    if (!session_)
        tearDownSession(true);
    setPhase(Phase::idle);
    publish(OpenOutcome::cancelled());
    finishActiveOpen(id);
}

void DocumentOpenCoordinator::clearExtractionProgress(const Uuid& id)
{
    if (activeOpen_ && activeOpen_->id == id) {
        activeOpen_->extractionProgress.reset();
        emit activeOpenChanged();
    }
}

void DocumentOpenCoordinator::exit(const std::shared_ptr<Run>& run, PipelineExit how)
{
    if (run->hooks.pipelineDidExit)
        run->hooks.pipelineDidExit(run->id, how);
}

// --- Parse to staging

void DocumentOpenCoordinator::runPipeline(const std::shared_ptr<Run>& run)
{
    run->hooks = testHooks_.value_or(TestHooks {});
    run->tOpen = steadySeconds();
    const std::string fileName = run->url.filename().string();
    perfLine("openDocument wall-clock start (perceived open begins): " + fileName);
    openLine("open start file=" + fileName + " path=" + run->url.string());

    // Each forwarder holds the coordinator weakly and its own copy of the id;
    // every event becomes its own main-thread job.
    const std::weak_ptr<DocumentOpenCoordinator*> weak = self_;
    const std::shared_ptr<MainQueue> queue = mainQueue_;
    const Uuid id = run->id;
    const std::weak_ptr<Run> weakRun = run;
    run->loaderForwarder = [weak, queue, id, weakRun](const LoaderProgress& event) {
        postToActiveOpen(weak, *queue, id, [weakRun, event](DocumentOpenCoordinator& coordinator) {
            coordinator.preparing_.reportReading(event);
            if (const auto run = weakRun.lock()) {
                ++run->loaderActivity;
                if (event.kind == LoaderProgress::Kind::buildingTimeline)
                    run->loaderReading = false;
            }
        });
    };
    run->extractionForwarder = [weak, queue, id](const ExtractorProgressTick& tick) {
        postToActiveOpen(weak, *queue, id, [tick](DocumentOpenCoordinator& coordinator) {
            coordinator.preparing_.reportAudioProgress(tick.bytesProcessed, tick.bytesTotal, tick.throughputBytesPerSecond);
        });
    };
    if (run->hooks.didCaptureProgressForwarders)
        run->hooks.didCaptureProgressForwarders(run->id, run->loaderForwarder, run->extractionForwarder);

    run->tLoader = steadySeconds();
    // The loader answers on its own thread; the run goes on on the main thread.
    auto answered = [this_weak = weak, queue, run](LoaderAnswer answer) {
        queue->post([this_weak, run, answer = std::move(answer)]() mutable {
            if (const auto self = this_weak.lock(); self && *self != nullptr && !run->abandoned) {
                run->resolvedPath = std::move(answer.resolvedPath);
                run->firstPin = std::move(answer.firstPin);
                (*self)->afterLoad(run, std::move(answer.result));
            }
        });
    };
    LoaderListener listener;
    listener.sizeKnown = [this_weak = weak, queue, id](std::uint64_t bytes) {
        postToActiveOpen(this_weak, *queue, id, [bytes](DocumentOpenCoordinator& coordinator) {
            coordinator.preparing_.setAafFileSizeBytes(bytes);
            coordinator.preparing_.setPhase1ExpectedSeconds(firstPhaseExpectedSeconds(bytes));
        });
    };
    listener.progress = run->loaderForwarder;
    const std::shared_ptr<PipelineTask> task = run->task;
    auto cancelled = [task] { return task->isCancelled(); };

    // A file named at launch may be loading already, since before the window was built.
    if (const auto early = injectedParser_ ? nullptr : EarlyDocumentLoad::take(run->url)) {
        early->attach(std::move(listener), std::move(cancelled), std::move(answered));
        return watchLoader(run);
    }
    // Claimed now, in the order the opens start: an abandoned open still parsing
    // never has its document cached over this one's.
    AAFParserSelector::ParserOperations parser = injectedParser_
        ? *injectedParser_
        : AAFParserSelector::ParserOperations::shared(keelson::AAFNativeParser::shared().claimRequestOrder());
    runLoader_(
        [run, parser = std::move(parser), listener = std::move(listener), cancelled = std::move(cancelled),
            answered = std::move(answered)] { answered(runDocumentLoader(run->url, listener, parser, cancelled)); });
    watchLoader(run);
}

void DocumentOpenCoordinator::watchLoader(const std::shared_ptr<Run>& run)
{
    const std::weak_ptr<DocumentOpenCoordinator*> weak = self_;
    scheduleAfter_(loaderStallSeconds, [weak, run, seen = run->loaderActivity] {
        const auto self = weak.lock();
        if (!self || *self == nullptr)
            return;
        DocumentOpenCoordinator& coordinator = **self;
        // The loader answered, moved on to building, or the open ended.
        if (run->loaded || !run->loaderReading || coordinator.freshness(*run) != OpenFreshness::current)
            return;
        if (run->loaderActivity != seen)
            return coordinator.watchLoader(run);
        coordinator.loaderStalled(run);
    });
}

void DocumentOpenCoordinator::loaderStalled(const std::shared_ptr<Run>& run)
{
    const std::string reason = fmt::format("the file did not answer for {:.0f} seconds", loaderStallSeconds);
    openLine("loader stalled file=" + run->url.filename().string() + ": " + reason);
    const std::string message = "Couldn't read this AAF.\nFile: " + run->url.string() + "\nReason: " + reason;
    UserFacingFailure failure;
    failure.title = "Couldn\u2019t open \u201C" + run->url.filename().string() + "\u201D";
    failure.message = "This file isn\u2019t answering: the drive or network share that holds it has stopped responding.";
    failure.suggestion = "Check the drive or the connection to its server, then open the file again.";
    failure.diagnostic = message;
    // The loader may stay blocked for good; it holds up nothing, stops at its
    // next step if it ever wakes, and its answer is dropped.
    run->abandoned = true;
    run->task->cancel();
    setPhase(Phase::idle);
    publish(OpenOutcome::declined(message, std::move(failure)));
    finishActiveOpen(run->id);
    exit(run, PipelineExit::declined);
}

void DocumentOpenCoordinator::afterLoad(const std::shared_ptr<Run>& run, AAFParserSelectorResult result)
{
    openLine(fmt::format("loader_wall duration={:.2f}ms includes=prewarm,parse,map", millisecondsSince(run->tLoader)));
    run->loaded = std::move(result);
    if (run->hooks.afterParse) {
        std::weak_ptr<DocumentOpenCoordinator*> weak = self_;
        run->hooks.afterParse(run->id, [weak, run] {
            if (const auto self = weak.lock(); self && *self != nullptr)
                (*self)->afterParseHook(run);
        });
        return;
    }
    afterParseHook(run);
}

void DocumentOpenCoordinator::afterParseHook(const std::shared_ptr<Run>& run)
{
    switch (freshness(*run)) {
    case OpenFreshness::cancelled:
        finishCancelled(run->id);
        return exit(run, PipelineExit::cancelled);
    case OpenFreshness::superseded:
        finishActiveOpen(run->id);
        return exit(run, PipelineExit::superseded);
    case OpenFreshness::current:
        break;
    }
    perfLine(fmt::format("openDocument wall-clock after detached loader: {:.2f}ms", millisecondsSince(run->tOpen)));
    const AAFParserSelectorResult& loaded = *run->loaded;
    if (loaded.status == AAFDocumentLoadStatus::failed) {
        setPhase(Phase::idle);
        publish(OpenOutcome::declined(loaded.message, loaded.failure));
        finishActiveOpen(run->id);
        return exit(run, PipelineExit::declined);
    }
    if (!loaded.timelineDocument) {
        setPhase(Phase::idle);
        publish(OpenOutcome::loadFailed("Document opened but no timeline available."));
        finishActiveOpen(run->id);
        return exit(run, PipelineExit::failed);
    }
    // The run owns the timeline from here; a copy of a large one holds up the main thread.
    run->document = std::make_shared<const TimelineDocument>(std::move(*run->loaded->timelineDocument));
    run->loaded->timelineDocument.reset();
    setPhase(Phase::readingAudio);
    run->tStage = steadySeconds();
    stageAudio(run);
}

void DocumentOpenCoordinator::stageAudio(const std::shared_ptr<Run>& run)
{
    run->tCache = steadySeconds();
    std::shared_ptr<EssenceCache> cache = stagingRoot_ ? EssenceCache::create(retirementTracker_, *stagingRoot_)
                                                       : EssenceCache::create(retirementTracker_);
    auto progress = std::make_shared<StagingProgress>();
    if (activeOpen_ && activeOpen_->id == run->id) {
        activeOpen_->extractionProgress = progress;
        emit activeOpenChanged();
    }
    if (run->hooks.didCaptureExtractionProgress)
        run->hooks.didCaptureExtractionProgress(run->id, progress);
    logOpenStage("cache_prepare", millisecondsSince(run->tCache));

    run->tStageWall = steadySeconds();
    std::optional<keelson::AAFDocumentToken> token;
    if (run->loaded->origin)
        token = run->loaded->origin->token;
    const std::weak_ptr<DocumentOpenCoordinator*> weak = self_;
    // The worker reads the run's timeline in place: nothing changes it until
    // the staging outcome is posted back.
    runInBackground_([weak, queue = mainQueue_, run, cache, progress, token, source = embeddedEssenceSource_,
                      rejections = run->loaded->descriptorRejections] {
        StagingOutcome staging;
        try {
            staging.result = EssenceCacheExtractor::extractAll(
                *run->document, *cache, *progress, run->extractionForwarder, token, rejections, source.get());
        } catch (const std::exception& error) {
            staging.errorDescription = error.what();
        } catch (...) {
            staging.errorDescription = "unknown error";
        }
        if (staging.result) {
            // The lookup index is built here, beside the extraction, rather
            // than on the main thread at the commit.
            const double tIndex = steadySeconds();
            try {
                staging.lookupIndex = std::make_shared<const TimelineLookupIndex>(buildLookupIndex(*run->document));
                staging.lookupIndexMilliseconds = millisecondsSince(tIndex);
            } catch (const std::bad_alloc&) {
                // The commit builds it instead.
            }
        }
        queue->post([weak, run, cache, progress, staging = std::move(staging)]() mutable {
            if (const auto self = weak.lock(); self && *self != nullptr) {
                (*self)->engineLoadStep(run, cache, progress, std::move(staging));
            } else {
                cache->dispose(false);
            }
        });
    });
}

// --- Engine load, commit and teardown

void DocumentOpenCoordinator::engineLoadStep(const std::shared_ptr<Run>& run, std::shared_ptr<EssenceCache> cache,
                                             std::shared_ptr<StagingProgress>, StagingOutcome staging)
{
    openLine(fmt::format("stage_wall duration={:.2f}ms includes=stage", millisecondsSince(run->tStageWall)));
    if (run->hooks.afterExtraction) {
        std::weak_ptr<DocumentOpenCoordinator*> weak = self_;
        run->hooks.afterExtraction(run->id, cache, [weak, run, cache, staging = std::move(staging)]() mutable {
            if (const auto self = weak.lock(); self && *self != nullptr)
                (*self)->finishEngineLoad(run, cache, std::move(staging));
            else
                cache->dispose(false);
        });
        return;
    }
    finishEngineLoad(run, std::move(cache), std::move(staging));
}

void DocumentOpenCoordinator::finishEngineLoad(const std::shared_ptr<Run>& run, std::shared_ptr<EssenceCache> cache,
                                               StagingOutcome staging)
{
    EngineLoadOutcome outcome;
    if (freshness(*run) != OpenFreshness::current) {
        cache->dispose(false);
        outcome.kind = EngineLoadOutcome::Kind::superseded;
    } else if (!staging.result) {
        cache->dispose(false);
        outcome.kind = EngineLoadOutcome::Kind::extractorFailed;
        outcome.message = "Could not prepare this AAF for playback: " + staging.errorDescription;
    } else {
        const EssenceCacheExtractionResult& s = *staging.result;
        ringLine(fmt::format("essence cache: extracted={}/{} skipped={} bytes={} elapsed={:.2f}s", s.cachedEssenceCount,
                             s.essenceCount, s.skippedEssenceCount, s.totalBytesWritten, s.elapsedSeconds));
        perfLine(fmt::format("openDocument essenceCacheExtractor: {:.2f}ms", millisecondsSince(run->tCache)));
        perfLine(fmt::format("preparing bytes={}/{} mbps={:.1f}", preparing_.bytesProcessed(), preparing_.bytesTotal(),
                             preparing_.throughputBytesPerSecond() / 1000000.0));
        const RingBufferPlaybackEngine::LoadOutcome load = run->hooks.engineLoad
            ? run->hooks.engineLoad(run->id, *run->document, cache)
            : engine_->load(run->document, run->url.string(), RationalTime::zero, {}, run->playRenderedEffects, cache);
        if (const auto* declined = load.noPlayableContent()) {
            // The engine holds the cache now; the commit tears the engine down.
            outcome.kind = EngineLoadOutcome::Kind::declined;
            outcome.message = "Could not prepare this AAF for playback: " + declined->message;
        } else if (const auto* ready = load.ready()) {
            outcome.kind = EngineLoadOutcome::Kind::ready;
            outcome.activeTrackCount = ready->activeTrackCount;
            outcome.sampleRateHz = ready->sampleRateHz;
            outcome.mixedRates = ready->mixedEssenceRates;
            outcome.skippedReasons = ready->skippedClipReasons;
            outcome.shortClips = ready->shortClips;
            outcome.cache = cache;
            outcome.lookupIndex = std::move(staging.lookupIndex);
            outcome.lookupIndexMilliseconds = staging.lookupIndexMilliseconds;
        }
    }
    clearExtractionProgress(run->id);
    cache.reset();
    commitSession(run, std::move(outcome));
}

void DocumentOpenCoordinator::commitSession(const std::shared_ptr<Run>& run, EngineLoadOutcome outcome)
{
    perfLine(fmt::format("openDocument loadRingEngine: {:.2f}ms", millisecondsSince(run->tStage)));
    switch (freshness(*run)) {
    case OpenFreshness::cancelled:
        finishCancelled(run->id);
        return exit(run, PipelineExit::cancelled);
    case OpenFreshness::superseded:
        finishActiveOpen(run->id);
        return exit(run, PipelineExit::superseded);
    case OpenFreshness::current:
        break;
    }
    PipelineExit how = PipelineExit::failed;
    switch (outcome.kind) {
    case EngineLoadOutcome::Kind::superseded:
        finishActiveOpen(run->id);
        return exit(run, PipelineExit::superseded);
    case EngineLoadOutcome::Kind::extractorFailed:
        publish(OpenOutcome::loadFailed(outcome.message));
        ringLine("loadRingEngine: extractor failed (" + outcome.message + ")");
        break;
    case EngineLoadOutcome::Kind::declined:
        engine_->teardown();
        tearDownSession(false);
        publish(OpenOutcome::loadFailed(outcome.message));
        ringLine("loadRingEngine: declined (" + outcome.message + ")");
        break;
    case EngineLoadOutcome::Kind::ready:
        commitReady(run, outcome);
        how = PipelineExit::committed;
        break;
    }
    perfLine(fmt::format("openDocument wall-clock total (UI ready): {:.2f}ms", millisecondsSince(run->tOpen)));
    openLine(fmt::format("open total duration={:.0f}ms file={}", millisecondsSince(run->tOpen), run->url.filename().string()));
    setPhase(Phase::idle);
    finishActiveOpen(run->id);
    exit(run, how);
}

void DocumentOpenCoordinator::commitReady(const std::shared_ptr<Run>& run, EngineLoadOutcome& outcome)
{
    const double tCommit = steadySeconds();
    const AAFParserSelectorResult& loaded = *run->loaded;

    std::vector<TrackMonitorState> states = TrackMonitorState::makeStates(*run->document);
    setMonitorStates(states);
    engine_->setMonitorStates(states);

    const FileIdentity::Probe secondPin = FileIdentity::probePath(run->resolvedPath);
    std::optional<FileIdentity> sourceIdentity;
    if (run->firstPin.isPresent() && secondPin.isPresent() && run->firstPin.identity.device == secondPin.identity.device
        && run->firstPin.identity.inode == secondPin.identity.inode && run->firstPin.identity.kind == FileIdentity::Kind::file
        && secondPin.identity.kind == FileIdentity::Kind::file) {
        sourceIdentity = run->firstPin.identity;
    } else {
        openLine("source identity pin FAILED for " + run->url.filename().string() + " \u2014 AAF export disabled for this session");
    }

    if (session_)
        releaseGrant(session_->sourceGrant);
    std::shared_ptr<InputGrant> grant;
    if (activeOpen_) {
        grant = std::move(activeOpen_->sourceGrant);
        activeOpen_->sourceGrant.reset();
        emit activeOpenChanged();
    }
    logOpenStage("session_prepare", millisecondsSince(tCommit));

    std::shared_ptr<const TimelineLookupIndex> index = std::move(outcome.lookupIndex);
    double indexMilliseconds = outcome.lookupIndexMilliseconds;
    if (!index) {
        const double tIndex = steadySeconds();
        index = std::make_shared<const TimelineLookupIndex>(buildLookupIndex(*run->document));
        indexMilliseconds = millisecondsSince(tIndex);
    }
    logOpenStage("index", indexMilliseconds);

    const double tPublish = steadySeconds();
    DocumentSession session;
    session.url = run->url;
    session.document = std::move(run->document); // the run ends with this commit
    session.lookupIndex = std::move(index);
    session.sampleRateHz = outcome.sampleRateHz;
    session.mixedEssenceRates = outcome.mixedRates;
    session.skippedClipReasons = outcome.skippedReasons;
    session.shortClips = std::move(outcome.shortClips);
    session.mappingWarnings = loaded.mappingWarnings;
    // A described format value that cannot be used silences its clips only
    // where it kept their sound from staging (the sound's only record of its
    // format); where media staged, its clips play what the media holds, and
    // the description is damaged; where media is not there, that is why.
    const HeldSoundFormatLookup heldFormat = outcome.cache->heldFormats();
    session.descriptorRejections = silencingRejections(loaded.descriptorRejections, session.document->essences.size(),
        [cache = outcome.cache.get()](std::int64_t index) { return cache->verdict(index).unusableFormat(); });
    session.damage = loaded.damage;
    for (OpenDiagnostic& diagnostic : OpenDamage::damagedDescriptions(*session.document, heldFormat, loaded.damage))
        session.damage.diagnostics.push_back(std::move(diagnostic));
    session.parserPathUsed = loaded.parserPathUsed;
    session.essenceCache = outcome.cache;
    session.sourceIdentity = sourceIdentity;
    session.pinnedExternalSources = outcome.cache->pinnedExternalSources();
    session.canonicalSourceURL = realPathOrNormalized(run->resolvedPath);
    session.sourceGrant = std::move(grant);
    session.id = Uuid::random();
    setSession(std::move(session));
    publish(OpenOutcome::opened(outcome.activeTrackCount));
    const std::int64_t skipped = std::accumulate(outcome.skippedReasons.begin(), outcome.skippedReasons.end(), std::int64_t {0},
                                                 [](std::int64_t sum, const auto& entry) { return sum + entry.second; });
    ringLine(fmt::format("loadRingEngine: ready (tracks={} rate={}Hz skipped={})", outcome.activeTrackCount,
                         outcome.sampleRateHz, skipped));
    logOpenStage("session_publish", millisecondsSince(tPublish));

    const double tWaveform = steadySeconds();
    waveforms_.start(outcome.cache, std::make_shared<CachedEssenceReader>(outcome.cache));
    waveformStore_.rebind(outcome.cache->directoryURL, std::make_shared<CachedEssenceReader>(outcome.cache));
    logOpenStage("waveform_start", millisecondsSince(tWaveform));
    runInBackground_([] {
        // The parse's spare pages and the file's mapped pages, then the scratch
        // the parse and the mapping left free in the workers' heaps: all stay
        // resident until given back, and an open document needs none of it.
        keelson::AAFNativeParser::shared().releaseIdleMemory();
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
    });
}

} // namespace turnvale
