// Scrub grains: a short Hann-windowed burst of the audio under a frame step,
// rendered off the main thread and played on the graph's grain voice.
#include "Turnvale/playback/RingBufferPlaybackEngine.h"

#include "Turnvale/playback/EngineInternals.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/WorkerPool.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace turnvale {

// Mixes the tracks the mask lets through into a stereo pair, then shapes it with the window. It
// reads no engine members, only its arguments, so a worker thread can run it. A frame count below
// 1 gives no grain, while a mask that silences every track still gives one, filled with zeros.
std::optional<std::pair<std::vector<float>, std::vector<float>>> RingBufferPlaybackEngine::renderScrubGrain(
    const std::vector<CompiledTrack>& tracks, CachedEssenceReader& reader, const std::vector<std::uint64_t>& mask,
    std::int64_t startSample, std::int64_t frameCount)
{
    const std::int64_t n = frameCount;
    if (n < 1)
        return std::nullopt;
    std::vector<float> left(static_cast<std::size_t>(n), 0.0f);
    std::vector<float> right(static_cast<std::size_t>(n), 0.0f);
    for (const CompiledTrack& track : tracks) {
        // A negative bitIndex means the track has no bit in the mask and is heard regardless.
        // Otherwise bit 70, say, is word 1, bit 6, and a word past the end of the mask counts as
        // silent.
        bool audible = track.bitIndex < 0;
        if (!audible) {
            const auto word = static_cast<std::size_t>(track.bitIndex) / 64;
            audible = word < mask.size() && (mask[word] >> (track.bitIndex % 64) & 1) != 0;
        }
        if (!audible)
            continue;
        const std::int64_t c = track.channelCount;
        // A channel count of 0 still gets one sample per frame, so the mono branch below has
        // something to read.
        const std::int64_t m = std::max<std::int64_t>(c, 1);
        std::vector<float> scratch(static_cast<std::size_t>(n * m), 0.0f);
        renderTrackWindow(track, startSample, startSample + n, reader, scratch);
        for (std::int64_t j = 0; j < n; ++j) {
            const auto k = static_cast<std::size_t>(j);
            // Interleaved tracks feed their first two channels straight to left and right, without
            // pan, and further channels are left out: with 6 channels, frame 2 reads samples 12
            // and 13. Only mono tracks use the pan gains.
            if (c > 1) {
                left[k] += scratch[static_cast<std::size_t>(m * j)];
                right[k] += scratch[static_cast<std::size_t>(m * j + 1)];
            } else {
                left[k] += track.panL * scratch[k];
                right[k] += track.panR * scratch[k];
            }
        }
    }
    // One frame would make the divisor n - 1 zero, so it stays unscaled. With n = 5 the weights
    // are 0, 0.5, 1, 0.5, 0, so the grain starts and ends at silence.
    if (n != 1) {
        for (std::int64_t i = 0; i < n; ++i) {
            const auto w = static_cast<float>(
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1)));
            left[static_cast<std::size_t>(i)] *= w;
            right[static_cast<std::size_t>(i)] *= w;
        }
    }
    return std::make_pair(std::move(left), std::move(right));
}

void RingBufferPlaybackEngine::playScrubGrain(double seconds, double milliseconds)
{
    if (!timeline_ || !session_.cachedReader)
        return;
    const std::int64_t r = timeline_->sampleRateHz;
    if (r < 1)
        return;
    const std::int64_t startSample = armSampleIndex(seconds, r);
    // 40 ms at 48000 Hz gives 1920 frames. The range test comes before the integer cast, and NaN
    // needs isfinite because it would pass the comparison.
    const double frames = std::round(milliseconds / 1000.0 * static_cast<double>(r));
    // A grain must fit a 32-bit frame count.
    if (!std::isfinite(frames) || frames >= 4294967296.0)
        return;
    const std::int64_t frameCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
    // The words are copied here, so the grain follows the audibility at the time of the call, not
    // when a worker gets to it.
    std::vector<std::uint64_t> mask(audibilityMask->wordCount());
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = audibilityMask->word(i).load(std::memory_order_acquire);

    // The job holds its own references, so replacing the timeline or reader meanwhile cannot free
    // what it reads. The engine is reachable only through the weak anchor.
    std::shared_ptr<const CompiledTimeline> timeline = timeline_;
    std::shared_ptr<CachedEssenceReader> reader = session_.cachedReader;
    std::weak_ptr<Anchor> weak = anchor_;
    MainQueue* queue = &mainQueue_;
    std::shared_ptr<InFlight> inFlight = inFlight_;
    // Entered before the submit, so a job still waiting in the pool is counted too. Both exits of
    // the job leave, the normal one only after the post, its last use of the raw queue pointer.
    inFlight->enter();
    workerPool_->submit([timeline, reader, mask = std::move(mask), startSample, frameCount, weak, queue, inFlight] {
        std::optional<std::pair<std::vector<float>, std::vector<float>>> grain;
        try {
            grain = renderScrubGrain(timeline->tracks, *reader, mask, startSample, frameCount);
        } catch (const std::exception&) {
            // Out of memory for a grain: no grain.
        }
        if (!grain) {
            inFlight->leave();
            return;
        }
        const auto rate = static_cast<double>(timeline->sampleRateHz);
        queue->post([weak, grain = std::move(*grain), rate]() mutable {
            const auto anchor = weak.lock();
            // The engine may have gone while the grain was rendered or queued; the grain is then
            // dropped.
            if (!anchor || anchor->engine == nullptr)
                return;
            RingBufferPlaybackEngine& engine = *anchor->engine;
            // The graph's grain voice resamples from the grain's rate itself.
            engine.grainPlayer_ = true;
            engine.grainPlayerRate_ = rate;
            if (!engine.graph_->isRunning()) {
                try {
                    engine.startOutput();
                } catch (const std::exception&) {
                    return;
                }
            }
            engine.graph_->playGrain(std::move(grain.first), std::move(grain.second), rate);
        });
        inFlight->leave();
    });
}

} // namespace turnvale
