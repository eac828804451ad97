/*
 * Drives renderRingMix directly, with no engine, device or producer thread behind it. MixRig
 * builds the context a render needs, the tests feed known sample values into its rings and set the
 * transport, gains or mask, and each render call plays one audio callback. The results are read
 * back from three places: the output buffers, the shared state the render advances (read indices,
 * clock, current gains) and the counters and meter taps. Most expectations are exact float
 * comparisons, so they pin the ramp arithmetic and the order of the gains as well as the audible
 * result.
 */
#include "Turnvale/playback/RingRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace turnvale;

namespace {

// A render context over hand-made rings, as attachSourceNode builds it.
struct MixRig {
    RingRenderContext context;

    // One ring per track, all of the same length in frames. The widest track sets the channel
    // count of the shared render state, and the scratch stride follows from it, so the render
    // state has to exist before the stride is computed.
    MixRig(std::vector<AudioTrackInfo> infos, double rate = 48000, std::int64_t ringFrames = 32768)
    {
        // Starts at 1 so that a rig without tracks still gets a usable channel count.
        std::int64_t maxChannels = 1;
        for (const auto& info : infos) {
            context.rings.push_back(std::make_shared<AudioRingBuffer>(ringFrames, info.channelCount));
            maxChannels = std::max(maxChannels, info.channelCount);
        }
        context.counters = std::make_shared<EngineCounters>();
        context.resetLock = std::make_shared<ResetLock>();
        context.transport = std::make_shared<TransportFlag>();
        context.renderState = std::make_shared<RingRenderState>(static_cast<std::int64_t>(infos.size()), 16384, maxChannels);
        context.meterTaps = std::make_shared<MeterTaps>();
        context.audibility = std::make_shared<AudibilityMask>(infos.size());
        context.scratchStride = 16384 * context.renderState->maxChannelCount;
        // Moved last: the ring loop, the render state and the audibility mask above still read
        // infos and its size.
        context.trackInfos = std::move(infos);
        context.trackGainStep = renderGainStep(rate);
        // Master and track ramps share one step, so both need the same number of frames from 0 to
        // 1 at a given rate.
        context.masterGainStep = context.trackGainStep;
        context.clock = std::make_shared<GlobalFramesCounter>();
    }
    RingRenderState& state() { return *context.renderState; }
    void play() { context.transport->storage = 1; }
    // Settled: master and track gains already at 1, the arm's first frames played.
    void settle()
    {
        play();
        // A clock past zero means the arm is already counting. With it at 0 a render would wait
        // for every ring to fill, and the underrun tests would get silence with nothing counted.
        context.clock->storage = 48000;
        state().globalCurrentGain = 1.0f;
        std::fill(state().trackCurrentGains.begin(), state().trackCurrentGains.end(), 1.0f);
    }
    void feed(std::size_t ring, std::int64_t frames, float value)
    {
        // Rings hold interleaved samples, so a stereo ring needs two values per frame while write
        // is told the number of frames.
        std::vector<float> data(static_cast<std::size_t>(frames * context.rings[ring]->channelCount), value);
        context.rings[ring]->write(data.data(), frames);
    }
    void feedFrames(std::size_t ring, const std::vector<float>& interleaved)
    {
        // The sample count must be a multiple of the ring's channel count; a remainder would be
        // lost in the division.
        context.rings[ring]->write(interleaved.data(), static_cast<std::int64_t>(interleaved.size()) / context.rings[ring]->channelCount);
    }
    bool render(std::vector<float>& left, std::vector<float>& right, std::uint32_t n)
    {
        // Filled with -1 beforehand, so a frame the render leaves unwritten shows up as a mismatch
        // and cannot pass for silence.
        left.assign(n, -1.0f);
        right.assign(n, -1.0f);
        return renderRingMix(context, left.data(), right.data(), n);
    }
};

// The default pan of 0.707 on both sides is the centre position. The bit is the track's place in
// the audibility mask, with -1 for a track the mask does not govern; doc is the document index
// that selects its meter slots.
AudioTrackInfo info(std::int64_t channels, std::int64_t bit, std::int64_t doc, float panL = 0.707f, float panR = 0.707f)
{
    CompiledTrack track;
    track.channelCount = channels;
    track.bitIndex = bit;
    track.trackIndex = doc;
    track.panL = panL;
    track.panR = panR;
    return AudioTrackInfo::of(track);
}

} // namespace

