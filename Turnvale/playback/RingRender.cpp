#include "Turnvale/playback/RingRender.h"

#include <algorithm>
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
      trackScratch_(mapZeroedFloats(
          static_cast<std::size_t>(std::max<std::int64_t>(1, trackCount_ * maxFramesPerScratch_ * maxChannelCount))))
{
}

void RingRenderState::resetGains()
{
    globalCurrentGain = 0.0f;
    std::fill(trackCurrentGains.begin(), trackCurrentGains.end(), 0.0f);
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

// The callbacks of a burst come close together: while the count is more than
// half this render behind where the time since the anchor says the clock
// stands, the render is inside a burst and the anchor stays; the last render
// of the burst catches up (give or take the device's drift) and moves it. A
// clock read from it thus neither steps nor runs back. A count behind by more
// than any burst's gap is a stalled device: it moves the anchor too.
void anchorClock(const RingRenderContext& context, std::uint64_t frames, std::uint32_t rendered) noexcept
{
    ClockAnchor& anchor = *context.clockAnchor;
    const std::int64_t now = context.clockNanos();
    const ClockAnchor::Value last = anchor.load();
    if (last.nanos != 0) {
        const double perSecond = anchor.framesPerSecond();
        const double predicted =
            static_cast<double>(last.frames) + static_cast<double>(now - last.nanos) * 1e-9 * perSecond;
        const double behind = predicted - static_cast<double>(frames);
        if (behind > 0.5 * rendered && behind < ClockAnchor::maxLeadSeconds * perSecond)
            return;
    }
    anchor.store({frames, now});
}

// A render that does not advance the clock leaves nothing to move on from.
void dropClockAnchor(const RingRenderContext& context) noexcept
{
    if (context.clockAnchor && context.clockAnchor->load().nanos != 0)
        context.clockAnchor->store({});
}

void zeroFrames(float* left, float* right, std::uint32_t n)
{
    std::memset(left, 0, n * sizeof(float));
    if (right != left)
        std::memset(right, 0, n * sizeof(float));
}

} // namespace

