// The producer ("butler"): an initial fill after every arm, then passes that
// repair, plan and fill the rings. The loop's own steps run on the main thread
// through the main queue; rendering runs on the worker pool.
#include "Turnvale/playback/RingBufferPlaybackEngine.h"

#include "Turnvale/playback/EngineInternals.h"
#include "Turnvale/playback/MainThreadWatchdog.h"
#include "Turnvale/playback/RingBufferLog.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/timeline-model/TransportClock.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace turnvale {

// Makes one plan for each ring with room for at least one whole chunk: the ring's index, the write
// index to fill from and the number of chunks, at most 5. A ring with less room gets no plan, so
// an empty result means there is nothing to fill now.
std::vector<RingBufferPlaybackEngine::RingFillPlan> RingBufferPlaybackEngine::fillPlans(
    const std::vector<std::shared_ptr<AudioRingBuffer>>& rings, std::int64_t trackCount, std::int64_t chunkFrames)
{
    std::vector<RingFillPlan> plans;
    // Also keeps the division below from dividing by zero.
    if (chunkFrames < 1)
        return plans;
    for (std::size_t i = 0; i < rings.size() && static_cast<std::int64_t>(i) < trackCount; ++i) {
        const AudioRingBuffer& ring = *rings[i];
        const std::uint64_t w = ring.writeIdx.load(std::memory_order_relaxed);
        const std::uint64_t r = ring.readIdx.load(std::memory_order_acquire);
        // The r < w test keeps the unsigned w - r from wrapping when the reader has overtaken the
        // writer; such a ring counts as wholly free. With a capacity of 65536, w 100000 and r
        // 60000, 40000 frames are stored and 25536 are free: at 4096 frames a chunk that is 6
        // chunks, cut to 5.
        const std::int64_t free = r < w ? ring.capacity - static_cast<std::int64_t>(w - r) : ring.capacity;
        if (free >= chunkFrames)
            plans.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(w),
                             std::min<std::int64_t>(free / chunkFrames, 5)});
    }
    return plans;
}

// One producer: the snapshot taken at its start and its loop state. Every
// member function but the fill jobs runs on the main thread.
class RingBufferPlaybackEngine::ButlerLoop : public std::enable_shared_from_this<ButlerLoop> {
public:
    std::shared_ptr<const FillCycleInputs> inputs;
    std::int64_t trackCount = 0;
    // Both generations are copies from the start of this loop; afterGroup compares them with the
    // engine's present ones to see whether the loop has been superseded.
    std::uint64_t seekGeneration = 0;
    std::uint64_t butlerGeneration = 0;
    std::shared_ptr<Anchor> anchor; // the engine, or null once it is gone
    std::shared_ptr<ProducerTask> task;
    MainQueue* queue = nullptr;
    WorkerPool* pool = nullptr;
    DelayedPoster* delayed = nullptr; // valid while the anchor holds an engine
    std::shared_ptr<InFlight> inFlight;

    bool log = false;
    double tLoop = 0;
    // Zero point of the t+ times in the log lines.
    double tFill = 0;
    // When the last counters report was made; previous holds the counters as they stood then.
    double lastDelta = 0;
    double previousPassEnd = 0;
    // The last delay idleSleep chose, kept so that afterIdle can tell how late the wake-up came.
    std::chrono::nanoseconds plannedIdleSleep{std::chrono::milliseconds(5)};
    std::int64_t cycle = 0;
    EngineCounters::Snapshot previous;

    // Runs the first fill on the pool and goes on in afterInitialFill on the main thread. The
    // closures hold self, which is what keeps the loop alive between steps.
    void begin(std::vector<RingFillPlan> startPlans)
    {
        tLoop = hostUptimeSeconds();
        previous = inputs->counters->snapshot();
        tFill = hostUptimeSeconds();
        auto self = shared_from_this();
        inFlight->enter();
        runFillCycle(std::move(startPlans), inputs, *pool, [self](FillResult) {
            // Post first, leave second: once the in-flight count is zero, no job may still be
            // about to touch the queue.
            self->queue->post([self] { self->afterInitialFill(); });
            self->inFlight->leave();
        });
    }

