#include "Turnvale/playback/RingRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace turnvale {

AudioTrackInfo AudioTrackInfo::of(const CompiledTrack& track)
{
    AudioTrackInfo info;
    info.panL = track.panL;
    info.panR = track.panR;
    info.bitIndex = track.bitIndex;
    if (track.bitIndex >= 0) {
        info.bitMask = std::uint64_t{1} << (static_cast<std::uint64_t>(track.bitIndex) % 64);
        info.maskWord = static_cast<std::size_t>(track.bitIndex) / 64;
    }
    info.channelCount = track.channelCount;
    info.docTrackIndex = track.trackIndex;
    return info;
}

RingRenderState::RingRenderState(
    std::int64_t trackCount_, std::int64_t maxFramesPerScratch_, std::int64_t maxChannelCount_)
    : trackCount(trackCount_),
      maxFramesPerScratch(maxFramesPerScratch_),
      maxChannelCount(maxChannelCount_ < 2 ? 1 : maxChannelCount_),
      trackCurrentGains(static_cast<std::size_t>(std::max<std::int64_t>(trackCount_, 0)), 0.0f),
      trackTargets(trackCurrentGains.size(), 0.0f),
      targetsBeforeChange(trackCurrentGains.size(), 0.0f),
      trackScratch_(mapZeroedFloats(
          static_cast<std::size_t>(std::max<std::int64_t>(1, trackCount_ * maxFramesPerScratch_ * maxChannelCount)))),
      keptFrames_(mapZeroedFloats(trackCurrentGains.size() * keptStride()))
{
    // Faulted in here, not on the render thread as it first keeps frames.
    std::fill_n(keptFrames_.get(), trackCurrentGains.size() * keptStride(), 0.0f);
}

void RingRenderState::resetGains()
{
    dryRunOpen = false;
    globalCurrentGain = 0.0f;
    std::fill(trackCurrentGains.begin(), trackCurrentGains.end(), 0.0f);
    replayFrames = 0;
    changedAt.reset();
    movedBeforeChange = 0;
    movedUntil = 0;
    shortUntil = 0;
}

float renderGainStep(double sampleRateHz)
{
    const float x = static_cast<float>(sampleRateHz) * 0.02f;
    return x >= 1.0f ? 1.0f / x : 1.0f;
}

namespace {

inline float stepTowards(float current, float target, float step)
{
    if (current < target)
        return std::min(current + step, target);
    if (current > target)
        return std::max(current - step, target);
    return current;
}

// A render that does not advance the clock: the count stands where the last
// render left it, and readers move on only until that has been heard.
void markClockStopped(const RingRenderContext& context) noexcept
{
    if (!context.clockAnchor)
        return;
    ClockAnchor::Value last = context.clockAnchor->load();
    if (last.nanos != 0 && !last.stopped) {
        last.stopped = true;
        context.clockAnchor->store(last);
    }
}

// The callback's output: `right` equals `left` for a single mono buffer,
// which both sides add into.
struct StereoOut {
    float* left;
    float* right;
    std::uint32_t frames;

    bool isMono() const { return right == left; }
    void zero() const
    {
        std::memset(left, 0, frames * sizeof(float));
        if (!isMono())
            std::memset(right, 0, frames * sizeof(float));
    }
};

// What the rings fell short by in one callback, added to the counters once.
struct RingShortfall {
    std::uint64_t underrunFrames = 0;
    bool underrunSeen = false;
    std::uint64_t leastReceived = 0; // of the rings that came up short
    std::uint64_t aheadFrames = 0;
    std::uint64_t largestGap = 0;
    bool aheadSeen = false;

