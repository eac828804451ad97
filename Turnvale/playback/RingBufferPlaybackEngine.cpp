// Construction, the audio graph, output start and restart, teardown.
#include "Turnvale/playback/RingBufferPlaybackEngine.h"

#include "Turnvale/playback/EngineInternals.h"
#include "Turnvale/playback/RingBufferLog.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/WorkerPool.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace turnvale {

RingBufferPlaybackEngine::DelayedPoster::DelayedPoster(MainQueue& queue)
    : queue_(queue)
    , thread_([this](std::stop_token stop) { run(stop); })
{
}

RingBufferPlaybackEngine::DelayedPoster::~DelayedPoster()
{
    thread_.request_stop();
    thread_.join();
    // Work still waiting is handed over at once, so that every producer loop
    // reaches its cancellation check and finishes.
    std::lock_guard guard(lock_);
    for (auto& item : pending_)
        queue_.post(std::move(item.second));
    pending_.clear();
}

void RingBufferPlaybackEngine::DelayedPoster::postAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    {
        std::lock_guard guard(lock_);
        pending_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    wake_.notify_all();
}

void RingBufferPlaybackEngine::DelayedPoster::run(std::stop_token stop)
{
    std::unique_lock guard(lock_);
    while (!stop.stop_requested()) {
        if (pending_.empty()) {
            wake_.wait(guard, stop, [this] { return !pending_.empty(); });
            continue;
        }
        const auto due = pending_.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(guard, stop, due, [this, due] { return !pending_.empty() && pending_.begin()->first < due; });
            continue;
        }
        auto work = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
        queue_.post(std::move(work));
    }
}

RingBufferPlaybackEngine::RingBufferPlaybackEngine(std::unique_ptr<AudioGraph> graph, MainQueue& mainQueue)
    : mainQueue_(mainQueue),
      workerPool_(&WorkerPool::shared()),
      anchor_(std::make_shared<Anchor>(this)),
      delayedPoster_(std::make_unique<DelayedPoster>(mainQueue)),
      inFlight_(std::make_shared<InFlight>()),
      graph_(std::move(graph))
{
    const double rate = graph_->outputFormat().sampleRateHz;
    outputSampleRateHz_ = rate > 0 && std::isfinite(rate) ? static_cast<std::int64_t>(std::round(rate)) : 48000;
    bufferCapacityFramesPerTrack_ = std::max<std::int64_t>(2048, 5 * outputSampleRateHz_);
    std::weak_ptr<Anchor> weak = anchor_;
    graph_->setOnConfigurationChange([weak] {
        if (const auto anchor = weak.lock(); anchor && anchor->engine)
            anchor->engine->handleConfigurationChange();
    });
    graph_->setOnOutputUnderflow([weak] {
        if (const auto anchor = weak.lock(); anchor && anchor->engine)
            anchor->engine->countOutputUnderflows();
    });
    outputUnderflowsSeen_ = graph_->outputUnderflows();
    configurationObserver_ = true;
}

RingBufferPlaybackEngine::~RingBufferPlaybackEngine()
{
    graph_->setOnConfigurationChange({});
    graph_->setOnOutputUnderflow({});
    anchor_->engine = nullptr;
    // A loop left running would idle forever on rings nobody reads any more.
    if (butlerTask_)
        butlerTask_->cancel();
    releaseParkedProducer();
    graph_->clearSource();
    graph_->stopGrain();
    graph_->stop();
    delayedPoster_.reset();
    // Fill cycles and grains still rendering post back to the main queue when
    // they end; the queue is only known to live as long as this engine.
    inFlight_->waitIdle();
}

RingBufferPlaybackEngine::Bookkeeping RingBufferPlaybackEngine::bookkeeping() const
{
    return {outputSampleRateHz_, bufferCapacityFramesPerTrack_, timelineStartSampleAtArm_, seekGeneration_,
        butlerGeneration_, session_.cachedReader, session_.document, grainPlayerRate_};
}

void RingBufferPlaybackEngine::startOutput()
{
    // An output without a format is refused by the graph's start, not here: the format is
    // what the graph last saw (a device graph's watch asks its server once a second), and
    // its start asks the server afresh before it refuses ("no audio output device").
    // The graph's varispeed stage converts from the engine rate to the device
    // rate, which stands in for reconnecting the mixer at the output's rate.
    graph_->start();
}

bool RingBufferPlaybackEngine::ensureOutputRunning()
{
    if (!isAttached_ || graph_->isRunning())
        return true;
    try {
        startOutput();
    } catch (const std::exception& error) {
        if (ringBufferLoggingEnabled())
            logRing(std::string("output start failed: ") + error.what());
        return false;
    }
    publishRenderedClock();
    return true;
}

