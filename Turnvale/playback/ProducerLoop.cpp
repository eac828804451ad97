// The producer loop and its start: fill plans, ring repair, idle waits and
// the producer's log lines.
#include "Turnvale/playback/ProducerLoop.h"

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/playback/MainThreadWatchdog.h"
#include "Turnvale/playback/RingBufferLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace turnvale {

// Gives each ring with room for a whole chunk one plan: ring index, write index as the start, and
// a chunk count. With a capacity of 240000, w = 300000, r = 100000 and chunks of 24000 frames,
// 40000 frames are free, so the plan holds one chunk. A ring with less than a chunk free gets no
// plan, and an empty result tells pass to wait.
std::vector<RingBufferPlaybackEngine::RingFillPlan> RingBufferPlaybackEngine::fillPlans(
    const std::vector<std::shared_ptr<AudioRingBuffer>>& rings, std::int64_t trackCount, std::int64_t chunkFrames)
{
    std::vector<RingFillPlan> plans;
    if (chunkFrames < 1)
        return plans;
    for (std::size_t i = 0; i < rings.size() && static_cast<std::int64_t>(i) < trackCount; ++i) {
        const AudioRingBuffer& ring = *rings[i];
        const std::uint64_t w = ring.writeIdx.load(std::memory_order_relaxed);
        const std::uint64_t r = ring.readIdx.load(std::memory_order_acquire);
        // A reader level with or past the writer means an empty ring. The test comes before the
        // subtraction because w - r is unsigned and would wrap to a huge number for w = 1000, r =
        // 1500.
        const std::int64_t free = r < w ? ring.capacity - static_cast<std::int64_t>(w - r) : ring.capacity;
        // The cap of five chunks bounds one cycle's work per ring: 200000 free frames at 24000 a
        // chunk would allow eight, and the other three are left to a later pass.
        if (free >= chunkFrames)
            plans.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(w),
                std::min<std::int64_t>(free / chunkFrames, 5)});
    }
    return plans;
}

ProducerLoop::ProducerLoop(Setup setup) : setup_(std::move(setup)) {}

std::shared_ptr<ProducerTask> ProducerLoop::start(Setup setup, std::vector<Engine::RingFillPlan> initialPlans)
{
    // The loop has to be owned by a shared_ptr before begin runs, because begin calls
    // shared_from_this. After that only the callbacks holding self keep the loop alive; the caller
    // gets just the task.
    auto loop = std::make_shared<ProducerLoop>(std::move(setup));
    loop->begin(std::move(initialPlans));
    return loop->task_;
}

void ProducerLoop::begin(std::vector<Engine::RingFillPlan> initialPlans)
{
    loopStart_ = steadySeconds();
    // Taken before the initial fill, so the first counters_delta line includes what happened
    // during it.
    previous_ = setup_.inputs->counters->snapshot();
    fillStart_ = steadySeconds();
    auto self = shared_from_this();
    setup_.inFlight->enter();
    Engine::runFillCycle(std::move(initialPlans), setup_.inputs, *setup_.pool, [self](Engine::FillResult) {
        // Post first, leave second: the engine's destructor waits for inFlight to go idle, and the
        // queue is only known to outlive the engine. Leaving first could let the post reach a
        // queue that is already gone.
        self->setup_.queue->post([self] { self->afterInitialFill(); });
        self->setup_.inFlight->leave();
    });
}

void ProducerLoop::afterInitialFill()
{
    log_ = ringBufferLoggingEnabled();
    if (log_)
        logRing(fmt::format("butler: initial fill done t+{:.0f}ms", (steadySeconds() - fillStart_) * 1000));
    // Matches the snapshot taken in begin, so the first delta's dt covers the same span as its
    // counts.
    lastDelta_ = loopStart_;
    cycle_ = 0;
    previousPassEnd_ = steadySeconds();
    pass();
}

// Finishing the task runs its continuations, among them the retirement of the reader and cache, so
// nothing may be rendered for this loop afterwards.
void ProducerLoop::end() { task_->finish(); }