    // `counted`: the clock's count at the render's first frame.
    void publish(EngineCounters& counters, RingRenderState& state, std::uint64_t counted) const
    {
        if (underrunSeen) {
            EngineCounters::bump(counters.underrunFrames, underrunFrames);
            EngineCounters::bump(counters.underrunCallbacks);
        }
        // Where the mix went without frames of the play, and from where it had
        // them all again: a test of the hand-over tells such frames apart.
        if (underrunSeen && !state.dryRunOpen) {
            counters.beginDryRun(counted + leastReceived);
            state.dryRunOpen = true;
        } else if (!underrunSeen && state.dryRunOpen) {
            counters.endDryRun(counted);
            state.dryRunOpen = false;
        }
        if (aheadSeen) {
            EngineCounters::bump(counters.readIdxAheadEvents);
            EngineCounters::bump(counters.readIdxAheadFramesObserved, aheadFrames);
            if (counters.maxReadIdxAheadGap.load(std::memory_order_relaxed) < largestGap)
                counters.maxReadIdxAheadGap.store(largestGap, std::memory_order_release);
        }
    }
};

// Fades the last frames a short ring delivered down towards the zeros that
// follow them, so the gap does not click.
void fadeUnderrunTail(float* frames, std::int64_t received, std::int64_t channels)
{
    const std::int64_t fadeLength = std::min<std::int64_t>(RingRenderContext::underrunFadeFrames, received);
    for (std::int64_t j = 0; j < fadeLength; ++j) {
        const float factor = static_cast<float>(fadeLength - j) / static_cast<float>(fadeLength + 1);
        float* frame = frames + (received - fadeLength + j) * channels;
        for (std::int64_t channel = 0; channel < channels; ++channel) frame[channel] *= factor;
    }
}

// No bit, or a bit past the mask's words: always audible.
bool isAudible(const AudioTrackInfo& info, AudibilityMask& mask)
{
    return info.bitIndex < 0 || info.maskWord >= mask.wordCount()
        || (info.bitMask & mask.word(info.maskWord).load(std::memory_order_acquire)) != 0;
}

// A track's two meter slots, or null when its document index has none.
std::atomic<std::uint32_t>* trackMeterSlots(MeterTaps& taps, const AudioTrackInfo& info)
{
    const std::int64_t docTrack = info.docTrackIndex;
    if (docTrack < 0 || 2 * docTrack + 2 > RingRenderContext::meterSlots)
        return nullptr;
    return &taps.perTrack[static_cast<std::size_t>(2 * docTrack)];
}

struct TrackPeaks {
    float first = 0.0f;
    float second = 0.0f;
};

// Adds one track's frames into the output with its gain slewing towards
// `target` frame by frame. A mono track is panned; a track of more channels
// gives its first two to left and right.
TrackPeaks mixTrack(
    const float* frames, const AudioTrackInfo& info, float& gain, float target, float gainStep, const StereoOut& out)
{
    TrackPeaks peaks;
    const std::int64_t channels = info.channelCount;
    if (channels == 1) {
        for (std::uint32_t k = 0; k < out.frames; ++k) {
            gain = stepTowards(gain, target, gainStep);
            const float sample = frames[k] * gain;
            out.left[k] += info.panL * sample;
            out.right[k] += info.panR * sample;
            peaks.first = std::max(peaks.first, std::fabs(sample));
        }
        return peaks;
    }
    for (std::uint32_t k = 0; k < out.frames; ++k) {
        gain = stepTowards(gain, target, gainStep);
        const float first = frames[static_cast<std::int64_t>(k) * channels] * gain;
        const float second = frames[static_cast<std::int64_t>(k) * channels + 1] * gain;
        out.left[k] += first;
        out.right[k] += second;
        peaks.first = std::max(peaks.first, std::fabs(first));
        peaks.second = std::max(peaks.second, std::fabs(second));
    }
    return peaks;
}

// Frames [first, first + frames) of the count between a track's kept frames, a ring of
// kKeptFrames, and `linear`: out of the ring, or into it. At most two copies.
void copyKept(float* kept, std::size_t channels, std::uint64_t first, std::int64_t frames, float* linear, bool intoKept)
{
    constexpr auto kKept = static_cast<std::uint64_t>(RingRenderState::kKeptFrames);
    std::size_t done = 0;
    const auto total = static_cast<std::size_t>(frames);
    while (done < total) {
        const auto slot = static_cast<std::size_t>((first + done) % kKept);
        const std::size_t run = std::min(total - done, static_cast<std::size_t>(kKept) - slot);
        float* ring = kept + slot * channels;
        float* line = linear + done * channels;
        if (intoKept)
            std::copy_n(line, run * channels, ring);
        else
            std::copy_n(ring, run * channels, line);
        done += run;
    }
}

// Track `i`'s next `frames` into `scratch`: those still to be rendered again from the
// frames kept, then its ring's; each kept by the clock's count. Returns the frames had.
std::int64_t readTrack(
    const RingRenderContext& context, std::size_t i, float* scratch, std::int64_t frames, std::uint64_t* gap)
{
    RingRenderState& state = *context.renderState;
    const auto channels = static_cast<std::size_t>(context.trackInfos[i].channelCount);
    const std::uint64_t counted = context.clock->storage.load(std::memory_order_relaxed);
    float* kept = state.keptFrames(i);
    const auto again = static_cast<std::int64_t>(std::min<std::uint64_t>(state.replayFrames, static_cast<std::uint64_t>(frames)));
    copyKept(kept, channels, counted, again, scratch, false);
    float* fresh = scratch + static_cast<std::size_t>(again) * channels;
    const std::int64_t received = again + context.rings[i]->read(fresh, frames - again, gap);
    copyKept(kept, channels, counted + static_cast<std::uint64_t>(again), frames - again, fresh, true);
    return received;
}

// Reads ring `i` into its scratch and mixes it in. The ring is read even when
// the track is silent, so that it stays in step with the others.
void renderTrack(const RingRenderContext& context, std::size_t i, const StereoOut& out, RingShortfall& shortfall)
{
    RingRenderState& state = *context.renderState;
    const AudioTrackInfo& info = context.trackInfos[i];
    const auto frameCount = static_cast<std::int64_t>(out.frames);
    float* scratch = state.trackScratch() + static_cast<std::ptrdiff_t>(i) * context.scratchStride;

    std::uint64_t gap = 0;
    const std::int64_t received = readTrack(context, i, scratch, frameCount, &gap);
    const bool shortRead = received < frameCount;
    if (shortRead) {
        const auto got = static_cast<std::uint64_t>(received);
        shortfall.leastReceived = shortfall.underrunSeen ? std::min(shortfall.leastReceived, got) : got;
        shortfall.underrunFrames += static_cast<std::uint64_t>(frameCount - received);
        if (static_cast<std::int64_t>(i) < RingRenderContext::perTrackUnderrunSlots)
            EngineCounters::bump(context.counters->perTrackUnderrun[i]);
        shortfall.underrunSeen = true;
    }
    if (gap != 0) {
        shortfall.aheadFrames += gap;
        shortfall.largestGap = std::max(shortfall.largestGap, gap);
        shortfall.aheadSeen = true;
    }
    if (shortRead && received >= 1)
        fadeUnderrunTail(scratch, received, info.channelCount);

    const float target = state.trackTargets[i];
    float gain = state.trackCurrentGains[i];
    std::atomic<std::uint32_t>* meters = trackMeterSlots(*context.meterTaps, info);
    if (gain == 0.0f && target == 0.0f) {
        // Faded out: nothing to add, and its meters read silence.
        if (meters != nullptr) {
            MeterTaps::store(meters[0], 0.0f);
            MeterTaps::store(meters[1], 0.0f);
        }
        return;
    }
    const TrackPeaks peaks = mixTrack(scratch, info, gain, target, context.trackGainStep, out);
    // After a short read the track comes back in from silence.
    state.trackCurrentGains[i] = shortRead ? 0.0f : gain;
    if (meters != nullptr) {
        MeterTaps::raise(meters[0], peaks.first);
        if (info.channelCount >= 2)
            MeterTaps::raise(meters[1], peaks.second);
    }
}

// The master gain of each frame: slewing towards the transport's target, and
// near the end of the play region held under a line that reaches 0 on the
// end's count, so the region fades out within itself over the usual slew.
class MasterGainRamp {
public:
    MasterGainRamp(float gain, float target, float step, std::uint64_t untilEnd, std::uint32_t frames)
        : gain_(gain),
          target_(target),
          step_(step),
          untilEnd_(untilEnd),
          nearEnd_(untilEnd <= frames + static_cast<std::uint64_t>(std::ceil(1.0f / step)))
    {
    }
    // Frame k of the callback.
    float next(std::uint32_t k)
    {
        gain_ = stepTowards(gain_, target_, step_);
        if (nearEnd_)
            gain_ = std::min(gain_, static_cast<float>(untilEnd_ - k) * step_);
        return gain_;
    }
    float gain() const { return gain_; }

private:
    float gain_;
    const float target_;
    const float step_;
    const std::uint64_t untilEnd_; // frames from the callback's first to the end
    const bool nearEnd_;
};

// Of `frames`, those the master gain's fade-out still sounds in, as the mix will ramp
// it: the frame whose gain reaches zero and those after it are silence, not heard.
std::uint32_t framesFadingOut(const RingRenderContext& context, std::uint64_t untilEnd, std::uint32_t frames)
{
    MasterGainRamp ramp(context.renderState->globalCurrentGain, 0.0f, context.masterGainStep, untilEnd, frames);
    for (std::uint32_t k = 0; k < frames; ++k)
        if (ramp.next(k) <= 0.0f)
            return k;
    return frames;
}

// Slews the master gain towards `target` over the mix and meters the result;
// returns the gain reached. A mono buffer is scaled once for each side.
float applyMasterGain(const RingRenderContext& context, float target, const StereoOut& out, std::uint64_t untilEnd)
{
    MasterGainRamp ramp(context.renderState->globalCurrentGain, target, context.masterGainStep, untilEnd, out.frames);
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    if (out.isMono()) {
        for (std::uint32_t k = 0; k < out.frames; ++k) {
            const float gain = ramp.next(k);
            out.left[k] = out.left[k] * gain * gain;
            peakLeft = std::max(peakLeft, std::fabs(out.left[k]));
        }
        peakRight = peakLeft;
    } else {
        for (std::uint32_t k = 0; k < out.frames; ++k) {
            const float gain = ramp.next(k);
            out.left[k] = out.left[k] * gain;
            out.right[k] = out.right[k] * gain;
            peakLeft = std::max(peakLeft, std::fabs(out.left[k]));
            peakRight = std::max(peakRight, std::fabs(out.right[k]));
        }
    }
    context.renderState->globalCurrentGain = ramp.gain();
    MeterTaps::raise(context.meterTaps->masterL, peakLeft);
    MeterTaps::raise(context.meterTaps->masterR, peakRight);
    return ramp.gain();
}

// The audio clock moves by every callback that read the rings; readers move
// it on from here by the steady clock, unless `standsHere` (faded out to a stop).
void advanceClock(const RingRenderContext& context, std::uint32_t frames, bool standsHere)
{
    GlobalFramesCounter& clock = *context.clock;
    const std::uint64_t counted = clock.storage.load(std::memory_order_relaxed) + frames;
    clock.storage.store(counted, std::memory_order_release);
    context.countedFrames = frames;
    if (context.clockAnchor)
        context.clockAnchor->store({counted, context.clockNanos(), standsHere});
}

// Stopped and faded out: silence without reading the rings or moving the clock.
void renderStoppedSilence(const RingRenderContext& context, const StereoOut& out)
{
    context.renderState->globalCurrentGain = 0.0f;
    out.zero();
    MeterTaps::store(context.meterTaps->masterL, 0.0f);
    MeterTaps::store(context.meterTaps->masterR, 0.0f);
    markClockStopped(context);
}

// At the end of the play region: silence, with the rings and the clock left
// where the end put them, so what follows the end is neither heard nor lost.
void renderPlaybackEndSilence(const RingRenderContext& context, const StereoOut& out)
{
    context.renderState->globalCurrentGain = 0.0f;
    out.zero();
    MeterTaps::store(context.meterTaps->masterL, 0.0f);
    MeterTaps::store(context.meterTaps->masterR, 0.0f);
}

// An arm's first render (nothing counted since the reset) before every ring
// holds the callback's frames: the producer's first chunks are still on their
// way, and reading now would skip the arm's first frames for good. The render
// waits for them in silence instead, counting nothing, so every play and every
// pass of a loop starts on its arm's own frame.
bool awaitsFirstFill(const RingRenderContext& context, std::uint32_t frames)
{
    if (context.clock->storage.load(std::memory_order_relaxed) != 0)
        return false;
    for (const auto& ring : context.rings) {
        const std::uint64_t w = ring->writeIdx.load(std::memory_order_acquire);
        const std::uint64_t r = ring->readIdx.load(std::memory_order_relaxed);
        const std::uint64_t held = w > r ? w - r : 0;
        // A ring too short for a whole callback starts once it is half full.
        if (held < std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(ring->capacity / 2)))
            return true;
    }
    return false;
}