std::optional<std::string> RingBufferPlaybackEngine::outputDeviceName() const { return graph_->deviceName(); }

void RingBufferPlaybackEngine::handleConfigurationChange()
{
    if (!isAttached_)
        return;
    const bool wasPlaying = transport->storage.load(std::memory_order_acquire) != 0;
    transport->storage.store(0, std::memory_order_release);
    // What was still on its way to the listener went with the old stream: the
    // position heard now is where playback stopped, and the next play goes on
    // from there, not from the frames rendered past it.
    advanceHeardClock();
    if (timeline_ && (wasPlaying || isSounding()))
        rearm(clampedPosition(), playbackDirection_);
    bool running = graph_->isRunning();
    if (!running) {
        try {
            startOutput();
            running = true;
        } catch (const std::exception& error) {
            running = false;
            if (ringBufferLoggingEnabled())
                logRing(std::string("configuration change: output restart failed: ") + error.what());
        }
    }
    publishRenderedClock();
    if (ringBufferLoggingEnabled())
        logRing(fmt::format("configuration change: wasPlaying={} running={}", wasPlaying, running));
    if (onOutputChange)
        onOutputChange(OutputChange{wasPlaying, running ? outputDeviceName() : std::nullopt, running});
}

void RingBufferPlaybackEngine::countOutputUnderflows()
{
    const std::uint64_t total = graph_->outputUnderflows();
    if (total <= outputUnderflowsSeen_)
        return;
    const std::uint64_t holes = total - outputUnderflowsSeen_;
    outputUnderflowsSeen_ = total;
    EngineCounters::bump(counters->outputUnderflows, holes);
    if (ringBufferLoggingEnabled())
        logRing(fmt::format("output underflow: the device played {} hole(s) of silence (outputUnderflows={}); "
                            "output buffer now {:.0f}ms",
            holes, counters->outputUnderflows.load(std::memory_order_relaxed), graph_->outputBufferSeconds() * 1000));
}

void RingBufferPlaybackEngine::detachSourceNode()
{
    if (isAttached_ && sourceNode_)
        graph_->clearSource();
    // clearSource guarantees the audio thread has left the old context.
    sourceNode_.reset();
    isAttached_ = false;
}

void RingBufferPlaybackEngine::cancelProducer()
{
    if (butlerTask_)
        butlerTask_->cancel();
    butlerTask_.reset();
    // A waiting loop must see its cancellation and finish: the retirement of
    // its reader and cache waits for that.
    releaseParkedProducer();
}

void RingBufferPlaybackEngine::parkProducer(std::function<void()> resume)
{
    if (transport->storage.load(std::memory_order_acquire) != 0) {
        mainQueue_.post(std::move(resume));
        return;
    }
    releaseParkedProducer(); // a stale loop still waiting goes on to its end
    parkedProducer_ = std::move(resume);
}

void RingBufferPlaybackEngine::releaseParkedProducer()
{
    if (!parkedProducer_)
        return;
    std::function<void()> resume = std::move(parkedProducer_);
    parkedProducer_ = nullptr;
    mainQueue_.post(std::move(resume));
}

void RingBufferPlaybackEngine::teardown()
{
    if (ringBufferLoggingEnabled() && timeline_)
        logRing(countersSummary("teardown"));
    std::shared_ptr<ProducerTask> oldProducer = butlerTask_;
    cancelProducer();
    transport->storage.store(0, std::memory_order_release);
    detachSourceNode();
    if (grainPlayer_) {
        graph_->stopGrain();
        grainPlayer_ = false;
        grainPlayerRate_ = 0;
    }
    if (graph_->isRunning() || graph_->outputComingUp())
        graph_->stop();
    timeline_.reset();
    publishRenderedClock();
    rings_.clear();
    renderState_.reset();
    replaceSession(Session{}, std::move(oldProducer));
}

void RingBufferPlaybackEngine::retireReaderAndCache(std::shared_ptr<ProducerTask> producer,
                                                    std::shared_ptr<CachedEssenceReader> reader,
                                                    std::shared_ptr<EssenceCache> cache)
{
    // The last producer's reads come before closing the reader and removing
    // the folder; waiting is a continuation, so no thread blocks.
    auto retire = [reader = std::move(reader), cache = std::move(cache)] {
        WorkerPool::shared().submit([reader, cache] {
            if (reader) {
                std::lock_guard guard(reader->stateLock);
                reader->perEssence.clear();
            }
            if (cache)
                cache->dispose(false);
        });
    };
    if (producer)
        producer->whenFinished(std::move(retire));
    else
        retire();
}

} // namespace turnvale