// The ring is stereo, which takes no pan, and holds 1.0 throughout, so with the track gain preset
// each left sample is the master gain itself. Full gain lands on index 960 at 48 kHz and 881 at
// 44.1 kHz, about 20 ms in both cases.
TEST(RenderMix, MasterRampReachesFullGainOnThe961stFrameAt48k)
{
    for (const auto& [rate, fullFrame] : std::vector<std::pair<double, std::size_t>>{{48000, 960}, {44100, 881}}) {
        MixRig rig({info(2, 0, 0)}, rate);
        // Has to cover both parts of the test: 2048 frames of play and up to 960 of fade-out, 3008
        // in all.
        rig.feed(0, 4096, 1.0f);
        rig.play();
        rig.state().trackCurrentGains[0] = 1.0f; // only the master ramps
        std::vector<float> left, right;
        rig.render(left, right, 2048);
        EXPECT_EQ(left[fullFrame], 1.0f) << rate;
        EXPECT_LT(left[fullFrame - 1], 1.0f) << rate;
        EXPECT_EQ(rig.context.clock->storage.load(), 2048u);

        // Stop: back to 0 on the same frame count, the clock running meanwhile up to the
        // first silent frame, which is neither read nor counted: the play goes on there.
        rig.context.transport->storage = 0;
        EXPECT_TRUE(rig.render(left, right, 2048)); // reached 0 inside this callback
        EXPECT_EQ(left[fullFrame], 0.0f);
        EXPECT_GT(left[fullFrame - 1], 0.0f);
        // At 48 kHz this is 2048 + 960 = 3008. Clock and read index must agree here, or the next
        // play would resume with sound and position apart.
        EXPECT_EQ(rig.context.clock->storage.load(), 2048u + fullFrame);
        EXPECT_EQ(rig.context.rings[0]->readIdx.load(), 2048u + fullFrame);
        EXPECT_TRUE(rig.render(left, right, 64)); // now at rest: silence, no clock
        EXPECT_EQ(rig.context.clock->storage.load(), 2048u + fullFrame);
    }
}

// An arm's first callback reads nothing until every ring holds its frames (a
// ring too short for them, half its length): silence meanwhile, nothing counted,
// and not told as silence, so the output keeps asking. Once counting, a short
// ring is an underrun.
TEST(RenderMix, AnArmStartsOnceEveryRingHoldsTheCallback)
{
    struct Row {
        std::int64_t ringFrames;
        std::uint32_t callback;
        std::int64_t enough;
    };
    // In the first two rows the ring can hold the whole callback, so enough equals it. In the last
    // one a 1024-frame ring can't hold 4096 frames, and half its length, 512, is enough to start.
    for (const Row& row : std::vector<Row>{{32768, 512, 512}, {32768, 4096, 4096}, {1024, 4096, 512}}) {
        SCOPED_TRACE(row.callback);
        MixRig rig({info(1, 0, 0, 1.0f, 0.0f), info(1, 1, 1, 1.0f, 0.0f)}, 48000, row.ringFrames);
        rig.play();
        rig.feed(0, row.enough, 0.5f);
        // One frame short on a single ring holds back both, so that the tracks start together.
        rig.feed(1, row.enough - 1, 0.25f);
        std::vector<float> left, right;
        EXPECT_FALSE(rig.render(left, right, row.callback));
        EXPECT_EQ(left, std::vector<float>(row.callback, 0.0f));
        EXPECT_EQ(rig.context.clock->storage.load(), 0u);
        EXPECT_EQ(rig.context.rings[0]->readIdx.load(), 0u);
        EXPECT_EQ(rig.context.rings[1]->readIdx.load(), 0u);
        EXPECT_EQ(rig.context.counters->snapshot().underrunCallbacks, 0u);

        rig.feed(1, 1, 0.25f);
        EXPECT_FALSE(rig.render(left, right, row.callback));
        // The first frame already carries one step of each ramp: (0.5 + 0.25) * master step *
        // track step. A first frame at gain 0 would fail here.
        EXPECT_EQ(left[0], 0.75f * rig.context.masterGainStep * rig.context.trackGainStep);
        EXPECT_EQ(rig.context.clock->storage.load(), row.callback);
        // Just the short-ring row underruns: it starts with 512 frames for a callback of 4096. The
        // clock still advances by the whole callback.
        EXPECT_EQ(rig.context.counters->snapshot().underrunCallbacks, row.enough < row.callback ? 1u : 0u);
        EXPECT_FALSE(rig.render(left, right, row.callback)); // counting: the rings ran dry
        EXPECT_EQ(rig.context.clock->storage.load(), 2u * row.callback);
    }
}