// One turn of the loop: repair the rings, plan, then take exactly one way on, which is a fill, a
// timed wait, a park or the end. Each of the first three leads back here through a single
// callback, so a loop never has two fills running at once.
void ProducerLoop::pass()
{
    const Engine::FillCycleInputs& inputs = *setup_.inputs;
    // Only cancellation ends the loop here; the generations are compared in afterGroup, once a
    // fill has completed.
    if (task_->isCancelled())
        return end();
    const double passStart = steadySeconds();
    // Tested once per pass, so the interval is at least half a second but may be longer: a pass
    // that comes 0.75 s after the last line logs dt=750ms.
    if (log_ && passStart - lastDelta_ >= 0.5) {
        const EngineCounters::Snapshot current = inputs.counters->snapshot();
        logCountersDelta(current, static_cast<std::int64_t>((passStart - lastDelta_) * 1000));
        previous_ = current;
        lastDelta_ = passStart;
    }
    // A ring whose reader ran past the writer gets its write index moved up
    // to the reader, so the next fill lands where it will be read.
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < inputs.rings.size(); ++i) {
        AudioRingBuffer& ring = *inputs.rings[i];
        // Read and cleared in one step, so a count arriving in between is not lost. It is cleared
        // even when the indices need no repair, which keeps each message to the frames skipped
        // since the previous pass.
        const std::uint64_t skipped = ring.readerSkipped.exchange(0, std::memory_order_acq_rel);
        const std::uint64_t w = ring.writeIdx.load(std::memory_order_relaxed);
        const std::uint64_t r = ring.readIdx.load(std::memory_order_acquire);
        // With w = 1000 and r = 1500 the write index becomes 1500 and the message reports 500. No
        // fill of this loop is running at this point, so none of its own writes can collide with
        // the store.
        if (w < r) {
            ring.writeIdx.store(r, std::memory_order_release);
            messages.push_back(fmt::format(
                "butler: ring[{}] underran {} frames; writeIdx caught up {} to the reader", i, skipped, r - w));
        }
    }
    // Must follow the repair, since each plan starts at the write index it reads.
    std::vector<Engine::RingFillPlan> plans = Engine::fillPlans(inputs.rings, setup_.trackCount, inputs.chunkFrames);
    if (!messages.empty()) {
        // Counts one event per pass however many rings were repaired, and does so with the log off
        // too.
        EngineCounters::bump(inputs.counters->reconciliationEvents);
        if (log_)
            for (const std::string& message : messages) logRing(message);
    }
    auto self = shared_from_this();
    if (plans.empty()) {
        Engine* engine = setup_.anchor->engine;
        // The delayed poster went with the engine, so the next turn goes straight through the
        // queue; there pass finds the cancellation that the engine's destructor set.
        if (engine == nullptr) {
            setup_.queue->post([self, passStart] { self->afterIdle(passStart); });
            return;
        }
        // With the transport off nothing drains the rings: wait for
        // playback (or a cancellation) instead of polling.
        if (engine->transport->storage.load(std::memory_order_acquire) == 0) {
            // parkProducer tests the transport again and posts the callback at once if playback
            // has begun; otherwise the engine keeps it until releaseParkedProducer.
            engine->parkProducer([self] { self->afterPark(); });
            return;
        }
        setup_.delayed->postAfter(idleSleep(*engine), [self, passStart] { self->afterIdle(passStart); });
        return;
    }
    const double groupStart = steadySeconds();
    std::int64_t chunkSum = 0;
    // Summed now because the plans are moved into the fill cycle, while afterGroup still needs the
    // totals for its log line.
    for (const Engine::RingFillPlan& plan : plans) chunkSum += plan.chunks;
    const auto planCount = static_cast<std::int64_t>(plans.size());
    setup_.inFlight->enter();
    Engine::runFillCycle(std::move(plans), setup_.inputs, *setup_.pool,
        [self, passStart, groupStart, planCount, chunkSum](Engine::FillResult slowest) {
            self->setup_.queue->post([self, passStart, groupStart, planCount, chunkSum, slowest] {
                self->afterGroup(passStart, groupStart, planCount, chunkSum, slowest);
            });
            self->setup_.inFlight->leave();
        });
}

