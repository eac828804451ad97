#pragma once

#include "Turnvale/opening/AAFParserSelector.h"
#include "Turnvale/opening/DocumentSession.h"
#include "Turnvale/opening/OpenOutcome.h"
#include "Turnvale/opening/PreparingPlaybackState.h"
#include "Turnvale/platform/FileIdentity.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/Uuid.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/staging/EssenceCacheExtractor.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/staging/WaveformComputeService.h"
#include "Turnvale/staging/WaveformPeakStore.h"
#include "Turnvale/timeline-model/TrackMonitorState.h"

#include <QObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace turnvale {

class AudioGraph;
class EmbeddedEssenceSource;
class EssenceCacheRetirementTracker;

// Turns a request to open a file into a loaded document session and
// publishes what happened. One per main window; owns the playback engine and
// the current session. Main thread for every member: the pipeline's slow
// steps (loader, staging) run in the background and come back through the
// main queue, where each continuation re-checks that its open is still the
// current one.
class DocumentOpenCoordinator final : public QObject {
    Q_OBJECT
public:
    // The handle of one open's pipeline job; cancelled when the open is
    // cancelled or superseded. Main thread.
    // Cancelled on the main thread; read from any thread (the loader asks it
    // between its steps).
    class PipelineTask final {
    public:
        void cancel() { cancelled_ = true; }
        bool isCancelled() const { return cancelled_; }

    private:
        std::atomic<bool> cancelled_ = false;
    };

    struct ActiveOpen {
        Uuid id;
        std::shared_ptr<PipelineTask> task;
        std::shared_ptr<StagingProgress> extractionProgress;
        std::shared_ptr<InputGrant> sourceGrant;
    };

    enum class OpenFreshness { current, cancelled, superseded };
    enum class PipelineExit { committed, superseded, cancelled, declined, failed };

    struct EngineLoadOutcome {
        enum class Kind { ready, declined, extractorFailed, superseded };
        Kind kind = Kind::superseded;
        std::int64_t activeTrackCount = 0;
        std::int64_t sampleRateHz = 0;
        std::optional<std::vector<std::int64_t>> mixedRates;
        std::map<std::string, std::int64_t> skippedReasons;
        std::vector<ShortClip> shortClips;
        std::shared_ptr<EssenceCache> cache;
        std::string message; // declined, extractorFailed
        std::shared_ptr<const TimelineLookupIndex> lookupIndex; // ready
        double lookupIndexMilliseconds = 0;
    };

    // The staging job's result: the run's figures, or the error it ended with.
    struct StagingOutcome {
        std::optional<EssenceCacheExtractionResult> result;
        std::string errorDescription;
        // The session's lookup index, built on the staging worker from views
        // of the run's timeline, and how long that took.
        std::shared_ptr<const TimelineLookupIndex> lookupIndex;
        double lookupIndexMilliseconds = 0;
    };

    // Asynchronous hooks get a `resume` to call (on the main thread) when
    // they are done; the pipeline waits for it.
    using Resume = std::function<void()>;
    struct TestHooks {
        std::function<void(const Uuid&, Resume)> afterParse;
        std::function<void(const Uuid&, const std::shared_ptr<EssenceCache>&, Resume)> afterExtraction;
        std::function<void(const Uuid&, std::function<void(const LoaderProgress&)>,
                           std::function<void(const ExtractorProgressTick&)>)> didCaptureProgressForwarders;
        std::function<void(const Uuid&, const std::shared_ptr<StagingProgress>&)> didCaptureExtractionProgress;
        std::function<void(const Uuid&, PipelineExit)> pipelineDidExit;
        std::function<RingBufferPlaybackEngine::LoadOutcome(const Uuid&, const TimelineDocument&,
                                                            const std::shared_ptr<EssenceCache>&)> engineLoad;
    };

    // What the coordinator runs on. Every member but the main queue and the
    // audio graph has a default: the worker pool, a thread of its own for
    // each loader, Qt's single-shot timers, the shared parser, the shared
    // retirement tracker and the per-user staging root.
    struct Services {
        std::shared_ptr<MainQueue> mainQueue;
        std::unique_ptr<AudioGraph> audioGraph;
        std::function<void(std::function<void()>)> runInBackground;
        // Each loader runs on a thread of its own: one reading a file that
        // never answers (a stalled network share) must hold up no later open.
        // An abandoned loader stops at its next step, and the shared parser
        // never caches its document over a later open's.
        std::function<void(std::function<void()>)> runLoader;
        // Runs `work` on the main thread after `seconds` (the loader's stall watch).
        std::function<void(double seconds, std::function<void()> work)> scheduleAfter;
        std::optional<AAFParserSelector::ParserOperations> parser;
        std::shared_ptr<EmbeddedEssenceSource> embeddedEssenceSource;
        std::shared_ptr<EssenceCacheRetirementTracker> retirementTracker;
        std::optional<std::filesystem::path> stagingRoot;
    };

    // A loader that reads nothing for this long is given up: its file's disk or
    // network share has stopped answering.
    static constexpr double loaderStallSeconds = 20.0;