TEST(RenderMix, StoppedAndFadedOutReadsNothing)
{
    MixRig rig({info(1, 0, 0)});
    rig.feed(0, 1024, 0.5f);
    // A tiny remainder of a fade, with the transport left stopped. It has to be treated as faded
    // out and set to exactly 0, not ramped or mixed.
    rig.state().globalCurrentGain = 0.00005f;
    // A stale peak: the resting path must clear the master meter, or it would stay lit after a
    // stop.
    MeterTaps::store(rig.context.meterTaps->masterL, 0.9f);
    std::vector<float> left, right;
    EXPECT_TRUE(rig.render(left, right, 256));
    EXPECT_EQ(left, std::vector<float>(256, 0.0f));
    EXPECT_EQ(right, std::vector<float>(256, 0.0f));
    EXPECT_EQ(rig.state().globalCurrentGain, 0.0f);
    EXPECT_EQ(MeterTaps::load(rig.context.meterTaps->masterL), 0.0f);
    EXPECT_EQ(rig.context.rings[0]->readIdx.load(), 0u);
    EXPECT_EQ(rig.context.clock->storage.load(), 0u);
}

// Ring 0 holds 100 of the 512 frames asked for. Its last 64 received frames fade as (100 - k) /
// 65, so index 35 is still full, 36 is 64/65 and 99 is 1/65, and the sound meets the silence that
// follows without a jump.
TEST(RenderMix, UnderrunFadesTheReceivedTailAndCounts)
{
    MixRig rig({info(1, 0, 0, 1.0f, 0.0f), info(1, 1, 1, 1.0f, 0.0f)});
    rig.settle();
    rig.feed(0, 100, 1.0f); // ring 1 delivers nothing
    std::vector<float> left, right;
    rig.render(left, right, 512);
    EXPECT_EQ(left[35], 1.0f);
    EXPECT_EQ(left[36], 64.0f / 65.0f);
    EXPECT_EQ(left[99], 1.0f / 65.0f);
    for (std::size_t k = 100; k < 512; ++k)
        ASSERT_EQ(left[k], 0.0f) << k;
    const auto counters = rig.context.counters->snapshot();
    EXPECT_EQ(counters.perTrackUnderruns[0], 1u);
    EXPECT_EQ(counters.perTrackUnderruns[1], 1u);
    // Missing frames are summed over the rings: 512 - 100 = 412 for ring 0 and all 512 for ring 1.
    // The callback itself counts once, however many rings ran short.
    EXPECT_EQ(counters.underrunFrames, 412u + 512u);
    EXPECT_EQ(counters.underrunCallbacks, 1u);
    // Both gains end at 0, so sound that returns after the gap ramps up from silence instead of
    // cutting in.
    EXPECT_EQ(rig.state().trackCurrentGains[0], 0.0f);
    EXPECT_EQ(rig.state().trackCurrentGains[1], 0.0f);
}

TEST(RenderMix, PanChannelsAndMeters)
{
    // Mono left-panned, mono centre, stereo named left (no pan), six channels,
    // and a track whose document index has no meter slot.
    MixRig rig({info(1, 0, 0, 1.0f, 0.0f), info(1, 1, 1), info(2, 2, 2, 1.0f, 0.0f), info(6, 3, 3), info(1, 4, 70)});
    rig.settle();
    rig.feed(0, 64, 0.5f);
    rig.feed(1, 64, 0.25f);
    // Silence in the stereo ring keeps it out of the sums below.
    rig.feedFrames(2, std::vector<float>(64 * 2, 0.0f));
    // Only the first two of the six channels are heard. The 9.0 in the other four would swamp the
    // sums below if any of it leaked into the mix.
    std::vector<float> six;
    for (int k = 0; k < 64; ++k)
        for (float v : {0.125f, -0.0625f, 9.0f, 9.0f, 9.0f, 9.0f})
            six.push_back(v);
    rig.feedFrames(3, six);
    rig.feed(4, 64, 0.5f);
    std::vector<float> left, right;
    rig.render(left, right, 64);
    // Left is 0.5 at full left pan, 0.25 at centre, 0.125 from the six-channel ring without pan,
    // and 0.5 at centre from the track that has no meter: lacking a meter slot does not keep a
    // track out of the mix.
    EXPECT_EQ(left[10], 0.5f + 0.707f * 0.25f + 0.125f + 0.707f * 0.5f);
    EXPECT_EQ(right[10], 0.0f + 0.707f * 0.25f - 0.0625f + 0.707f * 0.5f);
    // Taps lie in pairs by document index, left at 2 * index and right at 2 * index + 1, so
    // document track 3 uses 6 and 7. Peaks are absolute values: -0.0625 reads as 0.0625.
    const auto& taps = rig.context.meterTaps->perTrack;
    EXPECT_EQ(MeterTaps::load(taps[0]), 0.5f);
    EXPECT_EQ(MeterTaps::load(taps[1]), 0.0f); // mono: no right peak
    EXPECT_EQ(MeterTaps::load(taps[6]), 0.125f);
    EXPECT_EQ(MeterTaps::load(taps[7]), 0.0625f);
}

