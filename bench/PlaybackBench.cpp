// Playback engine costs:
// - RenderRingMix/N: one 512-frame callback of the ring mix for N stereo
//   tracks, alone and followed by the varispeed stage of the offline graph (the
//   same chain the device runs), as audio seconds per CPU second (48 kHz);
//   100 / realtime_x is the share of one core in percent.
// - ProducerFill: ring chunks rendered from staged 24-bit mono files with
//   fades and automation, in audio-seconds per second.
// - SeekToSound: from seek + play to the first non-silent frame rendered, with
//   the offline device pulled at real time.
#include <benchmark/benchmark.h>

#include "Turnvale/platform/audio/OfflineAudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/playback/RingRender.h"
#include "Turnvale/staging/EssenceCache.h"
#include "bench/StagedWave.h"
#include "tests/support/WaitingMainQueue.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace turnvale;

constexpr double rate = 48000;
// At 48 kHz a block of 512 frames lasts 512 / 48000 = 10.67 ms, the period that SeekToSound pulls
// at.
constexpr std::uint32_t block = 512;

// Builds a complete render context by hand, without an engine or a producer thread, so that the
// mix can be called directly or through a graph. The entries of rings and trackInfos are pushed in
// pairs and must stay in the same order.
struct MixBench {
    RingRenderContext context;

    explicit MixBench(std::int64_t tracks)
    {
        context.counters = std::make_shared<EngineCounters>();
        context.resetLock = std::make_shared<ResetLock>();
        context.transport = std::make_shared<TransportFlag>();
        context.transport->storage = 1;
        // The 16384 frames here, the stride of 16384 * 2 floats for stereo below and the limit
        // given to setSource in RenderRingMix belong together; change them as one.
        context.renderState = std::make_shared<RingRenderState>(tracks, 16384, 2);
        context.renderState->globalCurrentGain = 1.0f;
        std::fill(context.renderState->trackCurrentGains.begin(), context.renderState->trackCurrentGains.end(), 1.0f);
        context.meterTaps = std::make_shared<MeterTaps>();
        context.audibility = std::make_shared<AudibilityMask>(static_cast<std::size_t>(tracks));
        context.scratchStride = 16384 * 2;
        context.trackGainStep = renderGainStep(rate);
        context.masterGainStep = context.trackGainStep;
        context.clock = std::make_shared<GlobalFramesCounter>();
        std::vector<float> noise(65536 * 2);
        // A fixed seed gives the same noise in every run, so results stay comparable. The unsigned
        // multiplication wraps at 32 bits by definition.
        std::uint32_t x = 12345;
        for (float& v : noise) {
            x = x * 1664525u + 1013904223u;
            // The shift keeps 24 bits, which a float holds exactly; dividing by 2^24 and
            // subtracting 0.5 gives a range from -0.5 up to just under 0.5. For example, 8388608
            // becomes 0.
            v = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
        }
        for (std::int64_t i = 0; i < tracks; ++i) {
            auto ring = std::make_shared<AudioRingBuffer>(65536, 2);
            ring->write(noise.data(), 65536);
            context.rings.push_back(ring);
            CompiledTrack track;
            track.channelCount = 2;
            track.bitIndex = i;
            track.trackIndex = i;
            context.trackInfos.push_back(AudioTrackInfo::of(track));
        }
    }
    // Keep the rings topped up without counting it: the producer's work.
    void refill()
    {
        // Moves only the write index, so each ring counts as full again and replays the noise
        // already in it. The 65536 must equal the capacity and the number of frames written in the
        // constructor.
        for (auto& ring : context.rings)
            ring->writeIdx.store(ring->readIdx.load() + 65536);
    }
};

// Adapts the graph's plain callback to renderRingMix. The pointer must be the address of a
// RingRenderContext, as passed to setSource, and that context must outlive its use by the graph.
bool mixTrampoline(void* context, float* left, float* right, std::uint32_t n)
{
    return renderRingMix(*static_cast<const RingRenderContext*>(context), left, right, n);
}