    void afterInitialFill()
    {
        // Read once per loop, so switching logging on or off takes effect with the next
        // startButler.
        log = ringBufferLoggingEnabled();
        if (log)
            logRing(fmt::format("butler: initial fill done t+{:.0f}ms", (hostUptimeSeconds() - tFill) * 1000));
        // The previous snapshot was taken in begin, so the first report must count its time from
        // there too. If the initial fill took half a second or more, the first pass reports at
        // once.
        lastDelta = tLoop;
        cycle = 0;
        previousPassEnd = hostUptimeSeconds();
        pass();
    }

    void end() { task->finish(); }

    // One turn of the loop: report, repair, plan, then either wait or fill. Each way out ends the
    // task or arranges exactly one continuation that leads back here, so two passes of one loop
    // never overlap.
    void pass()
    {
        if (task->isCancelled())
            return end();
        const double passStart = hostUptimeSeconds();
        if (log && passStart - lastDelta >= 0.5) {
            const EngineCounters::Snapshot current = inputs->counters->snapshot();
            logCountersDelta(current, static_cast<std::int64_t>((passStart - lastDelta) * 1000));
            previous = current;
            lastDelta = passStart;
        }
        std::vector<std::string> messages;
        for (std::size_t i = 0; i < inputs->rings.size(); ++i) {
            AudioRingBuffer& ring = *inputs->rings[i];
            // Taken on every pass, so the number in the message covers only what the reader
            // skipped since the pass before.
            const std::uint64_t skipped = ring.readerSkipped.exchange(0, std::memory_order_acq_rel);
            const std::uint64_t w = ring.writeIdx.load(std::memory_order_relaxed);
            const std::uint64_t r = ring.readIdx.load(std::memory_order_acquire);
            // The reader has gone past the writer, so frames written at w would land behind it and
            // never be heard. With w 4096 and r 4608 the write index jumps 512 frames to 4608, and
            // filling resumes there.
            if (w < r) {
                ring.writeIdx.store(r, std::memory_order_release);
                messages.push_back(fmt::format("butler: ring[{}] underran {} frames; writeIdx caught up {} to the reader",
                                               i, skipped, r - w));
            }
        }
        // Must follow the repair, because each plan carries the write index its fill starts from.
        std::vector<RingFillPlan> plans = fillPlans(inputs->rings, trackCount, inputs->chunkFrames);
        if (!messages.empty()) {
            // Counts passes that repaired something, not rings: three rings caught up in one pass
            // add 1.
            EngineCounters::bump(inputs->counters->reconciliationEvents);
            if (log)
                for (const std::string& message : messages)
                    logRing(message);
        }
        auto self = shared_from_this();
        if (plans.empty()) {
            RingBufferPlaybackEngine* engine = anchor->engine;
            if (engine == nullptr) {
                // The delayed poster may be gone along with the engine, so the loop comes back
                // through the queue itself and looks at the cancellation again.
                queue->post([self, passStart] { self->afterIdle(passStart); });
                return;
            }
            // With the transport off nothing drains the rings: wait for
            // playback (or a cancellation) instead of polling.
            if (engine->transport->storage.load(std::memory_order_acquire) == 0) {
                engine->parkButler([self] { self->afterPark(); });
                return;
            }
            delayed->postAfter(idleSleep(*engine), [self, passStart] { self->afterIdle(passStart); });
            return;
        }
        const double groupStart = hostUptimeSeconds();
        std::int64_t chunkSum = 0;
        for (const RingFillPlan& plan : plans)
            chunkSum += plan.chunks;
        // Counted before the plans are moved into runFillCycle.
        const auto planCount = static_cast<std::int64_t>(plans.size());
        inFlight->enter();
        runFillCycle(std::move(plans), inputs, *pool, [self, passStart, groupStart, planCount, chunkSum](FillResult slowest) {
            self->queue->post([self, passStart, groupStart, planCount, chunkSum, slowest] {
                self->afterGroup(passStart, groupStart, planCount, chunkSum, slowest);
            });
            self->inFlight->leave();
        });
    }

