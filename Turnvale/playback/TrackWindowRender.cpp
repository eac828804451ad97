// Producer-side rendering: one track's clips for a window of timeline frames,
// ring chunks forward and in reverse, and the concurrent fill cycle.
#include "Turnvale/playback/RingBufferPlaybackEngine.h"

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/playback/ClipRendering.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>

namespace turnvale {

namespace {

// Mixes compiled clips into interleaved float buffers and feeds these to the rings from pool jobs.
// runFillCycle submits one job per usable plan; the job runs fillRingChunks, which renders chunk
// by chunk through renderTrackWindow and writes a chunk only while its generation is still
// current. Rendering adds to what the buffer holds, so the buffer must be zeroed between chunks.
// The jobs of a cycle share a locked countdown, and the one that brings it to zero reports the
// slowest fill.
float clamp01(double value)
{
    return std::clamp(static_cast<float>(value), 0.0f, 1.0f);
}

bool allowsInterpolation(const std::optional<TimelineInterpolation>& interpolation)
{
    // An absent interpolation counts as a ramp; none and constant hold the earlier point's value
    // up to the next point.
    return !interpolation
        || (interpolation->kind != TimelineInterpolation::Case::none
            && interpolation->kind != TimelineInterpolation::Case::constant);
}

bool isPower(const std::optional<TimelineInterpolation>& interpolation)
{
    return interpolation && interpolation->kind == TimelineInterpolation::Case::power;
}

} // namespace

namespace {

// The automation factor at ratio r. `cursor` remembers where the previous,
// earlier r was found, so a run of ascending frames walks the points once.
float automationFactor(const ClipGainEnvelope::AutomationCurve& curve, double r, std::size_t& cursor)
{
    const auto& points = curve.points;
    if (points.empty())
        return 1.0f;
    if (r <= points.front().ratio)
        return points.front().multiplier;
    // Start over when the cursor does not fit this curve or r has gone backwards; the walk below
    // only moves forward.
    if (cursor < 1 || cursor > points.size() || points[cursor - 1].ratio > r)
        cursor = 1;
    // Stops at the first point past r: with points at 0, 0.5 and 1 and r at 0.6, the cursor ends
    // at 2, between the last two.
    while (cursor < points.size() && points[cursor].ratio <= r)
        ++cursor;
    if (cursor == points.size())
        return points.back().multiplier;
    const auto& p0 = points[cursor - 1];
    const auto& p1 = points[cursor];
    // The ratio test keeps the division from a zero span. Going from 1.0 at ratio 0.5 to 0.5 at
    // ratio 1, r = 0.6 gives 1.0 + 0.2 * -0.5 = 0.9.
    if (p0.ratio < p1.ratio && allowsInterpolation(curve.interpolation))
        return static_cast<float>(p0.multiplier + (r - p0.ratio) / (p1.ratio - p0.ratio) * (p1.multiplier - p0.multiplier));
    return p0.multiplier;
}

float gainAt(const ClipGainEnvelope& e, std::int64_t t, std::size_t& cursor)
{
    float gain = e.staticGain;
    const std::int64_t D = e.clipDurationFrames;
    const std::int64_t I = e.fadeInDurationFrames;
    // With I = 4, frames 0 to 3 get 0, 0.25, 0.5 and 0.75, and frame 4 is already at full gain.
    if (I >= 1 && t < I) {
        float x = clamp01(static_cast<double>(t) / static_cast<double>(I));
        // The power shape follows a quarter sine, so halfway through the fade the gain is about
        // 0.707 instead of 0.5.
        if (isPower(e.fadeInInterpolation))
            x = std::sin(x * std::numbers::pi_v<float> / 2.0f);
        gain *= x;
    }
    const std::int64_t O = e.fadeOutDurationFrames;
    // With D = 10 and O = 4, frame 6 still has factor 1 and the last frame, 9, has 0.25 on the
    // linear shape; zero would fall on frame 10, past the clip. Where the two fades overlap, their
    // factors multiply.
    if (O >= 1 && D - t <= O) {
        const float y = clamp01(static_cast<double>(O - (D - t)) / static_cast<double>(O));
        const float factor = isPower(e.fadeOutInterpolation) ? std::cos(y * std::numbers::pi_v<float> / 2.0f) : 1.0f - y;
        gain *= factor;
    }
    if (e.automation)
        gain *= automationFactor(*e.automation, static_cast<double>(t) / static_cast<double>(D), cursor);
    return gain;
}

} // namespace

float clipGainAt(const ClipGainEnvelope& e, std::int64_t t)
{
    // A fresh cursor makes each call independent of the last, at the price of walking the points
    // from the start.
    std::size_t cursor = 1;
    return gainAt(e, t, cursor);
}

float decodePCMSample(const std::uint8_t* bytes, const PCMRawChunk& chunk)
{
    std::uint8_t b[4] = {0, 0, 0, 0};
    const std::size_t size = std::min<std::size_t>(chunk.bytesPerSample, 4);
    // Puts the bytes in little-endian order whatever the source: big-endian 12 34 (hex) becomes 34
    // 12, then the word 0x1234, or 4660, which as a 16-bit sample is about 0.142.
    for (std::size_t i = 0; i < size; ++i)
        b[i] = chunk.isLittleEndian ? bytes[i] : bytes[size - 1 - i];
    const std::uint32_t word = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16
        | std::uint32_t{b[3]} << 24;
    if (chunk.isFloat) {
        if (chunk.bitsPerSample != 32 || size != 4)
            return 0.0f;
        float value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
    switch (chunk.bitsPerSample) {
    case 32:
        return size == 4 ? static_cast<float>(static_cast<std::int32_t>(word)) * 0x1p-31f : 0.0f;
    case 24: {
        if (size < 3)
            return 0.0f;
        // Shifting up and back copies bit 23 into the top byte: 0xFFFFFF becomes -1. It also
        // discards the fourth byte of a 24-bit sample held in four.
        const auto value = static_cast<std::int32_t>(word << 8) >> 8;
        return static_cast<float>(value) * 0x1p-23f;
    }
    case 16:
        return size >= 2 ? static_cast<float>(static_cast<std::int16_t>(word & 0xFFFF)) * 0x1p-15f : 0.0f;
    // Any other depth decodes to silence.
    default:
        return 0.0f;
    }
}

// Adds the track's clips into scratch, whose frame 0 is windowStart and whose samples are
// interleaved by channelCount. The caller must zero it first.
void RingBufferPlaybackEngine::renderTrackWindow(const CompiledTrack& track, std::int64_t windowStart,
                                                 std::int64_t windowEnd, CachedEssenceReader& reader,
                                                 std::vector<float>& scratch)
{
    const std::int64_t w = track.channelCount;
    const auto scratchSize = static_cast<std::int64_t>(scratch.size());
    for (const CompiledClip& clip : track.clips) {
        // Go on rather than stop: clips are ordered by start, not by end, so a later one may still
        // reach into the window.
        if (windowStart >= clip.timelineEndSample)
            continue;
        if (clip.timelineStartSample >= windowEnd)
            break;
        const std::int64_t lo = std::max(windowStart, clip.timelineStartSample);
        const std::int64_t hi = std::min(windowEnd, clip.timelineEndSample);
        const std::int64_t R = hi - lo;
        if (R < 1)
            continue;
        // Source positions before 0 play as silence; the source's frame 0 then
        // lands exactly where it belongs on the timeline.
        const std::int64_t sourceAtLo = clip.sourceStartSample + (lo - clip.timelineStartSample);
        // If the source position at lo is -100 and 512 frames are wanted, lead is 100: those
        // frames are left untouched and 412 are read from source frame 0.
        const std::int64_t lead = sourceAtLo < 0 ? std::min(R, -sourceAtLo) : 0;
        if (lead >= R)
            continue;
        const std::int64_t dstOffset = lo - windowStart + lead;
        const std::int64_t offsetInClip = lo - clip.timelineStartSample + lead;
        const std::int64_t sourceFrame = sourceAtLo + lead;
        const std::int64_t count = R - lead;
        for (const CompiledChannelRef& ref : clip.channels) {
            // A channel the track does not have has no slot; its index would land in a
            // neighbouring frame.
            if (ref.trackChannel < 0 || ref.trackChannel >= w)
                continue;
            // The reader gives one channel of floats; read straight into a
            // buffer this thread keeps instead of a new chunk per clip.
            thread_local std::vector<float> samples;
            std::uint64_t got = 0;
            try {
                // The buffer only grows and is not cleared, so samples beyond what was read may
                // belong to an earlier clip. F keeps the mix within the frames read.
                if (samples.size() < static_cast<std::size_t>(count))
                    samples.resize(static_cast<std::size_t>(count));
                got = reader.readFramesInto(ref.essenceIndex, static_cast<std::uint64_t>(sourceFrame),
                    std::span<float>(samples.data(), static_cast<std::size_t>(count)), ref.decodedChannel);
            } catch (const std::exception&) {
                // A failed read silences this one channel for this window; the other channels and
                // clips still play.
                continue;
            }
            std::int64_t F =
                std::min<std::int64_t>(count, static_cast<std::int64_t>(std::min<std::uint64_t>(got, INT64_MAX)));
            // Never write past the scratch (dstOffset, k and the channel are never negative).
            const std::int64_t lastSlot = (scratchSize - 1 - ref.trackChannel) / w - dstOffset;
            // With 1024 floats, 2 channels, channel 1 and dstOffset 500, the last slot is 511 -
            // 500 = 11, so at most 12 frames are written.
            F = std::min(F, lastSlot + 1);
            if (F < 1)
                continue;
            const ClipGainEnvelope& envelope = clip.envelope;
            // Frames that no fade and no automation touch take the clip's
            // static gain as it is; only the others need the envelope.
            std::int64_t constantFrom = 0;
            std::int64_t constantTo = 0;
            if (!envelope.automation) {
                const std::int64_t fadeInEnd = envelope.fadeInDurationFrames >= 1 ? envelope.fadeInDurationFrames : 0;
                const std::int64_t fadeOutStart = envelope.fadeOutDurationFrames >= 1
                    ? envelope.clipDurationFrames - envelope.fadeOutDurationFrames
                    : std::numeric_limits<std::int64_t>::max();
                // For a 1000-frame clip with fades of 100 in and 200 out, entered at frame 50 with
                // F = 900, the constant stretch runs from 50 to 750.
                constantFrom = std::clamp<std::int64_t>(fadeInEnd - offsetInClip, 0, F);
                // Using constantFrom as the lower bound keeps the stretch from turning negative
                // when the fades overlap; it is then empty and the envelope covers every frame.
                constantTo = std::clamp<std::int64_t>(fadeOutStart - offsetInClip, constantFrom, F);
            }
            const float* in = samples.data();
            float* out = scratch.data() + ref.trackChannel + w * dstOffset;
            // Both enveloped runs share this cursor, which works because the second starts no
            // earlier than the first ends.
            std::size_t cursor = 1;
            const auto enveloped = [&](std::int64_t from, std::int64_t to) {
                for (std::int64_t k = from; k < to; ++k)
                    out[w * k] += in[k] * gainAt(envelope, offsetInClip + k, cursor);
            };
            enveloped(0, constantFrom);
            const float gain = envelope.staticGain;
            if (w == 1) {
                // Contiguous and unaliased: the compiler vectorises it.
                float* __restrict o = out;
                const float* __restrict i = in;
                for (std::int64_t k = constantFrom; k < constantTo; ++k) o[k] += i[k] * gain;
            } else {
                for (std::int64_t k = constantFrom; k < constantTo; ++k) out[w * k] += in[k] * gain;
            }
            enveloped(constantTo, F);
        }
    }
}

RingBufferPlaybackEngine::FillResult RingBufferPlaybackEngine::fillRingChunks(
    const CompiledTrack& track, AudioRingBuffer& ring, const RingFillPlan& plan, std::int64_t chunkFrames,
    std::int64_t armSample, bool reverse, const CompiledTimeline& timeline, CachedEssenceReader& reader,
    ProducerGate& gate, std::uint64_t generation, EngineCounters& counters)
{
    const std::int64_t started = steadyNanos();
    const std::int64_t f = chunkFrames;
    const std::int64_t c = track.channelCount;
    std::vector<float> buffer(static_cast<std::size_t>(f * c), 0.0f);
    for (std::int64_t i = 0; i < plan.chunks; ++i) {
        // With the arm at 48000, the frontier at 4096 and chunks of 1024, the second chunk has h =
        // 5120: forward it covers 53120 to 54144, in reverse 41856 to 42880.
        const std::int64_t h = plan.frontier + i * f;
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool silence = false;
        if (!reverse) {
            start = armSample + h;
            end = start + f;
            // A silent chunk skips rendering but is still written, so the ring keeps filling past
            // the end. A chunk straddling the end is rendered as usual.
            silence = timeline.durationSamples >= 1 && start >= timeline.durationSamples;
        } else {
            end = armSample - h;
            start = end - f;
            silence = end < 1;
        }
        if (i > 0)
            std::fill(buffer.begin(), buffer.end(), 0.0f);
        if (!silence)
            renderTrackWindow(track, start, end, reader, buffer);
        if (reverse && !silence) {
            // Swaps whole frames, not single samples, so the channels keep their order within a
            // frame; with an odd f the middle one stays put.
            for (std::int64_t k = 0; k < f / 2; ++k)
                std::swap_ranges(buffer.begin() + k * c, buffer.begin() + (k + 1) * c, buffer.begin() + (f - 1 - k) * c);
        }
        // Rendering happens outside the lock, while the check and the write share one hold of it.
        // rearmCore changes the generation and resets the rings under the same lock, so a chunk of
        // the old arm cannot land in a ring already reset.
        std::unique_lock guard(gate.storage);
        if (gate.currentGeneration != generation) {
            guard.unlock();
            counters.supersededChunksDropped.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        ring.write(buffer.data(), f);
    }
    return {plan.trackIndex, static_cast<double>(steadyNanos() - started) / 1e6};
}

// With nothing runnable the completion is called before this returns; otherwise it is called from
// the job that finishes last.
void RingBufferPlaybackEngine::runFillCycle(std::vector<RingFillPlan> plans, std::shared_ptr<const FillCycleInputs> inputs,
                                            WorkerPool& pool, std::function<void(FillResult)> completion)
{
    struct Cycle {
        std::mutex lock;
        std::size_t remaining = 0;
        FillResult slowest;
        std::function<void(FillResult)> completion;
    };
    auto cycle = std::make_shared<Cycle>();
    cycle->completion = std::move(completion);
    std::vector<RingFillPlan> runnable;
    for (const RingFillPlan& plan : plans) {
        const auto index = static_cast<std::size_t>(plan.trackIndex);
        if (plan.trackIndex < 0 || index >= inputs->timeline->tracks.size() || index >= inputs->rings.size())
            continue;
        // The buffer is laid out by the track's channel count, so a ring with another count would
        // take its frames apart wrongly.
        if (inputs->timeline->tracks[index].channelCount != inputs->rings[index]->channelCount)
            continue;
        runnable.push_back(plan);
    }
    if (runnable.empty()) {
        cycle->completion(FillResult{});
        return;
    }
    // Must be set before the first submit, since a quick job may count down while others are still
    // being submitted.
    cycle->remaining = runnable.size();
    for (const RingFillPlan& plan : runnable) {
        // Capturing by value keeps the cycle and the inputs alive until the last job is done, even
        // after this function has returned.
        pool.submit([cycle, inputs, plan] {
            const auto index = static_cast<std::size_t>(plan.trackIndex);
            const FillResult result = fillRingChunks(inputs->timeline->tracks[index], *inputs->rings[index], plan,
                                                     inputs->chunkFrames, inputs->armSample, inputs->reverse,
                                                     *inputs->timeline, *inputs->reader, *inputs->gate,
                                                     inputs->generation, *inputs->counters);
            bool last = false;
            {
                std::lock_guard guard(cycle->lock);
                if (result.elapsedMilliseconds > cycle->slowest.elapsedMilliseconds)
                    cycle->slowest = result;
                last = --cycle->remaining == 0;
            }
            // The completion runs with the lock released, and slowest can be read without it
            // because the other jobs have already finished with the cycle's fields.
            if (last)
                cycle->completion(cycle->slowest);
        });
    }
}

} // namespace turnvale