void RenderRingMix(benchmark::State& state)
{
    MixBench bench(state.range(0));
    const bool withVarispeed = state.range(1) != 0;
    OfflineAudioGraph graph(rate);
    // Without varispeed the graph gets no source and is never pulled; the loop then times
    // renderRingMix alone.
    if (withVarispeed) {
        graph.setSource(&mixTrampoline, &bench.context, rate, 16384);
        graph.setVarispeedRate(1.5f);
        graph.start();
    }
    std::vector<float> left(block), right(block);
    std::int64_t callbacks = 0;
    for (auto _ : state) {
        if (withVarispeed)
            graph.pull(left.data(), right.data(), block);
        else
            renderRingMix(bench.context, left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        // Refilling every 64 callbacks keeps the rings from running dry: 64 * 512 = 32768 frames
        // are used at normal speed and about 49152 at rate 1.5, both below 65536. A larger
        // interval or rate must keep to that bound.
        if (++callbacks % 64 == 0) {
            state.PauseTiming();
            bench.refill();
            state.ResumeTiming();
        }
    }
    // Audio seconds rendered per CPU second; 100 / this = % of one core at real time.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(block) / rate, benchmark::Counter::kIsIterationInvariantRate);
    graph.clearSource();
}
BENCHMARK(RenderRingMix)->ArgsProduct({{16, 64, 256}, {0, 1}})->ArgNames({"tracks", "varispeed"})->Unit(benchmark::kMicrosecond);

// A scratch staging cache with one 24-bit mono WAVE file of `seconds` of noise.
struct StagedFile : benchstaging::StagedWave {
    explicit StagedFile(double seconds)
        : StagedWave("turnvale-playback-bench", 48000, 24, static_cast<std::uint32_t>(seconds * rate),
            [x = std::uint32_t{1}](std::uint32_t) mutable {
                x = x * 1664525u + 1013904223u;
                return x >> 8;
            })
    {
    }
};

void ProducerFill(benchmark::State& state)
{
    StagedFile staged(20);
    CachedEssenceReader reader(staged.cache);
    CompiledTimeline timeline;
    timeline.sampleRateHz = 48000;
    timeline.durationSamples = 20 * 48000;
    CompiledTrack track;
    // Lays 20 one-second clips end to end, each reading the source at its own timeline position,
    // with fades of 4800 frames (0.1 s) at both ends.
    for (std::int64_t start = 0; start < timeline.durationSamples; start += 48000) {
        CompiledClip clip;
        clip.timelineStartSample = start;
        clip.timelineEndSample = start + 48000;
        clip.sourceStartSample = start;
        clip.channels = {{0, 1, 0}};
        clip.envelope.clipDurationFrames = 48000;
        clip.envelope.fadeInDurationFrames = 4800;
        clip.envelope.fadeOutDurationFrames = 4800;
        clip.envelope.automation = ClipGainEnvelope::AutomationCurve{{{0.0, 1.0f}, {0.5, 0.5f}, {1.0, 1.0f}}, std::nullopt};
        track.clips.push_back(clip);
    }
    // Takes a copy of the track, so the clips must all be added before this point.
    timeline.tracks = {track};
    ProducerGate gate;
    EngineCounters counters;
    const std::int64_t chunk = RingBufferPlaybackEngine::chunkFramesFor(48000);
    std::int64_t frames = 0;
    std::int64_t position = 0;
    for (auto _ : state) {
        // A new ring each time starts empty, so no consumer is needed; its construction is part of
        // the measured time.
        AudioRingBuffer ring(262144, 1);
        RingBufferPlaybackEngine::fillRingChunks(track, ring, {0, 0, 5}, chunk, position, false, timeline, reader, gate,
                                                 0, counters);
        // Wrapping at the duration less five chunks keeps each fill inside the timeline. With a
        // chunk of 4800, position steps by 24000 and returns to 0 on reaching 936000. The 5 must
        // match the one passed to fillRingChunks.
        position = (position + 5 * chunk) % (timeline.durationSamples - 5 * chunk);
        frames += 5 * chunk;
    }
    // Frames are already summed over the iterations, hence kIsRate here and not the
    // iteration-invariant kind used by RenderRingMix.
    state.counters["audio_seconds_per_second"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(ProducerFill)->Unit(benchmark::kMillisecond);

void SeekToSound(benchmark::State& state)
{
    StagedFile staged(20);
    testsupport::WaitingMainQueue queue;
    auto owned = std::make_unique<OfflineAudioGraph>(rate);
    // Ownership moves into the engine below, so this pointer may be used only while the engine
    // lives.
    OfflineAudioGraph* graph = owned.get();
    {
        RingBufferPlaybackEngine engine(std::move(owned), queue);
        TimelineDocument document;
        for (int t = 0; t < static_cast<int>(state.range(0)); ++t) {
            TimelineTrack track;
            track.id = track.index = t;
            TimelineClip clip;
            clip.timelineRange = TimelineTimeRange{RationalTime::zero, RationalTime(20, 1)};
            clip.sourceStart = RationalTime::zero;
            TimelineSourceReference reference;
            reference.essenceIndex = 0;
            clip.sourceReferences = {reference};
            track.clips = {clip};
            document.tracks.push_back(track);
        }
        TimelineEssence essence;
        essence.sampleRateHz = 48000;
        document.essences = {essence};
        engine.load(document, "/bench.aaf", RationalTime::zero, {}, true, staged.cache);
        std::vector<float> left(block), right(block);
        double seconds = 1;
        for (auto _ : state) {
            // Runs through 2.37, 3.74 and so on up to 16.07, then back to 1, so successive seeks
            // differ and at least 3.9 s of the 20 s clip remain.
            seconds = seconds >= 15 ? 1 : seconds + 1.37;
            const auto start = std::chrono::steady_clock::now();
            engine.seek(rationalFromSeconds(seconds));
            engine.play();
            // The device pulls one block per block of real time.
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(block) / rate));
            auto due = start;
            for (bool heard = false; !heard;) {
                // Work posted to the main queue runs here on every turn, even while the next block
                // is not yet due.
                queue.runPending();
                if (std::chrono::steady_clock::now() < due) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                // Adding to due, not to the current time, lets a late pull be caught up. The third
                // pull comes no earlier than 21.33 ms after the start.
                due += period;
                graph->pull(left.data(), right.data(), block);
                for (float v : left)
                    heard = heard || v != 0.0f;
            }
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Teardown comes first and the queue is drained while the engine still exists, so tasks it
        // has posted do not run after its destruction.
        engine.teardown();
        queue.runPending();
    }
}
BENCHMARK(SeekToSound)->Arg(16)->Arg(64)->ArgName("tracks")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
