#pragma once

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/AudioRingBuffer.h"
#include "Turnvale/playback/CompiledTimeline.h"
#include "Turnvale/playback/EngineCounters.h"
#include "Turnvale/playback/EngineWords.h"
#include "Turnvale/playback/MeterTaps.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace turnvale {

// The per-ring facts the render callback needs, copied from a CompiledTrack.
struct AudioTrackInfo {
    float panL = 0.707f;
    float panR = 0.707f;
    std::int64_t bitIndex = -1;
    std::uint64_t bitMask = ~std::uint64_t{0}; // 1 << (bitIndex mod 64); all ones for none
    std::size_t maskWord = 0;                  // bitIndex / 64
    std::int64_t channelCount = 1;
    std::int64_t docTrackIndex = 0;

    static AudioTrackInfo of(const CompiledTrack& track);
    bool operator==(const AudioTrackInfo&) const = default;
};

// Scratch and gains of the render callback for one installed timeline. Only
// the render thread touches the gains, except resetGains (under the ResetLock).
class RingRenderState {
public:
    RingRenderState(std::int64_t trackCount, std::int64_t maxFramesPerScratch, std::int64_t maxChannelCount);
    RingRenderState(const RingRenderState&) = delete;
    RingRenderState& operator=(const RingRenderState&) = delete;

    void resetGains();

    const std::int64_t trackCount;
    const std::int64_t maxFramesPerScratch;
    const std::int64_t maxChannelCount;
    float* trackScratch() { return trackScratch_.get(); }
    std::vector<float> trackCurrentGains; // never resized after construction
    float globalCurrentGain = 0.0f;
    // A dry run of the rings is counted and not yet ended; a reset leaves it
    // unended (the play it fell in is over).
    bool dryRunOpen = false;

    // Going back over frames rendered, to render them again (the output dropped what it
    // queued of them after a change of the mix): the render thread only, a reset clears
    // it. Each track's frames as read from its ring lately, by the clock's count modulo
    // kKeptFrames; how many of the next frames come from them, not the rings; each
    // track's target as the latest render had it, and before the latest change of
    // targets; the count at which that change was first rendered; the count up to which
    // a gain last moved (slewed, or stood off its target) before it, and now; the count
    // up to which a ring last came short.
    static constexpr std::int64_t kKeptFrames = 32768;
    float* keptFrames(std::size_t track) { return keptFrames_.get() + track * keptStride(); }
    std::size_t keptStride() const { return static_cast<std::size_t>(kKeptFrames * maxChannelCount); }
    std::uint64_t replayFrames = 0;
    std::vector<float> trackTargets;
    std::vector<float> targetsBeforeChange;
    std::optional<std::uint64_t> changedAt;
    std::uint64_t movedBeforeChange = 0;
    std::uint64_t movedUntil = 0;
    std::uint64_t shortUntil = 0;

private:
    // The render thread touches only the frames of its callbacks, a page or
    // two of each track's part.
    MappedFloats trackScratch_;
    MappedFloats keptFrames_;
};

// Everything the render thread needs, captured at attach time; immutable. The
// shared_ptrs keep the rings and words alive while the context exists.
struct RingRenderContext {
    std::shared_ptr<EngineCounters> counters;
    std::shared_ptr<ResetLock> resetLock;
    std::int64_t maxFramesPerScratch = 16384;
    std::shared_ptr<TransportFlag> transport;
    std::shared_ptr<RingRenderState> renderState;
    std::shared_ptr<MeterTaps> meterTaps;
    std::shared_ptr<AudibilityMask> audibility;
    std::vector<std::shared_ptr<AudioRingBuffer>> rings;
    std::int64_t scratchStride = 0;
    std::vector<AudioTrackInfo> trackInfos;
    float trackGainStep = 1.0f;
    float masterGainStep = 1.0f;
    std::shared_ptr<GlobalFramesCounter> clock;
    // When set, nothing at or past its count is rendered.
    std::shared_ptr<PlaybackEndWord> playbackEnd;
    // When set, each render anchors the clock for readers between callbacks.
    std::shared_ptr<ClockAnchor> clockAnchor;
    ClockNanosFunction clockNanos = &steadyNanos;
    // The output the render plays on, and the serial of the cut a change of the mix
    // asked of it to render again what it had queued (0: none): the render takes the
    // output's offer for it.
    AudioGraph* graph = nullptr;
    std::shared_ptr<std::atomic<std::uint64_t>> rerenderWanted;
    // Render thread only: the frames of the clock's count the latest render covered,
    // which the output reads right after it (see AudioGraph::setSource).
    mutable std::uint32_t countedFrames = 0;

    static constexpr std::int64_t perTrackUnderrunSlots = 64;
    static constexpr std::int64_t underrunFadeFrames = 64;
    static constexpr std::int64_t meterValuesPerTrack = 2;
    static constexpr std::int64_t meterSlots = 128;
};

// 1 / (rate x 0.02) in single precision: a 20 ms linear slew; 1 when the
// product is below 1.
float renderGainStep(double sampleRateHz);

// The render callback's mix: non-interleaved stereo into left / right (right
// may be null, or equal to left, for a single mono buffer; both null renders
// nothing). Audio thread, wait-free: no allocation, no lock but the ResetLock's
// try-lock, no I/O. Returns the isSilence flag.
bool renderRingMix(const RingRenderContext& context, float* left, float* right, std::uint32_t frameCount) noexcept;

} // namespace turnvale
