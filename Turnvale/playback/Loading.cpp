// Loading a staged document, relaning, the rendered-effects switch and the
// tracks' mute and solo state.
#include "Turnvale/playback/RingBufferPlaybackEngine.h"

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/playback/RingBufferLog.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/OpenStageLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace turnvale {

namespace {

// Compares the tracks pairwise in order and leaves their clips out, so two timelines that differ
// only in clips match. setPlayRenderedEffects() relies on this to choose between a rearm and a
// full relane.
bool lanesMatch(const std::vector<CompiledTrack>& a, const std::vector<CompiledTrack>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].trackIndex != b[i].trackIndex || a[i].channelCount != b[i].channelCount
            || a[i].bitIndex != b[i].bitIndex || a[i].panL != b[i].panL || a[i].panR != b[i].panR)
            return false;
    }
    return true;
}

// The rates the essences play at: a staged media file's own, which the AAF's
// description of it may not give, else the description's.
std::vector<std::int64_t> playedSampleRates(const TimelineDocument& document, const EssenceCache* cache)
{
    std::vector<std::int64_t> rates;
    for (std::size_t i = 0; i < document.essences.size(); ++i) {
        const auto& essence = document.essences[i];
        const std::int64_t own = cache ? cache->verdict(static_cast<std::int64_t>(i)).stagedSampleRateHz() : 0;
        if (own > 0)
            rates.push_back(own);
        else if (essence.sampleRateHz && *essence.sampleRateHz > 0)
            rates.push_back(*essence.sampleRateHz);
    }
    // Sorted first because unique drops only neighbours: 48000, 44100, 48000 becomes 44100, 48000.
    // An essence without a positive rate from either source adds nothing, so the list may be
    // empty.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

// The rate each essence's staged media has of its own; 0 when not staged.
std::function<std::int64_t(std::int64_t)> stagedSampleRates(const EssenceCache* cache)
{
    if (!cache)
        return nullptr;
    // Holds a bare pointer, so the cache must outlive the returned function.
    return [cache](std::int64_t index) { return cache->verdict(index).stagedSampleRateHz(); };
}

// Whether some essence plays at a rate other than its own: several rates, or
// one that is not the engine's.
bool mixedRates(const std::vector<std::int64_t>& rates, std::int64_t engineRate)
{
    // With an engine at 48000, the list {48000} is not mixed, {44100} is, and an empty list is
    // not.
    return rates.size() > 1 || (rates.size() == 1 && rates.front() != engineRate);
}

} // namespace

std::int64_t RingBufferPlaybackEngine::chunkFramesFor(std::int64_t sampleRateHz)
{
    // A fifth of a second: 48000 Hz gives 9600 frames. Under 1280 Hz the floor of 256 applies,
    // which is what 1280 / 5 gives, so there is no jump at the border.
    return sampleRateHz < 1280 ? 256 : sampleRateHz / 5;
}

RingBufferPlaybackEngine::LoadOutcome RingBufferPlaybackEngine::load(
    TimelineDocument document, const std::string& documentPath, const RationalTime& playhead,
    const std::vector<TrackMonitorState>& monitorStates, bool playRenderedEffects,
    std::shared_ptr<EssenceCache> essenceCache)
{
    return load(std::make_shared<const TimelineDocument>(std::move(document)), documentPath, playhead, monitorStates,
        playRenderedEffects, std::move(essenceCache));
}