// Frames from the clock's count to the end of the play region.
std::uint64_t framesUntilEnd(const RingRenderContext& context)
{
    if (!context.playbackEnd)
        return PlaybackEndWord::none;
    const std::uint64_t end = context.playbackEnd->frames.load(std::memory_order_acquire);
    if (end == PlaybackEndWord::none)
        return end;
    const std::uint64_t counted = context.clock->storage.load(std::memory_order_relaxed);
    return end > counted ? end - counted : 0;
}

// Each track's target for this render from the audibility mask; a change of them is
// noted with what came before it.
void noteTargets(const RingRenderContext& context)
{
    RingRenderState& state = *context.renderState;
    bool changed = false;
    for (std::size_t i = 0; i < context.rings.size(); ++i) {
        const float target = isAudible(context.trackInfos[i], *context.audibility) ? 1.0f : 0.0f;
        if (target != state.trackTargets[i] && !changed) {
            changed = true;
            std::copy(state.trackTargets.begin(), state.trackTargets.end(), state.targetsBeforeChange.begin());
            state.changedAt = context.clock->storage.load(std::memory_order_relaxed);
            state.movedBeforeChange = state.movedUntil;
        }
        state.trackTargets[i] = target;
    }
}

// Playing: the output offers to drop what it queued of the last frames rendered, which
// a change of the mix since left behind, for the render to go back and render them
// again. Taken only where they come out as they would have with the change made at
// their first frame: the change came after it, no gain moved from it to the change, no
// ring came short, and they are still kept. The render then goes on from there, with
// the gains it had there, the frames kept first and the rings after them.
void takeRewindOffer(const RingRenderContext& context)
{
    if (context.graph == nullptr || !context.rerenderWanted)
        return;
    std::uint64_t wanted = context.rerenderWanted->load(std::memory_order_acquire);
    if (wanted == 0)
        return;
    const std::optional<AudioGraph::RewindOffer> offer = context.graph->rewindOffered();
    if (!offer || offer->serial != wanted || !context.rerenderWanted->compare_exchange_strong(wanted, 0))
        return;
    RingRenderState& state = *context.renderState;
    const std::uint64_t counted = context.clock->storage.load(std::memory_order_relaxed);
    const std::uint64_t frames = offer->frames;
    if (frames == 0 || frames > counted || !state.changedAt
        || frames + state.replayFrames > static_cast<std::uint64_t>(RingRenderState::kKeptFrames))
        return;
    const std::uint64_t from = counted - frames;
    if (*state.changedAt < from || state.movedBeforeChange > from || state.shortUntil > from)
        return;
    state.replayFrames += frames;
    context.clock->storage.store(from, std::memory_order_release);
    if (context.clockAnchor)
        context.clockAnchor->store({from, context.clockNanos(), false});
    // The change is made at the first frame rendered again.
    std::copy(state.targetsBeforeChange.begin(), state.targetsBeforeChange.end(), state.trackCurrentGains.begin());
    state.movedUntil = state.movedBeforeChange;
    state.changedAt = from;
    context.graph->rewound(offer->serial);
}

