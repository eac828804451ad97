// Transport and the audio clock: arming, play, pause, seek, shuttle rate and
// the clock published to other threads.
#include "Turnvale/playback/RingBufferPlaybackEngine.h"

#include "Turnvale/playback/RingBufferLog.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>

namespace turnvale {

std::int64_t RingBufferPlaybackEngine::armSampleIndex(double seconds, std::int64_t sampleRateHz)
{
    if (sampleRateHz < 1)
        return 0;
    const double x = std::round(seconds * static_cast<double>(sampleRateHz));
    if (!std::isfinite(x))
        return 0;
    if (x >= 9223372036854775808.0)
        return playablePositionLimit;
    if (x <= -9223372036854775808.0)
        return -playablePositionLimit;
    return std::clamp(static_cast<std::int64_t>(x), -playablePositionLimit, playablePositionLimit);
}

void RingBufferPlaybackEngine::rearmCore(std::optional<ClockAnchor::Value> lastPassEnd, bool afterCarried)
{
    // A new count: a cut of the last one bounds it no more.
    stopCut_.store(0);
    carriedPassFrames_.store(lastPassEnd ? lastPassEnd->frames : 0);
    std::lock_guard gate(producerGate->storage);
    producerGate->currentGeneration = seekGeneration_;
    resetRings(lastPassEnd, afterCarried);
}

void RingBufferPlaybackEngine::seek(const RationalTime& position)
{
    if (!timeline_)
        return;
    ++seekGeneration_;
    cancelProducer();
    // A loop's restart (or any seek while the render stands at the end): the
    // audio up to the end is still on its way, and the heard position runs on
    // to the end before it goes back with the new arm's own audio.
    std::optional<ClockAnchor::Value> lastPassEnd;
    bool afterCarried = false;
    if (transport->storage.load(std::memory_order_acquire) != 0 && reachedPlaybackEnd()) {
        lastPassEnd = clockAnchor->load();
        // A loop shorter than the output's queue: the passes before are still
        // on their way, on the same course, and run out first.
        afterCarried = readsLastPass() && lastPassStartSample_ == timelineStartSampleAtArm_
            && lastPassDirection_ == playbackDirection_;
        lastPassStartSample_ = timelineStartSampleAtArm_;
        lastPassDirection_ = playbackDirection_;
        // The feed may read the carried pass before this arm is published.
        std::lock_guard guard(renderedClockLock_);
        renderedClockBox_.lastPassStartSample = lastPassStartSample_;
        renderedClockBox_.lastPassDirection = lastPassDirection_;
        renderedClockBox_.lastPassEndSample = renderedClockBox_.endSample;
    }
    const bool wasOn = transport->storage.load(std::memory_order_acquire) != 0;
    transport->storage.store(0, std::memory_order_release);
    // Playing elsewhere now: what the output holds of the old place is dropped, and
    // the new one's first render follows a short length. A pass carried to its end
    // (a loop's return) plays out whole.
    if (wasOn && !lastPassEnd)
        fadeOutBeforeRearm(QueuedSoundCut::elsewhere);
    rearmCore(lastPassEnd, afterCarried);
    playbackDirection_ = 1;
    timelineStartSampleAtArm_ = armSampleIndex(position.seconds(), timeline_->sampleRateHz);
    armedPlayheadSeconds_ = position.seconds();
    publishRenderedClock();
    startButler();
    if (ringBufferLoggingEnabled())
        logRing("seek to " + position.secondsText(3) + "s; butler restarted");
}

void RingBufferPlaybackEngine::rearm(const RationalTime& position, std::int64_t direction)
{
    if (!timeline_)
        return;
    ++seekGeneration_;
    cancelProducer();
    const bool wasOn = transport->storage.load(std::memory_order_acquire) != 0;
    transport->storage.store(0, std::memory_order_release);
    // What the output queued is heard out, then the render's fade-out.
    if (wasOn)
        fadeOutBeforeRearm(std::nullopt);
    rearmCore();
    playbackDirection_ = direction;
    timelineStartSampleAtArm_ = armSampleIndex(position.seconds(), timeline_->sampleRateHz);
    armedPlayheadSeconds_ = position.seconds();
    publishRenderedClock();
    startButler();
    if (wasOn)
        turnTransportOn();
}

void RingBufferPlaybackEngine::stopSoundOnItsWay()
{
    if (graph_)
        stopCut_.store(graph_->dropQueuedSound(QueuedSoundCut::stop));
}

void RingBufferPlaybackEngine::resumeWhereHeard()
{
    const std::uint64_t serial = stopCut_.exchange(0);
    if (serial == 0 || !timeline_ || !graph_ || graph_->cancelDrop(serial))
        return;
    // The cut is being made on the audio thread, and the render's fade-out after it
    // counted; past a bound the play goes on from what was counted by then.
    awaitFadeOut(serial);
    stopCut_.store(serial);
    const std::optional<HeardClock::Inputs::SoundEnd> end = soundEndOf(clockAnchor->load());
    stopCut_.store(0);
    if (!end)
        return;
    // What was rendered past the last frame kept was never heard: the play goes on
    // from there, in whichever pass of a loop that lies.
    const auto frames = static_cast<std::int64_t>(end->frames);
    std::int64_t sample = timelineStartSampleAtArm_ + playbackDirection_ * frames;
    if (end->passesBack > 0) {
        const auto passFrames = static_cast<std::int64_t>(carriedPassFrames_.load());
        sample = lastPassStartSample_ + lastPassDirection_ * (passFrames - frames);
    }
    seek(RationalTime(std::max<std::int64_t>(0, sample), std::max<std::int64_t>(1, timeline_->sampleRateHz)));
}

void RingBufferPlaybackEngine::fadeOutBeforeRearm(std::optional<QueuedSoundCut> cut)
{
    if (cut)
        graph_->dropQueuedSound(*cut);
    awaitFadeOut(0);
}

void RingBufferPlaybackEngine::awaitFadeOut(std::uint64_t serial) const
{
    const auto deadline = std::chrono::steady_clock::now() + kFadeOutWait;
    const auto fadingOut = [&] {
        const ClockAnchor::Value anchor = clockAnchor->load();
        return anchor.nanos != 0 && !anchor.stopped;
    };
    while (((serial != 0 && graph_->lastOutputCut().serial < serial) || fadingOut())
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::optional<HeardClock::Inputs::SoundEnd> RingBufferPlaybackEngine::soundEndOf(const ClockAnchor::Value& anchor) const
{
    const std::uint64_t serial = stopCut_.load();
    if (serial == 0 || !graph_)
        return std::nullopt;
    const OutputCut cut = graph_->lastOutputCut();
    if (cut.serial != serial)
        return std::nullopt;
    const std::uint64_t passFrames = carriedPassFrames_.load();
    const std::optional<CutPark> park = parkAfterCut(anchor.frames, cut.unheardSourceFrames,
        passFrames > 0 ? std::optional<std::uint64_t>(passFrames) : std::nullopt);
    if (!park)
        return std::nullopt;
    return HeardClock::Inputs::SoundEnd{static_cast<double>(park->frames), cut.heardEndNanos, park->passesBack};
}

bool RingBufferPlaybackEngine::play()
{
    if (!timeline_)
        return true;
    if (!ensureOutputRunning())
        return false;
    if (transport->storage.load(std::memory_order_acquire) == 0)
        resumeWhereHeard();
    if (normalSpeedAtNextStart_) {
        normalSpeedAtNextStart_ = false;
        graph_->setVarispeedRate(1.0f);
        setClockSpeed(1.0);
    }
    turnTransportOn();
    if (ringBufferLoggingEnabled()) {
        if (!rings_.empty()) {
            const std::uint64_t w = rings_[0]->writeIdx.load(std::memory_order_acquire);
            const std::uint64_t r = rings_[0]->readIdx.load(std::memory_order_relaxed);
            const std::uint64_t prefill = w >= r ? w - r : 0;
            const double ms = static_cast<double>(prefill) * 1000.0 / static_cast<double>(outputSampleRateHz_);
            if (ms < 400)
                logRing(fmt::format("play: low prefill ring[0]={} frames ({:.0f}ms < {:.0f}ms recommended); butler stall "
                                    "could cause brief silence (engine self-heals)",
                                    prefill, ms, 400.0));
            else
                logRing(fmt::format("play: ring[0] prefill={} frames ({:.0f}ms)", prefill, ms));
        } else {
            logRing("play: 0-track document (edit template); transport set to playing, source node will emit silence");
        }
    }
    return true;
}

void RingBufferPlaybackEngine::turnTransportOn()
{
    if (transport->storage.load(std::memory_order_relaxed) == 0)
        transportStarts_.fetch_add(1);
    transport->storage.store(1, std::memory_order_release);
    transportStarted();
}

void RingBufferPlaybackEngine::transportStarted()
{
    // Pairs with the graph's fence before it lets its output idle: either the
    // graph sees the flag on, or this sees the output idle and wakes it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    graph_->wake();
    releaseParkedProducer();
}

void RingBufferPlaybackEngine::pause()
{
    const bool wasOn = transport->storage.load(std::memory_order_acquire) != 0;
    transport->storage.store(0, std::memory_order_release);
    if (wasOn)
        stopSoundOnItsWay();
    if (ringBufferLoggingEnabled())
        logRing(countersSummary("pause"));
}

bool RingBufferPlaybackEngine::setRate(double rate)
{
    if (!timeline_)
        return true;
    if (rate == 0.0) {
        const bool wasOn = transport->storage.load(std::memory_order_acquire) != 0;
        transport->storage.store(0, std::memory_order_release);
        if (wasOn)
            stopSoundOnItsWay();
        resetVarispeedRate();
        return true;
    }
    if (!ensureOutputRunning())
        return false;
    if (transport->storage.load(std::memory_order_acquire) == 0)
        resumeWhereHeard();
    normalSpeedAtNextStart_ = false;
    // The speed as the varispeed runs it, in its own single precision.
    const double speed = static_cast<float>(std::clamp(std::fabs(rate), 0.25, 4.0));
    graph_->setVarispeedRate(static_cast<float>(speed));
    setClockSpeed(speed);
    const std::int64_t direction = rate < 0 ? -1 : 1;
    if (direction != playbackDirection_) {
        advanceHeardClock();
        rearm(clampedPosition(), direction);
    }
    turnTransportOn();
    return true;
}

void RingBufferPlaybackEngine::resetVarispeedRate()
{
    // After a stop its fade is still to be heard, at the speed that was
    // playing (its frames and the clock's reading of them alike): normal
    // speed waits for the next start.
    if (transport->storage.load(std::memory_order_relaxed) == 0) {
        normalSpeedAtNextStart_ = true;
        return;
    }
    normalSpeedAtNextStart_ = false;
    graph_->setVarispeedRate(1.0f);
    setClockSpeed(1.0);
}

void RingBufferPlaybackEngine::setClockSpeed(double speed)
{
    clockSpeed_.store(speed);
    if (timeline_)
        clockAnchor->setFramesPerSecond(static_cast<double>(timeline_->sampleRateHz) * speed);
}

void RingBufferPlaybackEngine::setPlaybackEnd(const std::optional<RationalTime>& end)
{
    playbackEnd_ = end;
    publishPlaybackEnd();
    // A later end lets a render that stood at the old one go on.
    if (transport->storage.load(std::memory_order_relaxed) != 0)
        transportStarted();
}

std::optional<std::int64_t> RingBufferPlaybackEngine::playbackEndSample() const
{
    if (!timeline_ || !playbackEnd_)
        return std::nullopt;
    return armSampleIndex(playbackEnd_->seconds(), timeline_->sampleRateHz);
}

void RingBufferPlaybackEngine::publishPlaybackEnd()
{
    std::uint64_t frames = PlaybackEndWord::none;
    std::optional<std::int64_t> end;
    // Reverse play is not bounded.
    if (const auto endSample = playbackEndSample(); endSample && playbackDirection_ > 0) {
        frames = static_cast<std::uint64_t>(std::max<std::int64_t>(*endSample - timelineStartSampleAtArm_, 0));
        end = timelineStartSampleAtArm_ + static_cast<std::int64_t>(frames);
    }
    playbackEnd->frames.store(frames, std::memory_order_release);
    std::lock_guard guard(renderedClockLock_);
    renderedClockBox_.endSample = end;
}

bool RingBufferPlaybackEngine::reachedPlaybackEnd() const
{
    const std::uint64_t end = playbackEnd->frames.load(std::memory_order_relaxed);
    return timeline_ && end != PlaybackEndWord::none && globalFrames->storage.load(std::memory_order_acquire) >= end;
}

RingBufferPlaybackEngine::EndReach RingBufferPlaybackEngine::playbackEndReach() const
{
    const auto endSample = playbackEndSample();
    if (!endSample)
        return EndReach::none;
    // The pass before a re-arm runs on to its own end, not to this one.
    if (const HeardClock::Reading reading = heardReading(); !reading.lastPass && sampleOf(reading) >= *endSample)
        return EndReach::heard;
    return reachedPlaybackEnd() ? EndReach::rendered : EndReach::none;
}

void RingBufferPlaybackEngine::publishRenderedClock()
{
    publishPlaybackEnd();
    setClockSpeed(clockSpeed_.load());
    ++armGeneration_;
    RenderedClockParams params;
    if (timeline_) {
        params.armed = true;
        params.startSample = timelineStartSampleAtArm_;
        params.direction = playbackDirection_;
        params.sampleRateHz = timeline_->sampleRateHz;
        params.lastPassStartSample = lastPassStartSample_;
        params.lastPassDirection = lastPassDirection_;
    }
    std::lock_guard guard(renderedClockLock_);
    params.endSample = renderedClockBox_.endSample;
    params.lastPassEndSample = renderedClockBox_.lastPassEndSample;
    renderedClockBox_ = params;
}

namespace {

RationalTime positionOf(std::int64_t sample, std::int64_t rate)
{
    return RationalTime(std::max<std::int64_t>(0, sample), std::max<std::int64_t>(1, rate));
}

} // namespace

HeardClock::Inputs RingBufferPlaybackEngine::heardClockInputs() const
{
    HeardClock::Inputs inputs;
    inputs.startSerial = transportStarts_.load();
    inputs.playing = transport->storage.load(std::memory_order_acquire) != 0;
    inputs.anchor = clockAnchor->load();
    inputs.framesPerSecond = clockAnchor->framesPerSecond();
    inputs.latencyFrames = graph_->presentationLatencySeconds() * inputs.framesPerSecond;
    inputs.paceBreaks = graph_->outputPaceBreaks();
    inputs.nowNanos = clockNanos_();
    inputs.soundEnd = soundEndOf(inputs.anchor);
    return inputs;
}

RationalTime RingBufferPlaybackEngine::advanceHeardClock()
{
    heardClock_.advance(heardClockInputs());
    return currentPosition();
}

HeardClock::Reading RingBufferPlaybackEngine::withTransport(HeardClock::Reading reading) const
{
    reading.sounding = reading.sounding || transport->storage.load(std::memory_order_acquire) != 0;
    return reading;
}

HeardClock::Reading RingBufferPlaybackEngine::heardReading() const { return withTransport(heardClock_.reading()); }

std::int64_t RingBufferPlaybackEngine::sampleOf(const HeardClock::Reading& reading) const
{
    const auto frames = static_cast<std::int64_t>(reading.frames);
    if (reading.lastPass)
        return lastPassStartSample_ + lastPassDirection_ * frames;
    return timelineStartSampleAtArm_ + playbackDirection_ * frames;
}

RationalTime RingBufferPlaybackEngine::currentPosition() const
{
    if (!timeline_)
        return RationalTime::zero;
    return positionOf(sampleOf(heardReading()), timeline_->sampleRateHz);
}

RationalTime RingBufferPlaybackEngine::clampedPosition() const
{
    if (!timeline_)
        return RationalTime::zero;
    std::int64_t p = std::max<std::int64_t>(0, sampleOf(heardReading()));
    if (timeline_->durationSamples > 0)
        p = std::min(p, timeline_->durationSamples);
    return positionOf(p, timeline_->sampleRateHz);
}

bool RingBufferPlaybackEngine::readsLastPass() const { return timeline_ && heardReading().lastPass; }

std::uint64_t RingBufferPlaybackEngine::heardArmGeneration() const
{
    return armGeneration_ - (timeline_ ? heardReading().passesBehind : 0);
}

bool RingBufferPlaybackEngine::isSounding() const { return timeline_ && heardReading().sounding; }

std::optional<HeardPosition> RingBufferPlaybackEngine::heardPositionNow() const
{
    RenderedClockParams params;
    {
        std::lock_guard guard(renderedClockLock_);
        params = renderedClockBox_;
    }
    if (!params.armed || params.sampleRateHz < 1)
        return std::nullopt;
    // The feed's beat is not the display's: it reads the position of its own
    // moment, a display frame's reading being up to a frame old.
    const HeardClock::Reading heard = withTransport(heardClock_.at(heardClockInputs()));
    const std::int64_t start = heard.lastPass ? params.lastPassStartSample : params.startSample;
    const std::int64_t direction = heard.lastPass ? params.lastPassDirection : params.direction;
    const double position = static_cast<double>(start) + static_cast<double>(direction) * std::floor(heard.frames);
    const auto rate = static_cast<double>(params.sampleRateHz);
    const double seconds = std::max(0.0, position) / rate;
    // While it sounds, the picture goes no further than the pass's last sample.
    std::optional<double> lastSeconds;
    if (const auto end = heard.lastPass ? params.lastPassEndSample : params.endSample; end && heard.sounding)
        lastSeconds = static_cast<double>(std::max<std::int64_t>(*end - 1, 0)) / rate;
    // While the position holds the helper is told no rate, so that it holds
    // the picture with it instead of running ahead and stepping back once
    // the position moves on (a start's first frame, a stalled output). While
    // it catches up slowly it is told that pace; while it catches up fast,
    // no more than the nominal one, so the picture is moved on at the next
    // beat and never runs past the position.
    if (!heard.sounding || heard.held || heard.pace <= 0)
        return HeardPosition{seconds, 0.0, lastSeconds};
    return HeardPosition{
        seconds, static_cast<double>(direction) * clockSpeed_.load() * std::min(heard.pace, 1.0), lastSeconds};
}

std::string RingBufferPlaybackEngine::countersSummary(const std::string& label) const
{
    const EngineCounters::Snapshot s = counters->snapshot();
    return fmt::format(
        "counters[{}] callbacks={} underrunCallbacks={} underrunFrames={} resetLockContention={} "
        "reconciliationEvents={} readIdxAheadEvents={} readIdxAheadFramesObserved={} maxReadIdxAheadGap={} "
        "supersededChunksDropped={} outputUnderflows={} timelinePos={}s",
        label, s.renderCallbacks, s.underrunCallbacks, s.underrunFrames, s.resetLockContention, s.reconciliationEvents,
        s.readIdxAheadEvents, s.readIdxAheadFramesObserved, s.maxReadIdxAheadGap, s.supersededChunksDropped,
        s.outputUnderflows, clampedPosition().secondsText(3));
}

} // namespace turnvale
