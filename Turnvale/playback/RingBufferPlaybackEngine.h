#pragma once

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/QueuedCut.h"
#include "Turnvale/playback/AudioRingBuffer.h"
#include "Turnvale/playback/CompiledTimeline.h"
#include "Turnvale/playback/EngineCounters.h"
#include "Turnvale/playback/EngineWords.h"
#include "Turnvale/playback/HeardClock.h"
#include "Turnvale/playback/HeardPosition.h"
#include "Turnvale/playback/MeterTaps.h"
#include "Turnvale/playback/ProducerTask.h"
#include "Turnvale/playback/RingRender.h"
#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TrackMonitorState.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace turnvale {

class MainQueue;
class WorkerPool;

// An engine error of the domain "RingBufferPlaybackEngine": code 1, the node
// format was refused. Without an output the graph's own start refuses, with
// "no audio output device", once it has asked its server afresh.
class RingBufferPlaybackEngineError final : public std::runtime_error {
public:
    RingBufferPlaybackEngineError(int code, const std::string& description)
        : std::runtime_error(description), code(code) {}
    static constexpr const char* domain = "RingBufferPlaybackEngine";
    const int code;
};

// The application's audio playback engine: compiles a timeline, keeps one ring
// of rendered audio per track filled ahead of the playhead, mixes the rings on
// the audio thread and counts rendered frames as the audio clock.
//
// Main thread for every member, except heardPositionNow (any thread) and
// the static render helpers (any thread; renderRingMix on the audio thread).
// The producer loop's own steps run on the main thread through `mainQueue`;
// its rendering runs on the worker pool.
class RingBufferPlaybackEngine final {
public:
    struct OutputChange {
        bool wasPlaying = false;
        std::optional<std::string> deviceName;
        bool outputRunning = false;
        bool operator==(const OutputChange&) const = default;
    };

    struct DeclineReason {
        enum class Kind { sampleRateMismatch, noPlayableLanes, engineStartFailed };
        Kind kind = Kind::engineStartFailed;
        std::int64_t documentRate = 0; // sampleRateMismatch
        std::int64_t output = 0;       // sampleRateMismatch
        bool operator==(const DeclineReason&) const = default;
    };

    struct LoadOutcome {
        struct Ready {
            std::int64_t activeTrackCount = 0;
            std::int64_t sampleRateHz = 0;
            std::optional<std::vector<std::int64_t>> mixedEssenceRates;
            std::map<std::string, std::int64_t> skippedClipReasons;
            std::vector<ShortClip> shortClips;
            bool operator==(const Ready&) const = default;
        };
        struct NoPlayableContent {
            std::string message;
            DeclineReason reason;
            bool operator==(const NoPlayableContent&) const = default;
        };
        std::variant<Ready, NoPlayableContent> value;
        const Ready* ready() const { return std::get_if<Ready>(&value); }
        const NoPlayableContent* noPlayableContent() const { return std::get_if<NoPlayableContent>(&value); }
        bool operator==(const LoadOutcome&) const = default;
    };

    struct RenderedClockParams {
        bool armed = false;
        std::int64_t startSample = 0;
        std::int64_t direction = 1;
        std::int64_t sampleRateHz = 48000;
        // The arm of the pass a loop's restart left, while the clock reads it out.
        std::int64_t lastPassStartSample = 0;
        std::int64_t lastPassDirection = 1;
        // Where the arm's play ends and where the carried pass ended, when bounded.
        std::optional<std::int64_t> endSample;
        std::optional<std::int64_t> lastPassEndSample;
        bool operator==(const RenderedClockParams&) const = default;
    };

    struct RingFillPlan {
        std::int64_t trackIndex = 0;
        std::int64_t frontier = 0;
        std::int64_t chunks = 1;
        bool operator==(const RingFillPlan&) const = default;
    };

    struct FillResult {
        std::int64_t trackIndex = -1;
        double elapsedMilliseconds = 0.0;
    };