    // How long until the fullest-drained ring has room for a chunk at the rate
    // the reader takes frames now; at least the 5 ms the loop used to poll at,
    // so waking up does not cost a main-thread turn every 5 ms while playing.
    std::chrono::nanoseconds idleSleep(RingBufferPlaybackEngine& engine)
    {
        constexpr auto shortest = std::chrono::milliseconds(5);
        // The most that can be missing is a whole chunk, which is also the answer when there is no
        // ring to look at.
        std::int64_t leastMissing = inputs->chunkFrames;
        for (std::size_t i = 0; i < inputs->rings.size() && static_cast<std::int64_t>(i) < trackCount; ++i) {
            const AudioRingBuffer& ring = *inputs->rings[i];
            const std::uint64_t w = ring.writeIdx.load(std::memory_order_relaxed);
            const std::uint64_t r = ring.readIdx.load(std::memory_order_acquire);
            const std::int64_t free = r < w ? ring.capacity - static_cast<std::int64_t>(w - r) : ring.capacity;
            // The ring nearest to having room decides. With chunks of 4800 frames, rings with 1200
            // and 3000 free lack 3600 and 1800, so 1800 is kept.
            leastMissing = std::min(leastMissing, std::max<std::int64_t>(inputs->chunkFrames - free, 0));
        }
        // A negative rate drains as fast as a positive one. The floor of 0.25 keeps the division
        // finite at rate 0 and bounds the sleep: 1800 frames at 48000 Hz take 37.5 ms at speed 1
        // and at most 150 ms.
        const double speed = std::max<double>(std::fabs(engine.graph().varispeedRate()), 0.25);
        const double framesPerSecond =
            static_cast<double>(std::max<std::int64_t>(inputs->timeline->sampleRateHz, 1)) * speed;
        const auto wait = std::chrono::nanoseconds(
            static_cast<std::int64_t>(static_cast<double>(leastMissing) / framesPerSecond * 1e9));
        plannedIdleSleep = std::max<std::chrono::nanoseconds>(wait, shortest);
        return plannedIdleSleep;
    }

    void afterIdle(double passStart)
    {
        const double now = hostUptimeSeconds();
        const double planned = std::chrono::duration<double, std::milli>(plannedIdleSleep).count();
        // Logs a wake-up more than 25 ms later than planned. With 20 ms planned and 46 ms taken,
        // 46 - 20 + 5 is 31, which is over 30.
        if (log && (now - passStart) * 1000 - planned + 5 > 30)
            logRing(fmt::format("butler: 5ms idle sleep took {:.0f}ms (t+{:.0f}ms)", (now - passStart) * 1000,
                                (now - tFill) * 1000));
        // Moves the mark past the sleep, so that the next cycle's gap does not count intended
        // idling as a delay.
        previousPassEnd = now;
        pass();
    }

    void afterPark()
    {
        previousPassEnd = hostUptimeSeconds();
        pass();
    }

    // Runs once the whole group of fills is done. It ends the loop if the task was cancelled or
    // the engine has moved on to another generation; otherwise the next pass starts at once,
    // without a sleep, since the rings may have drained meanwhile.
    void afterGroup(double passStart, double groupStart, std::int64_t planCount, std::int64_t chunkSum, FillResult slowest)
    {
        const double afterGroupTime = hostUptimeSeconds();
        if (task->isCancelled())
            return end();
        RingBufferPlaybackEngine* engine = anchor->engine;
        const bool current = engine != nullptr && engine->seekGeneration_ == seekGeneration
            && engine->butlerGeneration_ == butlerGeneration;
        if (log) {
            const double endTime = hostUptimeSeconds();
            const double gap = (passStart - previousPassEnd) * 1000;
            const double group = (afterGroupTime - groupStart) * 1000;
            const double check = (endTime - afterGroupTime) * 1000;
            // The first three cycles are logged whatever they took, later ones only when a phase
            // exceeds 30 ms.
            if (cycle < 3 || gap > 30 || group > 30 || check > 30)
                logRing(fmt::format("butler cycle {} t+{:.0f}ms: gap={:.1f}ms group={:.1f}ms ({} rings, {} chunks; slowest "
                                    "t{} {:.1f}ms) check={:.1f}ms",
                                    cycle, (endTime - tFill) * 1000, gap, group, planCount, chunkSum, slowest.trackIndex,
                                    slowest.elapsedMilliseconds, check));
            previousPassEnd = endTime;
        } else {
            previousPassEnd = hostUptimeSeconds();
        }
        // Counts finished fill groups; idle passes do not raise it.
        ++cycle;
        if (!current)
            return end();
        pass();
    }