// The mix proper, with the ResetLock held. Returns the isSilence flag.
bool renderLocked(const RingRenderContext& context, const StereoOut& out)
{
    if (static_cast<std::int64_t>(out.frames) > context.maxFramesPerScratch) {
        out.zero();
        return true;
    }
    // One reading of the transport decides the whole callback: whether the
    // rings are read, where the master gain heads and the isSilence flag.
    // A change that lands during the callback is seen by the next one.
    const bool playing = context.transport->storage.load(std::memory_order_acquire) != 0;
    if (!playing && context.renderState->globalCurrentGain <= 0.0001f) {
        renderStoppedSilence(context, out);
        return true;
    }
    const std::uint64_t untilEnd = framesUntilEnd(context);
    if (untilEnd == 0) {
        renderPlaybackEndSilence(context, out);
        return true;
    }
    out.zero();
    // Only the frames before the end are mixed, and of a stop's fade-out only those it
    // still sounds in: the rest stay zero, and are neither read nor counted, so that the
    // clock parks on the frame after the last heard and the next play goes on there.
    std::uint32_t mixed = static_cast<std::uint32_t>(std::min<std::uint64_t>(out.frames, untilEnd));
    if (!playing) {
        mixed = framesFadingOut(context, untilEnd, mixed);
        if (mixed == 0) {
            renderStoppedSilence(context, out);
            return true;
        }
    }
    const StereoOut part{out.left, out.right, mixed};
    // Playing (a stopped render has faded out before anything is counted), so
    // not silence: the output must not idle while the first fill comes.
    if (awaitsFirstFill(context, part.frames))
        return false;
    RingRenderState& state = *context.renderState;
    noteTargets(context);
    if (playing)
        takeRewindOffer(context);
    RingShortfall shortfall;
    for (std::size_t i = 0; i < context.rings.size(); ++i) renderTrack(context, i, part, shortfall);
    state.replayFrames -= std::min<std::uint64_t>(state.replayFrames, part.frames);
    shortfall.publish(*context.counters, state, context.clock->storage.load(std::memory_order_relaxed));
    float masterGain = applyMasterGain(context, playing ? 1.0f : 0.0f, part, untilEnd);
    if (part.frames < out.frames) {
        masterGain = 0.0f;
        state.globalCurrentGain = masterGain;
    }
    // Faded out to a stop: the count stands here from now on.
    advanceClock(context, part.frames, !playing && masterGain == 0.0f);
    const std::uint64_t counted = context.clock->storage.load(std::memory_order_relaxed);
    if (shortfall.underrunSeen || shortfall.aheadSeen)
        state.shortUntil = counted;
    bool moved = masterGain != (playing ? 1.0f : 0.0f) || part.frames < out.frames;
    for (std::size_t i = 0; i < context.rings.size() && !moved; ++i)
        moved = state.trackCurrentGains[i] != state.trackTargets[i];
    if (moved)
        state.movedUntil = counted;
    return !playing && masterGain == 0.0f;
}

} // namespace

bool renderRingMix(const RingRenderContext& context, float* left, float* right, std::uint32_t frameCount) noexcept
{
    EngineCounters::bump(context.counters->renderCallbacks);
    context.countedFrames = 0;
    // Our graph hands two buffers; a lone left buffer is the single mono
    // buffer case.
    if (left == nullptr)
        return true;
    const StereoOut out{left, right != nullptr ? right : left, frameCount};
    ResetLock& resetLock = *context.resetLock;
    if (!resetLock.try_lock()) {
        // A reset is under way on the main thread.
        EngineCounters::bump(context.counters->resetLockContention);
        out.zero();
        return true;
    }
    const bool isSilence = renderLocked(context, out);
    resetLock.unlock();
    return isSilence;
}

} // namespace turnvale