// Replaces the session, compiles the document, builds the rings and sets the clocks before it
// attaches the source and starts the butler. An exception from that last stage comes back as an
// outcome; one from an earlier step reaches the caller.
RingBufferPlaybackEngine::LoadOutcome RingBufferPlaybackEngine::load(std::shared_ptr<const TimelineDocument> shared,
    const std::string& documentPath, const RationalTime& playhead, const std::vector<TrackMonitorState>& monitorStates,
    bool playRenderedEffects, std::shared_ptr<EssenceCache> essenceCache)
{
    // The reference stays good after `shared` is moved from below, because the session then owns
    // the same document.
    const TimelineDocument& document = *shared;
    const double t0 = steadySeconds();
    monitorStates_ = monitorStates;
    playRenderedEffects_ = playRenderedEffects;
    // Taken before the cancel, so that replaceSession() can pass the last producer on along with
    // the reader and cache to be retired.
    std::shared_ptr<ProducerTask> oldProducer = butlerTask_;
    cancelProducer();
    replaceSession(prepareSession(std::move(shared), std::move(essenceCache)), std::move(oldProducer));
    // Read after the session is replaced, so the rates come from the new cache and not from the
    // previous document's.
    const std::vector<std::int64_t> rates = playedSampleRates(document, session_.essenceCache.get());
    const std::int64_t R = session_.sampleRateHz;
    // Five seconds of frames, 240000 at 48000 Hz, with a floor of 2048 for very low rates.
    bufferCapacityFramesPerTrack_ = std::max<std::int64_t>(2048, 5 * R);
    logOpenStage("engine_prepare", (steadySeconds() - t0) * 1000);

    const double t1 = steadySeconds();
    CompiledTimeline compiled = compileTimeline(document, documentPath, R);
    logOpenStage("engine_compile", (steadySeconds() - t1) * 1000);

    const double t2 = steadySeconds();
    const std::vector<AudioTrackInfo> infos = makeRings(std::move(compiled));
    recomputeAudibilityMask(monitorStates_);
    timelineStartSampleAtArm_ = armSampleIndex(playhead.seconds(), R);
    armedPlayheadSeconds_ = playhead.seconds();
    playbackDirection_ = 1;
    publishRenderedClock();
    // No render callback runs now: the old source is detached, the new one not yet attached.
    globalFrames->storage.store(0, std::memory_order_release);
    clockAnchor->store({});
    heardClock_.reset();
    counters->reset();
    meterTaps->zeroAll();

    std::optional<LoadOutcome> outcome;
    try {
        // If this throws, startButler() is skipped and the caller gets NoPlayableContent. The new
        // session and timeline stay in place all the same.
        attachSourceNode(R, infos);
        startButler();
        if (ringBufferLoggingEnabled())
            logStartup(playhead, R, rates);
        LoadOutcome::Ready ready;
        ready.activeTrackCount = static_cast<std::int64_t>(timeline_->tracks.size());
        ready.sampleRateHz = R;
        // Filled only when some essence plays off its own rate, so a load at one matching rate
        // leaves the field as it was constructed.
        if (mixedRates(rates, R))
            ready.mixedEssenceRates = rates;
        ready.skippedClipReasons = timeline_->skippedClipReasons;
        ready.shortClips = timeline_->shortClips;
        outcome = LoadOutcome{std::move(ready)};
    } catch (const std::exception& error) {
        outcome = LoadOutcome{LoadOutcome::NoPlayableContent{
            std::string("engine start failed: ") + error.what(), DeclineReason{DeclineReason::Kind::engineStartFailed, 0, 0}}};
    }
    logOpenStage("engine_activate", (steadySeconds() - t2) * 1000);
    return std::move(*outcome);
}

// Builds the session without touching the engine's current one; load() installs the result through
// replaceSession().
RingBufferPlaybackEngine::Session RingBufferPlaybackEngine::prepareSession(
    std::shared_ptr<const TimelineDocument> document, std::shared_ptr<EssenceCache> cache) const
{
    Session session;
    // A description without a usable rate leaves the choice to its staged
    // media's own rate, never to the device's.
    session.sampleRateHz =
        document->predominantSampleRate(stagedSampleRates(cache.get())).value_or(outputSampleRateHz_);
    session.document = std::move(document);
    // The reader shares the cache, so it has to be made before the cache is moved into the session
    // on the next line.
    session.cachedReader = cache ? std::make_shared<CachedEssenceReader>(cache) : nullptr;
    session.essenceCache = std::move(cache);
    return session;
}

void RingBufferPlaybackEngine::replaceSession(Session next, std::shared_ptr<ProducerTask> lastProducer)
{
    // The new session goes in first, so that the checks below can compare the old cache with the
    // one now in use.
    Session old = std::exchange(session_, std::move(next));
    // Reloading from the same staging folder keeps it; only the old reader goes.
    if (!old.essenceCache && !old.cachedReader)
        return;
    // The old reader is released when `old` goes out of scope on this return, while the shared
    // cache lives on in the new session.
    if (old.essenceCache == session_.essenceCache)
        return;
    retireReaderAndCache(std::move(lastProducer), std::move(old.cachedReader), std::move(old.essenceCache));
}