bool renderRingMix(const RingRenderContext& context, float* left, float* right, std::uint32_t frameCount) noexcept
{
    EngineCounters& counters = *context.counters;
    EngineCounters::bump(counters.renderCallbacks);
    const std::uint32_t n = frameCount;
    // Our graph hands two buffers; a lone left buffer is the single mono
    // buffer case (both sides add into it).
    if (left == nullptr)
        return true;
    float* L = left;
    float* R = right != nullptr ? right : left;

    std::mutex& resetLock = context.resetLock->storage;
    if (!resetLock.try_lock()) {
        EngineCounters::bump(counters.resetLockContention);
        zeroFrames(L, R, n);
        return true;
    }
    if (static_cast<std::int64_t>(n) > context.maxFramesPerScratch) {
        zeroFrames(L, R, n);
        resetLock.unlock();
        return true;
    }
    RingRenderState& state = *context.renderState;
    MeterTaps& taps = *context.meterTaps;
    const std::uint32_t t1 = context.transport->storage.load(std::memory_order_acquire);
    const float masterTarget = t1 != 0 ? 1.0f : 0.0f;
    float g = state.globalCurrentGain;
    const std::uint32_t t2 = context.transport->storage.load(std::memory_order_acquire);
    if (t2 == 0 && g <= 0.0001f) {
        state.globalCurrentGain = 0.0f;
        zeroFrames(L, R, n);
        MeterTaps::store(taps.masterL, 0.0f);
        MeterTaps::store(taps.masterR, 0.0f);
        dropClockAnchor(context);
        resetLock.unlock();
        return true;
    }

    AudibilityMask& mask = *context.audibility;
    zeroFrames(L, R, n);
    std::uint64_t underrunFrames = 0;
    bool underrunSeen = false;
    std::uint64_t aheadFrames = 0;
    std::uint64_t largestGap = 0;
    bool aheadSeen = false;
    const float trackStep = context.trackGainStep;
    const std::size_t ringCount = context.rings.size();

    for (std::size_t i = 0; i < ringCount; ++i) {
        const AudioTrackInfo& info = context.trackInfos[i];
        const std::int64_t c = info.channelCount;
        float* s = state.trackScratch() + static_cast<std::ptrdiff_t>(i) * context.scratchStride;
        std::uint64_t gap = 0;
        const std::int64_t got = context.rings[i]->read(s, n, &gap);
        if (got < static_cast<std::int64_t>(n)) {
            underrunFrames += n - static_cast<std::uint64_t>(got);
            if (static_cast<std::int64_t>(i) < RingRenderContext::perTrackUnderrunSlots)
                EngineCounters::bump(counters.perTrackUnderrun[i]);
            underrunSeen = true;
        }
        if (gap != 0) {
            aheadFrames += gap;
            largestGap = std::max(largestGap, gap);
            aheadSeen = true;
        }
        if (got >= 1 && got < static_cast<std::int64_t>(n)) {
            const std::int64_t k = std::min<std::int64_t>(RingRenderContext::underrunFadeFrames, got);
            for (std::int64_t j = 0; j < k; ++j) {
                const float factor = static_cast<float>(k - j) / static_cast<float>(k + 1);
                float* frame = s + (got - k + j) * c;
                for (std::int64_t ch = 0; ch < c; ++ch)
                    frame[ch] *= factor;
            }
        }
        // No bit, or a bit past the mask's words: always audible.
        const bool audible = info.bitIndex < 0 || info.maskWord >= mask.wordCount()
            || (info.bitMask & mask.word(info.maskWord).load(std::memory_order_acquire)) != 0;
        const float target = audible ? 1.0f : 0.0f;
        float cur = state.trackCurrentGains[i];
        const std::int64_t d = info.docTrackIndex;
        const bool hasMeter = d >= 0 && 2 * d + 2 <= RingRenderContext::meterSlots;
        if (cur == 0.0f && target == 0.0f) {
            if (hasMeter) {
                MeterTaps::store(taps.perTrack[static_cast<std::size_t>(2 * d)], 0.0f);
                MeterTaps::store(taps.perTrack[static_cast<std::size_t>(2 * d + 1)], 0.0f);
            }
            continue;
        }
        float peakA = 0.0f;
        float peakB = 0.0f;
        if (c == 1) {
            const float panL = info.panL;
            const float panR = info.panR;
            for (std::uint32_t k = 0; k < n; ++k) {
                cur = stepTowards(cur, target, trackStep);
                const float x = s[k] * cur;
                L[k] += panL * x;
                R[k] += panR * x;
                peakA = std::max(peakA, std::fabs(x));
            }
        } else {
            for (std::uint32_t k = 0; k < n; ++k) {
                cur = stepTowards(cur, target, trackStep);
                const float a = s[static_cast<std::int64_t>(k) * c] * cur;
                const float b = s[static_cast<std::int64_t>(k) * c + 1] * cur;
                L[k] += a;
                R[k] += b;
                peakA = std::max(peakA, std::fabs(a));
                peakB = std::max(peakB, std::fabs(b));
            }
        }
        state.trackCurrentGains[i] = got < static_cast<std::int64_t>(n) ? 0.0f : cur;
        if (hasMeter) {
            MeterTaps::raise(taps.perTrack[static_cast<std::size_t>(2 * d)], peakA);
            if (c >= 2)
                MeterTaps::raise(taps.perTrack[static_cast<std::size_t>(2 * d + 1)], peakB);
        }
    }
    if (underrunSeen) {
        EngineCounters::bump(counters.underrunFrames, underrunFrames);
        EngineCounters::bump(counters.underrunCallbacks);
    }
    if (aheadSeen) {
        EngineCounters::bump(counters.readIdxAheadEvents);
        EngineCounters::bump(counters.readIdxAheadFramesObserved, aheadFrames);
        if (counters.maxReadIdxAheadGap.load(std::memory_order_relaxed) < largestGap)
            counters.maxReadIdxAheadGap.store(largestGap, std::memory_order_release);
    }
    float peakL = 0.0f;
    float peakR = 0.0f;
    const float masterStep = context.masterGainStep;
    if (R == L) {
        // One mono buffer: scaled once for each side.
        for (std::uint32_t k = 0; k < n; ++k) {
            g = stepTowards(g, masterTarget, masterStep);
            L[k] = L[k] * g * g;
            peakL = std::max(peakL, std::fabs(L[k]));
        }
        peakR = peakL;
    } else {
        for (std::uint32_t k = 0; k < n; ++k) {
            g = stepTowards(g, masterTarget, masterStep);
            L[k] = L[k] * g;
            R[k] = R[k] * g;
            peakL = std::max(peakL, std::fabs(L[k]));
            peakR = std::max(peakR, std::fabs(R[k]));
        }
    }
    state.globalCurrentGain = g;
    MeterTaps::raise(taps.masterL, peakL);
    MeterTaps::raise(taps.masterR, peakR);
    GlobalFramesCounter& clock = *context.clock;
    const std::uint64_t counted = clock.storage.load(std::memory_order_relaxed) + n;
    clock.storage.store(counted, std::memory_order_release);
    if (context.clockAnchor)
        anchorClock(context, counted, n);
    const bool isSilence = t1 == 0 && g == 0.0f;
    resetLock.unlock();
    return isSilence;
}

} // namespace turnvale