    // Everything a fill cycle reads; shared read-only by its child jobs.
    struct FillCycleInputs {
        std::shared_ptr<const CompiledTimeline> timeline;
        std::vector<std::shared_ptr<AudioRingBuffer>> rings;
        std::int64_t chunkFrames = 0;
        std::int64_t armSample = 0;
        bool reverse = false;
        std::shared_ptr<CachedEssenceReader> reader;
        std::shared_ptr<ProducerGate> gate;
        std::uint64_t generation = 0;
        std::shared_ptr<EngineCounters> counters;
    };

    static constexpr std::int64_t maxRenderFrames = 16384;

    // The graph carries the render to the output device; the engine owns it.
    // Posts to mainQueue must run on the main thread; the queue outlives the engine.
    RingBufferPlaybackEngine(std::unique_ptr<AudioGraph> graph, MainQueue& mainQueue);
    ~RingBufferPlaybackEngine();
    RingBufferPlaybackEngine(const RingBufferPlaybackEngine&) = delete;
    RingBufferPlaybackEngine& operator=(const RingBufferPlaybackEngine&) = delete;

    // --- Compilation
    CompiledTimeline compileTimeline(const TimelineDocument& document, const std::string& documentPath,
                                     std::int64_t sampleRateHz);

    // --- Rings and the render callback
    std::vector<AudioTrackInfo> makeRings(const CompiledTimeline& timeline);
    // The same, keeping the given timeline instead of a copy of it.
    std::vector<AudioTrackInfo> makeRings(CompiledTimeline&& timeline);
    // Throws RingBufferPlaybackEngineError or the graph's AudioOutputError.
    void attachSourceNode(std::int64_t sampleRateHz, const std::vector<AudioTrackInfo>& trackInfos);
    void recomputeAudibilityMask(const std::vector<TrackMonitorState>& states);
    // With `lastPassEnd`, the clock's anchor at the end of the pass a loop's
    // restart leaves: the heard clock reads that pass out first.
    void resetRings(std::optional<ClockAnchor::Value> lastPassEnd = std::nullopt, bool afterCarried = false);

    // --- Track windows, ring chunks, fill cycles (any thread)
    static void renderTrackWindow(const CompiledTrack& track, std::int64_t windowStart, std::int64_t windowEnd,
                                  CachedEssenceReader& reader, std::vector<float>& scratch);
    static FillResult fillRingChunks(const CompiledTrack& track, AudioRingBuffer& ring, const RingFillPlan& plan,
                                     std::int64_t chunkFrames, std::int64_t armSample, bool reverse,
                                     const CompiledTimeline& timeline, CachedEssenceReader& reader,
                                     ProducerGate& gate, std::uint64_t generation, EngineCounters& counters);
    // Runs fillRingChunks for every plan concurrently on `pool`; `completion`
    // gets the slowest ring, on whichever thread ends last (or here when no
    // plan runs).
    static void runFillCycle(std::vector<RingFillPlan> plans, std::shared_ptr<const FillCycleInputs> inputs,
                             WorkerPool& pool, std::function<void(FillResult)> completion);

    // --- Scrub grains
    void playScrubGrain(double seconds, double milliseconds);
    static std::optional<std::pair<std::vector<float>, std::vector<float>>> renderScrubGrain(
        const std::vector<CompiledTrack>& tracks, CachedEssenceReader& reader,
        const std::vector<std::uint64_t>& mask, std::int64_t startSample, std::int64_t frameCount);

    // --- Output
    void startOutput();
    bool ensureOutputRunning();
    std::optional<std::string> outputDeviceName() const;
    void detachSourceNode();
    void teardown();

    // --- Loading
    // The engine keeps `document` (to recompile when the rendered-effects
    // choice changes), shared with the session that shows it.
    LoadOutcome load(std::shared_ptr<const TimelineDocument> document, const std::string& documentPath,
        const RationalTime& playhead, const std::vector<TrackMonitorState>& monitorStates, bool playRenderedEffects,
        std::shared_ptr<EssenceCache> essenceCache);
    LoadOutcome load(TimelineDocument document, const std::string& documentPath, const RationalTime& playhead,
                     const std::vector<TrackMonitorState>& monitorStates, bool playRenderedEffects,
                     std::shared_ptr<EssenceCache> essenceCache);
    bool relane(const CompiledTimeline& timeline, const RationalTime& position);
    bool setPlayRenderedEffects(bool value);
    void setMonitorStates(const std::vector<TrackMonitorState>& states);