// Needs the compiled timeline and the ring capacity already set, and a rate above 0, since it
// divides by it.
void RingBufferPlaybackEngine::logStartup(const RationalTime& playhead, std::int64_t rate,
                                          const std::vector<std::int64_t>& rates) const
{
    std::int64_t clips = 0;
    std::int64_t multichannel = 0;
    std::string channelList;
    for (const CompiledTrack& track : timeline_->tracks) {
        clips += static_cast<std::int64_t>(track.clips.size());
        if (track.channelCount > 1)
            ++multichannel;
        channelList += (channelList.empty() ? "" : ", ") + std::to_string(track.channelCount);
    }
    const auto tracks = static_cast<std::int64_t>(timeline_->tracks.size());
    const std::int64_t chunk = chunkFramesFor(rate);
    const double r = static_cast<double>(rate);
    // 240000 frames at 48000 Hz come to 5000 ms, which the line shows as 5.0s / 5000ms.
    const double capacityMs = static_cast<double>(bufferCapacityFramesPerTrack_) * 1000.0 / r;
    logRing(fmt::format("startup tracks={} clips={} rate={}Hz playhead={}s ringCap={}frames/track ({:.1f}s / {:.0f}ms) "
                        "butlerChunk={}frames ({:.1f}ms) maxRenderFrames={}",
                        tracks, clips, rate, playhead.secondsText(3), bufferCapacityFramesPerTrack_, capacityMs / 1000.0,
                        capacityMs, chunk, static_cast<double>(chunk) * 1000.0 / r, maxRenderFrames));
    if (multichannel > 0)
        logRing(fmt::format("multichannel: {}/{} compiled tracks channelCount\u2265" "2; per-track C=[{}]", multichannel,
                            tracks, channelList));
    if (mixedRates(rates, rate)) {
        std::string list;
        for (const std::int64_t value : rates)
            list += (list.empty() ? "" : ", ") + std::to_string(value);
        logRing(fmt::format("mixed essence rates detected: {} Hz; engine adopts dominant={} Hz, non-dominant essences "
                            "will play pitch-shifted until per-essence SRC ships",
                            list, rate));
    }
}

// Rebuilds the rings and the source node for a timeline whose lanes differ, within the same
// session. Answers false when the new source cannot be attached.
bool RingBufferPlaybackEngine::relane(const CompiledTimeline& timeline, const RationalTime& position)
{
    ++seekGeneration_;
    cancelProducer();
    // Read before the transport is switched off, as it decides whether play resumes at the end.
    const bool wasOn = transport->storage.load(std::memory_order_acquire) != 0;
    transport->storage.store(0, std::memory_order_release);
    const std::vector<AudioTrackInfo> infos = makeRings(timeline);
    rearmCore();
    recomputeAudibilityMask(monitorStates_);
    timelineStartSampleAtArm_ = armSampleIndex(position.seconds(), timeline.sampleRateHz);
    armedPlayheadSeconds_ = position.seconds();
    publishRenderedClock();
    try {
        attachSourceNode(timeline.sampleRateHz, infos);
    } catch (const std::exception& error) {
        if (ringBufferLoggingEnabled())
            logRing(std::string("relane: engine start failed: ") + error.what());
        // The butler was cancelled above and is started again on failure too. The transport stays
        // off then, even if it was on before.
        startButler();
        return false;
    }
    startButler();
    if (wasOn) {
        // Switched on only after the source is attached and the butler started, so that play does
        // not resume on a half-built chain.
        transport->storage.store(1, std::memory_order_release);
        transportStarted();
    }
    return true;
}

// Answers false only when a relane fails; an unchanged value, nothing loaded and a plain rearm all
// count as success.
bool RingBufferPlaybackEngine::setPlayRenderedEffects(bool value)
{
    if (value == playRenderedEffects_)
        return true;
    // Kept even when nothing is loaded, but the next load() overwrites it with its own argument.
    playRenderedEffects_ = value;
    if (!session_.document || !timeline_)
        return true;
    advanceHeardClock();
    const RationalTime position = clampedPosition();
    const CompiledTimeline recompiled =
        compileTimeline(*session_.document, timeline_->documentPath, timeline_->sampleRateHz);
    if (lanesMatch(timeline_->tracks, recompiled.tracks)) {
        // A fresh object replaces the old one instead of an edit in place, so whoever still holds
        // the old pointer goes on reading an unchanged timeline. The rings and source node are
        // kept, and the rearm keeps position and direction.
        timeline_ = std::make_shared<const CompiledTimeline>(recompiled);
        rearm(position, playbackDirection_);
        return true;
    }
    return relane(recompiled, position);
}

void RingBufferPlaybackEngine::setMonitorStates(const std::vector<TrackMonitorState>& states)
{
    // Stored before the document check because relane() applies these states again when it
    // rebuilds the rings.
    monitorStates_ = states;
    if (!session_.document)
        return;
    recomputeAudibilityMask(states);
    // Playing: what the output holds past a short length, mixed before the change, is
    // rendered again with it, so that it is heard after that length only.
    if (transport->storage.load(std::memory_order_acquire) != 0 && graph_)
        rerenderWanted_->store(graph_->dropQueuedSound(QueuedSoundCut::rerender));
}

} // namespace turnvale