// How long until the fullest-drained ring has room for a chunk at the rate
// the reader takes frames now; at least the 5 ms the loop used to poll at,
// so waking up does not cost a main-thread turn every 5 ms while playing.
std::chrono::nanoseconds ProducerLoop::idleSleep(Engine& engine)
{
    const Engine::FillCycleInputs& inputs = *setup_.inputs;
    constexpr auto shortest = std::chrono::milliseconds(5);
    // One whole chunk is the longest shortfall possible, and each ring can only lower it. A ring
    // that has gained enough room since planning brings it to 0, leaving the 5 ms minimum.
    std::int64_t leastMissing = inputs.chunkFrames;
    for (std::size_t i = 0; i < inputs.rings.size() && static_cast<std::int64_t>(i) < setup_.trackCount; ++i) {
        const AudioRingBuffer& ring = *inputs.rings[i];
        const std::uint64_t w = ring.writeIdx.load(std::memory_order_relaxed);
        const std::uint64_t r = ring.readIdx.load(std::memory_order_acquire);
        const std::int64_t free = r < w ? ring.capacity - static_cast<std::int64_t>(w - r) : ring.capacity;
        leastMissing = std::min(leastMissing, std::max<std::int64_t>(inputs.chunkFrames - free, 0));
    }
    // The sign is dropped because only the pace matters, and the floor of 0.25 keeps a rate near
    // zero from dividing by zero or stretching the wait. With 6000 frames missing at 48000 Hz,
    // rate 1 waits 125 ms and rate 0 waits 500 ms.
    const double speed = std::max<double>(std::fabs(engine.graph().varispeedRate()), 0.25);
    const double framesPerSecond =
        static_cast<double>(std::max<std::int64_t>(inputs.timeline->sampleRateHz, 1)) * speed;
    const auto wait =
        std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(leastMissing) / framesPerSecond * 1e9));
    // Kept so that afterIdle can tell a late wake-up from a long planned wait.
    plannedIdleSleep_ = std::max<std::chrono::nanoseconds>(wait, shortest);
    return plannedIdleSleep_;
}

void ProducerLoop::afterIdle(double passStart)
{
    const double now = steadySeconds();
    const double planned = std::chrono::duration<double, std::milli>(plannedIdleSleep_).count();
    // Logs a wait that overran its plan by more than 25 ms: for 125 ms planned, 140 ms passes
    // silently and 155 ms is logged, with the full 155 in the message.
    if (log_ && (now - passStart) * 1000 - planned + 5 > 30)
        logRing(fmt::format(
            "butler: 5ms idle sleep took {:.0f}ms (t+{:.0f}ms)", (now - passStart) * 1000, (now - fillStart_) * 1000));
    previousPassEnd_ = now;
    pass();
}

void ProducerLoop::afterPark()
{
    // Restarts the gap measurement, so time spent parked is not reported as a delay before the
    // next fill.
    previousPassEnd_ = steadySeconds();
    pass();
}

void ProducerLoop::afterGroup(
    double passStart, double groupStart, std::int64_t planCount, std::int64_t chunkSum, Engine::FillResult slowest)
{
    const double afterGroupTime = steadySeconds();
    if (task_->isCancelled())
        return end();
    Engine* engine = setup_.anchor->engine;
    // Both must match: a newer arm changes the first and a newer producer the second. A null
    // engine counts as stale.
    const bool current = engine != nullptr && engine->seekGeneration_ == setup_.seekGeneration
        && engine->butlerGeneration_ == setup_.butlerGeneration;
    if (log_) {
        const double endTime = steadySeconds();
        const double gap = (passStart - previousPassEnd_) * 1000;
        const double group = (afterGroupTime - groupStart) * 1000;
        const double check = (endTime - afterGroupTime) * 1000;
        // The first three fills are logged regardless; later ones only when a stage took over 30
        // ms. Idle passes do not advance cycle_.
        if (cycle_ < 3 || gap > 30 || group > 30 || check > 30)
            logRing(fmt::format("butler cycle {} t+{:.0f}ms: gap={:.1f}ms group={:.1f}ms ({} rings, {} chunks; slowest "
                                "t{} {:.1f}ms) check={:.1f}ms",
                cycle_, (endTime - fillStart_) * 1000, gap, group, planCount, chunkSum, slowest.trackIndex,
                slowest.elapsedMilliseconds, check));
        // Uses the time from before the line was written, so the cost of logging shows up in the
        // next gap.
        previousPassEnd_ = endTime;
    } else {
        previousPassEnd_ = steadySeconds();
    }
    ++cycle_;
    if (!current)
        return end();
    pass();
}