    // Logs how far each counter rose since the previous snapshot, which the caller replaces only
    // afterwards. Tracks without new underruns are left out: a rise from 12 to 15 in slot 3 prints
    // as t3:+3.
    void logCountersDelta(const EngineCounters::Snapshot& current, std::int64_t dtMilliseconds) const
    {
        std::string perTrack;
        for (std::size_t i = 0; i < EngineCounters::perTrackSlots; ++i) {
            const std::uint64_t rise = current.perTrackUnderruns[i] - previous.perTrackUnderruns[i];
            if (rise != 0)
                perTrack += fmt::format("{}t{}:+{}", perTrack.empty() ? "" : " ", i, rise);
        }
        logRing(fmt::format("counters_delta dt={}ms callbacks=+{} underrunCallbacks=+{} underrunFrames=+{} "
                            "resetLockContention=+{} readIdxAheadEvents=+{} perTrackUnderruns=[{}]",
                            dtMilliseconds, current.renderCallbacks - previous.renderCallbacks,
                            current.underrunCallbacks - previous.underrunCallbacks,
                            current.underrunFrames - previous.underrunFrames,
                            current.resetLockContention - previous.resetLockContention,
                            current.readIdxAheadEvents - previous.readIdxAheadEvents, perTrack));
    }
};

void RingBufferPlaybackEngine::startButler()
{
    if (ringBufferLoggingEnabled())
        startMainThreadWatchdog(mainQueue_);
    // Raised before the early returns, so an older loop still filling finds itself superseded
    // after its group even when no new loop starts here.
    ++butlerGeneration_;
    if (!timeline_)
        return;
    if (!cachedReader_) {
        if (ringBufferLoggingEnabled())
            logRing("startButler: refusing to start without a cached reader (no document loaded)");
        return;
    }
    // Filled in completely here and read-only from then on, as the loop holds it as const; that
    // lets the pool's jobs share it with the main thread.
    auto inputs = std::make_shared<FillCycleInputs>();
    inputs->timeline = timeline_;
    inputs->rings = rings_;
    inputs->chunkFrames = chunkFramesFor(timeline_->sampleRateHz);
    inputs->armSample = timelineStartSampleAtArm_;
    inputs->reverse = playbackDirection_ < 0;
    inputs->reader = cachedReader_;
    inputs->gate = producerGate;
    inputs->generation = seekGeneration_;
    inputs->counters = counters;
    const auto trackCount = static_cast<std::int64_t>(timeline_->tracks.size());
    // Planned before inputs is moved into the loop below.
    std::vector<RingFillPlan> plans = fillPlans(rings_, trackCount, inputs->chunkFrames);

    auto loop = std::make_shared<ButlerLoop>();
    loop->inputs = std::move(inputs);
    loop->trackCount = trackCount;
    loop->seekGeneration = seekGeneration_;
    loop->butlerGeneration = butlerGeneration_;
    loop->anchor = anchor_;
    loop->task = std::make_shared<ProducerTask>();
    loop->queue = &mainQueue_;
    loop->pool = workerPool_;
    loop->delayed = delayedPoster_.get();
    loop->inFlight = inFlight_;
    // The engine keeps only the task, its handle for cancelling; the loop itself lives through its
    // own pending closures.
    butlerTask_ = loop->task;
    loop->begin(std::move(plans));
}

} // namespace turnvale