    // --- Transport and clock
    bool play();
    void pause();
    void seek(const RationalTime& position);
    bool setRate(double rate);
    // Back to normal speed: at once while playing; after a stop at the next
    // start, so that the stop's fade plays out at the speed that was playing.
    void resetVarispeedRate();
    void rearm(const RationalTime& position, std::int64_t direction);
    void publishRenderedClock();
    void setClockSpeed(double speed);
    // Moves the heard position (HeardClock) on to now and returns it: while
    // playing, what the render has counted less what is still on its way
    // through the output; after a stop it runs on until the last frame
    // rendered has been heard and stays there, which is where the next play
    // goes on from. The window calls it once a display frame; the queries
    // below report what it read and never move it.
    RationalTime advanceHeardClock();
    RationalTime currentPosition() const;
    RationalTime clampedPosition() const;
    // Playing, or the audio of the last play is still on its way to the listener.
    bool isSounding() const;
    // Any thread: the position being heard at this moment (the clock as an
    // advance now would read it, moving nothing), and the direction times the
    // shuttle speed while it sounds and moves on, else 0; none while unarmed.
    std::optional<HeardPosition> heardPositionNow() const;
    static std::int64_t armSampleIndex(double seconds, std::int64_t sampleRateHz);
    // Where forward play ends (none: it runs on): the render fades out onto
    // the end's sample and renders nothing past it, whatever the output still
    // holds, until it is moved or the engine is armed again. Kept across arms.
    void setPlaybackEnd(const std::optional<RationalTime>& end);
    // The render has reached the end: nothing more sounds until a new arm,
    // though the output may still be playing what came before it.
    bool reachedPlaybackEnd() const;
    // How far play has come to the end, decided on the end's sample, the one
    // the render stops on (an end between two samples is never reached by a
    // position read in whole samples): `rendered` once the render has reached
    // it, `heard` once the heard position of the current pass stands on it or
    // past it, which is where the last frame before it has been heard.
    enum class EndReach { none, rendered, heard };
    EndReach playbackEndReach() const;
    // The heard position read is still that of the pass before a seek made
    // while the render stood at the end (a loop's restart), on its way to
    // that end.
    bool readsLastPass() const;

    // --- Producer
    void startButler();
    static std::vector<RingFillPlan> fillPlans(const std::vector<std::shared_ptr<AudioRingBuffer>>& rings,
                                               std::int64_t trackCount, std::int64_t chunkFrames);
    static std::int64_t chunkFramesFor(std::int64_t sampleRateHz);

    // --- Diagnostics
    std::string countersSummary(const std::string& label) const;

    // --- State read by other parts of the application (main thread)
    const std::shared_ptr<TransportFlag> transport = std::make_shared<TransportFlag>();
    const std::shared_ptr<GlobalFramesCounter> globalFrames = std::make_shared<GlobalFramesCounter>();
    const std::shared_ptr<PlaybackEndWord> playbackEnd = std::make_shared<PlaybackEndWord>();
    const std::shared_ptr<ClockAnchor> clockAnchor = std::make_shared<ClockAnchor>();
    const std::shared_ptr<ResetLock> resetLock = std::make_shared<ResetLock>();
    const std::shared_ptr<ProducerGate> producerGate = std::make_shared<ProducerGate>();
    const std::shared_ptr<EngineCounters> counters = std::make_shared<EngineCounters>();
    const std::shared_ptr<MeterTaps> meterTaps = std::make_shared<MeterTaps>();
    // Replaced, sized for the compiled track count, whenever rings are built.
    std::shared_ptr<AudibilityMask> audibilityMask = std::make_shared<AudibilityMask>();
    std::function<void(const OutputChange&)> onOutputChange;