void ProducerLoop::logCountersDelta(const EngineCounters::Snapshot& current, std::int64_t dtMilliseconds) const
{
    std::string perTrack;
    for (std::size_t i = 0; i < EngineCounters::perTrackSlots; ++i) {
        // Relies on pass replacing previous_ only after this call. Tracks without a rise are left
        // out, giving for example "t0:+3 t4:+1".
        const std::uint64_t rise = current.perTrackUnderruns[i] - previous_.perTrackUnderruns[i];
        if (rise != 0)
            perTrack += fmt::format("{}t{}:+{}", perTrack.empty() ? "" : " ", i, rise);
    }
    logRing(fmt::format("counters_delta dt={}ms callbacks=+{} underrunCallbacks=+{} underrunFrames=+{} "
                        "resetLockContention=+{} readIdxAheadEvents=+{} outputUnderflows=+{} perTrackUnderruns=[{}]",
        dtMilliseconds, current.renderCallbacks - previous_.renderCallbacks,
        current.underrunCallbacks - previous_.underrunCallbacks, current.underrunFrames - previous_.underrunFrames,
        current.resetLockContention - previous_.resetLockContention,
        current.readIdxAheadEvents - previous_.readIdxAheadEvents,
        current.outputUnderflows - previous_.outputUnderflows, perTrack));
}

// The loop is driven from the main thread: its planning, ring repair,
// generation checks and logs are short steps posted to the main queue between
// fills, so they see the engine's generations without a lock; only the initial
// fill and the per-ring chunk rendering run on worker threads.
void RingBufferPlaybackEngine::startButler()
{
    if (ringBufferLoggingEnabled())
        startMainThreadWatchdog(mainQueue_);
    // Raised ahead of the early returns, so an older loop turns stale even when no new one starts.
    ++butlerGeneration_;
    if (!timeline_)
        return;
    if (!session_.cachedReader) {
        if (ringBufferLoggingEnabled())
            logRing("startButler: refusing to start without a cached reader (no document loaded)");
        return;
    }
    auto inputs = std::make_shared<FillCycleInputs>();
    inputs->timeline = timeline_;
    inputs->rings = rings_;
    inputs->chunkFrames = chunkFramesFor(timeline_->sampleRateHz);
    inputs->armSample = timelineStartSampleAtArm_;
    // A direction of 0 counts as forward.
    inputs->reverse = playbackDirection_ < 0;
    inputs->reader = session_.cachedReader;
    inputs->gate = producerGate;
    inputs->generation = seekGeneration_;
    inputs->counters = counters;
    const auto trackCount = static_cast<std::int64_t>(timeline_->tracks.size());
    std::vector<RingFillPlan> plans = fillPlans(rings_, trackCount, inputs->chunkFrames);

    ProducerLoop::Setup setup;
    setup.inputs = std::move(inputs);
    setup.trackCount = trackCount;
    // Read after the increment above, so the new loop matches the engine until the next change.
    setup.seekGeneration = seekGeneration_;
    setup.butlerGeneration = butlerGeneration_;
    setup.anchor = anchor_;
    setup.queue = &mainQueue_;
    setup.pool = workerPool_;
    // A raw pointer to an object the engine owns, which is why pass checks the anchor before using
    // it.
    setup.delayed = delayedPoster_.get();
    setup.inFlight = inFlight_;
    butlerTask_ = ProducerLoop::start(std::move(setup), std::move(plans));
}

} // namespace turnvale
