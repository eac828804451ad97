// Installing a compiled timeline: rings, render state, the source node, the
// audibility mask and the ring reset.
#include "Turnvale/playback/RingBufferPlaybackEngine.h"

#include <algorithm>
#include <stdexcept>

namespace turnvale {

namespace {

// The context pointer is the one attachSourceNode gave to setSource, so the RingRenderContext
// behind it must stay alive while the graph can still call this. The result is renderRingMix's
// isSilence flag.
bool renderTrampoline(void* context, float* left, float* right, std::uint32_t frameCount)
{
    return renderRingMix(*static_cast<const RingRenderContext*>(context), left, right, frameCount);
}

} // namespace

std::vector<AudioTrackInfo> RingBufferPlaybackEngine::makeRings(const CompiledTimeline& timeline)
{
    return makeRings(CompiledTimeline(timeline));
}

// Rings, track infos and the render state's gains all follow the order of timeline.tracks, so one
// index means the same track in each of them on the audio thread.
std::vector<AudioTrackInfo> RingBufferPlaybackEngine::makeRings(CompiledTimeline&& timeline)
{
    // The rings, render state and mask are replaced below, so the source built on the old ones is
    // detached first.
    detachSourceNode();
    std::vector<std::shared_ptr<AudioRingBuffer>> rings;
    std::vector<AudioTrackInfo> infos;
    // The widest track sets the scratch room given to every track, and at least one channel is
    // assumed for a timeline without tracks.
    std::int64_t maxChannels = 1;
    rings.reserve(timeline.tracks.size());
    infos.reserve(timeline.tracks.size());
    for (const CompiledTrack& track : timeline.tracks) {
        rings.push_back(std::make_shared<AudioRingBuffer>(bufferCapacityFramesPerTrack_, track.channelCount));
        infos.push_back(AudioTrackInfo::of(track));
        maxChannels = std::max(maxChannels, track.channelCount);
    }
    rings_ = std::move(rings);
    // Read before the move below, after which the parameter's tracks can no longer be relied on.
    const std::size_t trackCount = timeline.tracks.size();
    timeline_ = std::make_shared<const CompiledTimeline>(std::move(timeline));
    renderState_ =
        std::make_shared<RingRenderState>(static_cast<std::int64_t>(trackCount), maxRenderFrames, maxChannels);
    // Sized for this timeline's tracks before any render context sees it.
    audibilityMask = std::make_shared<AudibilityMask>(trackCount);
    return infos;
}

// Needs makeRings first: the context shares the rings, render state and mask that call installed,
// and goes on using them until a new context is attached.
void RingBufferPlaybackEngine::attachSourceNode(std::int64_t sampleRateHz, const std::vector<AudioTrackInfo>& trackInfos)
{
    if (sampleRateHz < 1)
        throw RingBufferPlaybackEngineError(
            1, "could not create stereo Float32 format at " + std::to_string(sampleRateHz) + " Hz");
    if (!renderState_)
        throw std::logic_error("attachSourceNode before makeRings");
    auto context = std::make_unique<RingRenderContext>();
    context->counters = counters;
    context->resetLock = resetLock;
    context->maxFramesPerScratch = renderState_->maxFramesPerScratch;
    context->transport = transport;
    context->renderState = renderState_;
    context->meterTaps = meterTaps;
    context->audibility = audibilityMask;
    context->rings = rings_;
    // Counted in floats, not frames: with a stereo track as the widest it is 16384 * 2 = 32768,
    // and renderTrack finds track i's scratch at i times this.
    context->scratchStride = renderState_->maxFramesPerScratch * renderState_->maxChannelCount;
    context->trackInfos = trackInfos;
    // The gain change per frame for a 20 ms slew: at 48000 Hz it is 1/960, so a full fade takes
    // 960 frames.
    context->trackGainStep = renderGainStep(static_cast<double>(sampleRateHz));
    context->masterGainStep = context->trackGainStep;
    context->clock = globalFrames;
    context->playbackEnd = playbackEnd;
    context->clockAnchor = clockAnchor;
    context->clockNanos = clockNanos_;
    context->graph = graph_.get();
    context->rerenderWanted = rerenderWanted_;
    // Preconditions of the render callback.
    context->trackInfos.resize(std::min(context->trackInfos.size(), context->rings.size()));
    // The render loops over the rings and uses the same index, unchecked, for infos and gains, so
    // the ring count must not exceed either.
    context->rings.resize(std::min({context->rings.size(), context->trackInfos.size(),
                                    renderState_->trackCurrentGains.size()}));

    graph_->setSource(&renderTrampoline, context.get(), static_cast<double>(sampleRateHz),
        static_cast<std::uint32_t>(maxRenderFrames), &context->countedFrames);
    varispeedAttached_ = true;
    // The graph no longer runs the previous context once setSource returns.
    sourceNode_ = std::move(context);
    isAttached_ = true;
    if (!graph_->isRunning()) {
        try {
            startOutput();
        } catch (const AudioOutputPending&) {
            // The sound server has not answered yet: the document is in, and the output
            // joins it when the server answers (a configuration change).
        }
    }
}

void RingBufferPlaybackEngine::recomputeAudibilityMask(const std::vector<TrackMonitorState>& states)
{
    if (!timeline_)
        return;
    AudibilityMask& mask = *audibilityMask;
    std::vector<std::uint64_t> words(mask.wordCount(), 0);
    for (const CompiledTrack& track : timeline_->tracks) {
        // Leaving such a track out does not mute it, as the render's isAudible treats a missing or
        // too large bit as audible. Bit 70 would be word 1, bit 6.
        if (track.bitIndex < 0 || static_cast<std::size_t>(track.bitIndex) / 64 >= words.size())
            continue;
        const bool audible = states.empty() || resolveAudibility(track.trackID, states) == TrackAudibility::audible;
        if (audible)
            words[static_cast<std::size_t>(track.bitIndex) / 64] |= std::uint64_t{1} << (track.bitIndex % 64);
    }
    // Words are built aside and stored whole, so the audio thread never meets one that is cleared
    // but not yet refilled.
    for (std::size_t i = 0; i < words.size(); ++i)
        mask.word(i).store(words[i], std::memory_order_release);
}

void RingBufferPlaybackEngine::resetRings(std::optional<ClockAnchor::Value> lastPassEnd, bool afterCarried)
{
    // While this is held the render's try_lock fails and it puts out silence, so it never mixes
    // from half-reset indices.
    std::lock_guard guard(*resetLock);
    for (const auto& ring : rings_) {
        ring->readIdx.store(0, std::memory_order_release);
        ring->writeIdx.store(0, std::memory_order_release);
        ring->readerSkipped.store(0, std::memory_order_release);
    }
    // A zero count also marks a new arm: awaitsFirstFill then holds the render back until the
    // rings have enough frames.
    globalFrames->storage.store(0, std::memory_order_release);
    clockAnchor->store({});
    heardClock_.reset(lastPassEnd, afterCarried);
    // Tracks fade in from silence after a reset, and the replay and change marks go too, since
    // they refer to the old count.
    if (renderState_)
        renderState_->resetGains();
}

} // namespace turnvale