    // Read-only views for the application.
    AudioGraph& graph() { return *graph_; }
    const std::shared_ptr<const CompiledTimeline>& timeline() const { return timeline_; }
    const std::vector<std::shared_ptr<AudioRingBuffer>>& rings() const { return rings_; }
    std::int64_t playbackDirection() const { return playbackDirection_; }
    std::uint64_t armGeneration() const { return armGeneration_; }
    // The arm the heard position counts in: behind armGeneration while the
    // reading runs out the passes earlier re-arms carried.
    std::uint64_t heardArmGeneration() const;
    const std::shared_ptr<ProducerTask>& butlerTask() const { return butlerTask_; }
    const std::shared_ptr<EssenceCache>& essenceCache() const { return session_.essenceCache; }

    // The engine's own bookkeeping as one value; tests check it, nothing else
    // in the application reads it.
    struct Bookkeeping {
        std::int64_t outputSampleRateHz = 0;
        std::int64_t bufferCapacityFramesPerTrack = 0;
        std::int64_t timelineStartSampleAtArm = 0;
        std::uint64_t seekGeneration = 0;
        std::uint64_t butlerGeneration = 0;
        std::shared_ptr<CachedEssenceReader> cachedReader;
        std::shared_ptr<const TimelineDocument> documentForAudibility;
        double grainPlayerRate = 0;
    };
    Bookkeeping bookkeeping() const;

    // Retires a replaced reader and cache once the given producer has finished:
    // closes the reader, then disposes the cache. Returns at once.
    static void retireReaderAndCache(std::shared_ptr<ProducerTask> producer, std::shared_ptr<CachedEssenceReader> reader,
                                     std::shared_ptr<EssenceCache> cache);

    // The steady clock of the render and the clock readers; tests pass their
    // own before the first load.
    void setClockNanosForTesting(ClockNanosFunction clock) { clockNanos_ = clock; }

private:
    // What one load brings: the document, its staged essences and their
    // reader, and the rate the engine runs the document at. Made whole by
    // prepareSession and swapped in at once, so no part of an old load
    // outlives the swap but through the retirement of its reader and cache.
    struct Session {
        std::shared_ptr<const TimelineDocument> document; // kept to recompile for the effects switch
        std::shared_ptr<EssenceCache> essenceCache;
        std::shared_ptr<CachedEssenceReader> cachedReader;
        std::int64_t sampleRateHz = 0;
    };

    struct Anchor;
    class DelayedPoster;
    class InFlight;
    friend class ProducerLoop;

    Session prepareSession(std::shared_ptr<const TimelineDocument> document, std::shared_ptr<EssenceCache> cache) const;
    // Installs `next`; a reader and cache it replaces are retired once
    // `lastProducer`, the producer that may still read them, has finished.
    void replaceSession(Session next, std::shared_ptr<ProducerTask> lastProducer);
    void handleConfigurationChange();
    // Main thread, told by the graph: adds the output's new underflows to the counters.
    void countOutputUnderflows();
    void rearmCore(std::optional<ClockAnchor::Value> lastPassEnd = std::nullopt, bool afterCarried = false);
    // Puts the play region's end into the render's word for the current arm.
    void publishPlaybackEnd();
    // The timeline sample the render stops on: none without an end or a timeline.
    std::optional<std::int64_t> playbackEndSample() const;
    // The last reading, sounding too while the transport is on (a start or
    // re-arm the clock has not read yet).
    HeardClock::Reading heardReading() const;
    HeardClock::Reading withTransport(HeardClock::Reading reading) const;
    // The timeline sample a reading stands on, in the pass it counts in.
    std::int64_t sampleOf(const HeardClock::Reading& reading) const;
    // What the heard clock reads from now: the render's count, its time, the latency.
    HeardClock::Inputs heardClockInputs() const;
    // Main thread: the transport stopped; what the output holds past a short length is
    // dropped, and the count is heard up to the cut only.
    void stopSoundOnItsWay();
    // Main thread, as the transport starts again: after a stop whose cut dropped sound,
    // the engine goes back to the last frame heard, so that nothing rendered and never
    // heard is skipped.
    void resumeWhereHeard();
    // Main thread, the transport just turned off while it played: leaving the place for
    // another arm, whose reset would cut its sound off, the render fades it out from the
    // rings first. `cut` asks the output to drop what it queued of it too, and with it
    // that fade-out: the sound ends in the cut's fade where it drops any, otherwise in the
    // render's own.
    void fadeOutBeforeRearm(std::optional<QueuedSoundCut> cut);
    // Main thread: waits, within kFadeOutWait, for the cut `serial` (0: none) to be made
    // and the render's fade-out after the transport turned off to be counted; each takes
    // the output a render or two.
    void awaitFadeOut(std::uint64_t serial) const;
    // The end of the current count's sound the last stop's cut set; none without one.
    std::optional<HeardClock::Inputs::SoundEnd> soundEndOf(const ClockAnchor::Value& anchor) const;
    // Turns the transport on, counting a start where it was off, and wakes
    // what waits for it (transportStarted).
    void turnTransportOn();
    void cancelProducer();
    // After the transport flag turned on: wakes an output that idles and a
    // producer that waits for playback.
    void transportStarted();
    // A producer with full rings and the transport off waits here instead of
    // polling; play, a new arm and teardown let it go on.
    void parkProducer(std::function<void()> resume);
    void releaseParkedProducer();
    void logStartup(const RationalTime& playhead, std::int64_t rate, const std::vector<std::int64_t>& rates) const;