    explicit DocumentOpenCoordinator(Services services, QObject* parent = nullptr);
    ~DocumentOpenCoordinator() override;

    // Commands.
    bool open(const std::filesystem::path& url, std::shared_ptr<InputGrant> grant, bool playRenderedEffects);
    void close();
    void cancelOpen();
    void toggleMute(std::int64_t trackID);
    void toggleSolo(std::int64_t trackID);
    std::optional<bool> toggleMonitorFlag(bool solo, const std::set<std::int64_t>& trackIDs);

    // Services of the pipeline, public for the embedding and tests.
    OpenFreshness openFreshness(const Uuid& id) const;
    void finishActiveOpen(const Uuid& id);
    void cancelActiveOpen();
    void tearDownSession(bool releaseEngine);

    // Observed state.
    RingBufferPlaybackEngine& engine() { return *engine_; }
    PreparingPlaybackState& preparing() { return preparing_; }
    WaveformComputeService& waveforms() { return waveforms_; }
    WaveformPeakStore& waveformStore() { return waveformStore_; }
    const std::optional<DocumentSession>& session() const { return session_; }
    const std::vector<TrackMonitorState>& monitorStates() const { return monitorStates_; }
    const std::optional<OpenOutcome>& lastOutcome() const { return lastOutcome_; }
    std::int64_t outcomeSerial() const { return outcomeSerial_; }
    const std::optional<ActiveOpen>& activeOpen() const { return activeOpen_; }
    const std::optional<TestHooks>& testHooks() const { return testHooks_; }
    void setTestHooks(std::optional<TestHooks> hooks);
    void setMonitorStates(std::vector<TrackMonitorState> states);

signals:
    void sessionChanged();
    void monitorStatesChanged();
    void lastOutcomeChanged();
    void outcomeSerialChanged(qint64 serial);
    void activeOpenChanged();
    void testHooksChanged();

private:
    struct Run;

    void setSession(std::optional<DocumentSession> session);
    void setActiveOpen(std::optional<ActiveOpen> active);
    void publish(OpenOutcome outcome);
    void setPhase(PreparingPlaybackState::Phase phase);
    OpenFreshness freshness(const Run& run) const;

    void runPipeline(const std::shared_ptr<Run>& run);
    void afterLoad(const std::shared_ptr<Run>& run, AAFParserSelectorResult result);
    void afterParseHook(const std::shared_ptr<Run>& run);
    void stageAudio(const std::shared_ptr<Run>& run);
    void engineLoadStep(const std::shared_ptr<Run>& run, std::shared_ptr<EssenceCache> cache, std::shared_ptr<StagingProgress> progress,
                        StagingOutcome staging);
    void finishEngineLoad(const std::shared_ptr<Run>& run, std::shared_ptr<EssenceCache> cache, StagingOutcome staging);
    void commitSession(const std::shared_ptr<Run>& run, EngineLoadOutcome outcome);
    void commitReady(const std::shared_ptr<Run>& run, EngineLoadOutcome& outcome);
    void finishCancelled(const Uuid& id);
    void watchLoader(const std::shared_ptr<Run>& run);
    void loaderStalled(const std::shared_ptr<Run>& run);
    void clearExtractionProgress(const Uuid& id);
    void exit(const std::shared_ptr<Run>& run, PipelineExit how);
    // Posts `step` to the main queue; it runs only while this coordinator lives.
    void onMain(std::function<void(DocumentOpenCoordinator&)> step);
    // From any thread: posts `step`, which runs only while the coordinator lives
    // and the open `id` is still the active one.
    static void postToActiveOpen(const std::weak_ptr<DocumentOpenCoordinator*>& weak, MainQueue& queue, const Uuid& id,
                                 std::function<void(DocumentOpenCoordinator&)> step);

    std::shared_ptr<MainQueue> mainQueue_;
    std::function<void(std::function<void()>)> runInBackground_;
    std::function<void(std::function<void()>)> runLoader_;
    std::function<void(double, std::function<void()>)> scheduleAfter_;
    std::optional<AAFParserSelector::ParserOperations> injectedParser_;
    std::shared_ptr<EmbeddedEssenceSource> embeddedEssenceSource_;
    std::shared_ptr<EssenceCacheRetirementTracker> retirementTracker_;
    std::optional<std::filesystem::path> stagingRoot_;

    PreparingPlaybackState preparing_;
    WaveformComputeService waveforms_;
    WaveformPeakStore waveformStore_;
    std::optional<DocumentSession> session_;
    std::vector<TrackMonitorState> monitorStates_;
    std::optional<OpenOutcome> lastOutcome_;
    std::int64_t outcomeSerial_ = 0;
    std::optional<ActiveOpen> activeOpen_;
    std::optional<TestHooks> testHooks_;
    // Lets queued continuations and forwarders find out whether the
    // coordinator still exists (main thread only).
    std::shared_ptr<DocumentOpenCoordinator*> self_;
    std::unique_ptr<RingBufferPlaybackEngine> engine_; // built last, destroyed first
};

} // namespace turnvale