TEST(RenderMix, ClearedMaskBitFadesOutAndZeroesItsMeters)
{
    MixRig rig({info(1, 0, 0), info(1, -1, 1)});
    rig.settle();
    rig.feed(0, 4096, 1.0f);
    rig.feed(1, 4096, 0.5f);
    // The store clears the whole first word, yet the second track keeps sounding because its bit
    // index is -1.
    rig.context.audibility->word(0).store(0); // bit 0 cleared; -1 ignores the mask
    std::vector<float> left, right;
    rig.render(left, right, 1024);
    // Frame 1000 lies past the 960-frame fade, leaving just the second track at 0.5 * 0.707. Frame
    // 500 is halfway down and so still louder.
    EXPECT_EQ(left[1000], 0.707f * 0.5f);
    EXPECT_GT(left[500], 0.707f * 0.5f);
    EXPECT_EQ(rig.state().trackCurrentGains[0], 0.0f);
    // A planted peak shows that the next render writes 0 for a silent track and does not merely
    // leave the slot alone.
    MeterTaps::store(rig.context.meterTaps->perTrack[0], 0.3f);
    rig.render(left, right, 1024);
    EXPECT_EQ(MeterTaps::load(rig.context.meterTaps->perTrack[0]), 0.0f);
    // Two callbacks of 1024. A muted ring has to be consumed at the same pace as the others, or
    // the track would come back late when its bit is set again.
    EXPECT_EQ(rig.context.rings[0]->readIdx.load(), 2048u); // still read in step
}

// Ring 69 is the one left empty. It lies beyond the 64 per-track underrun slots, so its 64 missing
// frames go into the totals while every slot stays 0; an unchecked index would write outside them.
TEST(RenderMix, RingsPast64CountOnlyInTotals)
{
    std::vector<AudioTrackInfo> infos;
    for (int i = 0; i < 70; ++i)
        infos.push_back(info(1, i, i));
    MixRig rig(infos);
    rig.settle();
    for (std::size_t i = 0; i < 69; ++i)
        rig.feed(i, 64, 0.01f);
    std::vector<float> left, right;
    rig.render(left, right, 64);
    const auto counters = rig.context.counters->snapshot();
    EXPECT_EQ(counters.underrunFrames, 64u);
    EXPECT_EQ(counters.underrunCallbacks, 1u);
    for (std::uint64_t value : counters.perTrackUnderruns)
        EXPECT_EQ(value, 0u);
}

TEST(RenderMix, OversizedCallbackOrResetInProgressRendersSilence)
{
    MixRig rig({info(1, 0, 0)});
    rig.settle();
    rig.feed(0, 16384, 1.0f);
    std::vector<float> left, right;
    // 20000 frames exceed the 16384 the render state was built for, so mixing would overrun the
    // scratch space. The whole output still gets written, as silence.
    EXPECT_TRUE(rig.render(left, right, 20000));
    EXPECT_EQ(left, std::vector<float>(20000, 0.0f));
    // The test holds the lock on the thread that renders, so a render that waited for it would
    // hang here. It must give up at once and output silence.
    rig.context.resetLock->lock();
    EXPECT_TRUE(rig.render(left, right, 64));
    rig.context.resetLock->unlock();
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    // Only the locked callback counts as contention, while both count as render callbacks. Neither
    // reads from the ring.
    EXPECT_EQ(rig.context.counters->snapshot().resetLockContention, 1u);
    EXPECT_EQ(rig.context.rings[0]->readIdx.load(), 0u);
    EXPECT_EQ(rig.context.counters->snapshot().renderCallbacks, 2u);
}

TEST(RenderMix, ReaderAheadIsCounted)
{
    MixRig rig({info(1, 0, 0)});
    rig.settle();
    // A read index beyond the write index is forced by hand. The gap of 300 - 200 = 100 frames is
    // reported both as a sum and as a maximum, which are equal after one event.
    rig.context.rings[0]->readIdx = 300;
    rig.context.rings[0]->writeIdx = 200;
    std::vector<float> left, right;
    rig.render(left, right, 64);
    const auto counters = rig.context.counters->snapshot();
    EXPECT_EQ(counters.readIdxAheadEvents, 1u);
    EXPECT_EQ(counters.readIdxAheadFramesObserved, 100u);
    EXPECT_EQ(counters.maxReadIdxAheadGap, 100u);
}