    MainQueue& mainQueue_;
    WorkerPool* workerPool_;
    std::shared_ptr<Anchor> anchor_;
    std::unique_ptr<DelayedPoster> delayedPoster_;
    std::shared_ptr<InFlight> inFlight_;

    std::uint64_t armGeneration_ = 0;
    std::unique_ptr<AudioGraph> graph_;
    bool configurationObserver_ = false;
    std::unique_ptr<RingRenderContext> sourceNode_;
    bool isAttached_ = false;
    bool varispeedAttached_ = false;
    bool grainPlayer_ = false;
    double grainPlayerRate_ = 0;
    std::int64_t outputSampleRateHz_ = 48000;
    std::vector<std::shared_ptr<AudioRingBuffer>> rings_;
    std::int64_t bufferCapacityFramesPerTrack_ = 240000;
    mutable std::mutex renderedClockLock_;
    RenderedClockParams renderedClockBox_;
    ClockNanosFunction clockNanos_ = &steadyNanos;
    // The varispeed's speed (1 at rest), read by the clock's readers.
    std::atomic<double> clockSpeed_{1.0};
    // A stop asked for normal speed, which the next play sets (main thread).
    bool normalSpeedAtNextStart_ = false;
    HeardClock heardClock_;
    std::atomic<std::uint64_t> transportStarts_{0};
    // The cut of the output's queue the last stop asked for, while it bounds the
    // count (0: none); main thread writes, the clock's readers read.
    std::atomic<std::uint64_t> stopCut_{0};
    // Frames of the pass the latest re-arm carried (a loop's return), 0 when it carried
    // none: where a stop's cut reaching back past the return parks.
    std::atomic<std::uint64_t> carriedPassFrames_{0};
    // The cut a change of mute or solo asked of the output, to render again what it
    // holds past a short length, which the render takes (see RingRenderContext).
    std::shared_ptr<std::atomic<std::uint64_t>> rerenderWanted_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // How long the main thread waits for a cut and the render's fade-out: two renders
    // of the longest period the output runs at, with room for a busy machine.
    static constexpr std::chrono::milliseconds kFadeOutWait{50};
    // The graph's underflow total already counted.
    std::uint64_t outputUnderflowsSeen_ = 0;
    std::shared_ptr<ProducerTask> butlerTask_;
    std::function<void()> parkedProducer_;
    std::uint64_t butlerGeneration_ = 0;
    std::uint64_t seekGeneration_ = 0;
    std::shared_ptr<const CompiledTimeline> timeline_;
    std::int64_t timelineStartSampleAtArm_ = 0;
    // The arm of the pass before a loop's restart (see resetRings).
    std::int64_t lastPassStartSample_ = 0;
    std::int64_t lastPassDirection_ = 1;
    double armedPlayheadSeconds_ = 0;
    std::optional<RationalTime> playbackEnd_;
    std::int64_t playbackDirection_ = 1;
    bool playRenderedEffects_ = true;
    std::vector<TrackMonitorState> monitorStates_;
    Session session_;
    std::shared_ptr<RingRenderState> renderState_;
};

} // namespace turnvale
