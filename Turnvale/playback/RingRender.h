#pragma once

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/playback/AudioRingBuffer.h"
#include "Turnvale/playback/CompiledTimeline.h"
#include "Turnvale/playback/EngineCounters.h"
#include "Turnvale/playback/EngineWords.h"
#include "Turnvale/playback/MeterTaps.h"

#include <cstdint>
#include <memory>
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

private:
    // The render thread touches only the frames of its callbacks, a page or
    // two of each track's part.
    MappedFloats trackScratch_;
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
