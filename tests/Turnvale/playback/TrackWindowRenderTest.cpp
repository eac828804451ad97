/*
 * Tests the producer side of playback, from decoding one PCM sample and computing a clip's gain at
 * a frame, through rendering a track window, to writing whole chunks into a ring. Rendering
 * supplies a ramp source, whose samples identify their source frame, and a constant one, which
 * exposes the gain. Windows are half-open frame ranges mixed into a scratch buffer supplied by the
 * caller. ChunkRig adds a ring, a generation gate and counters, so forward and reverse filling can
 * be checked frame by frame.
 */
#include "Turnvale/playback/ClipRendering.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace turnvale;
using namespace playbacktest;

namespace {

// The envelope's duration has to match the timeline length, since fade-outs and automation
// positions are measured against it. The single channel reference reads source channel 1, counted
// from 1, into trackChannel, counted from 0.
CompiledClip compiledClip(std::int64_t start, std::int64_t end, std::int64_t source, std::int64_t essence = 0,
                          std::int64_t trackChannel = 0)
{
    CompiledClip clip;
    clip.timelineStartSample = start;
    clip.timelineEndSample = end;
    clip.sourceStartSample = source;
    clip.essenceIndex = essence;
    clip.channels = {{essence, 1, trackChannel}};
    clip.envelope.clipDurationFrames = end - start;
    return clip;
}

// Mono unless told otherwise; the channel count sets how the window's samples are interleaved.
CompiledTrack monoTrack(std::vector<CompiledClip> clips, std::int64_t channels = 1)
{
    CompiledTrack track;
    track.channelCount = channels;
    track.bitIndex = 0;
    track.clips = std::move(clips);
    return track;
}

// Essence 0 is a ramp, so an output of s16(n) means that source frame n was played. Essence 1 is a
// steady 16384 / 32768 = 0.5.
struct Rendering {
    StagedEssences staged;
    std::shared_ptr<CachedEssenceReader> reader;
    Rendering()
    {
        staged.stageRamp(0, 48000, 30000);
        staged.stageConstant(1, 48000, 30000, 16384); // 0.5
        reader = std::make_shared<CachedEssenceReader>(staged.cache);
    }
    std::vector<float> window(const CompiledTrack& track, std::int64_t a, std::int64_t b, float fill = 0.0f)
    {
        // A nonzero fill makes visible which samples the renderer leaves untouched.
        std::vector<float> scratch(static_cast<std::size_t>((b - a) * track.channelCount), fill);
        RingBufferPlaybackEngine::renderTrackWindow(track, a, b, *reader, scratch);
        return scratch;
    }
};

} // namespace

TEST(TrackWindow, ClipLandsOnItsFramesFromTheRightSourceFrame)
{
    Rendering r;
    const auto track = monoTrack({compiledClip(1000, 2000, 40)});
    const auto out = r.window(track, 1500, 2500);
    // Timeline frame 1500 is 500 frames into a clip that starts at source frame 40, hence 540.
    // Index 499 is the clip's last frame, 1999, and the end frame 2000 is already outside it.
    EXPECT_EQ(out[0], s16(540));
    EXPECT_EQ(out[499], s16(1039));
    EXPECT_EQ(out[500], 0.0f);
    // Windows before, between and after clips leave the buffer as it was.
    const auto between = r.window(monoTrack({compiledClip(0, 100, 0), compiledClip(3000, 4000, 0)}), 200, 300, 7.0f);
    EXPECT_EQ(between, std::vector<float>(100, 7.0f));
    EXPECT_EQ(r.window(track, 0, 1000, 7.0f), std::vector<float>(1000, 7.0f));
    // A reference to channel 2 of a two-channel track is not heard.
    const auto stereo = r.window(monoTrack({compiledClip(0, 10, 0, 1, 2)}, 2), 0, 10, 0.0f);
    EXPECT_EQ(stereo, std::vector<float>(20, 0.0f));
}

// With a source start of -300 the clip is silent for timeline frames 1000 to 1299, and source
// frame 0 falls on 1300. The windows start at the clip, inside its silent part and ahead of the
// clip, because each clips the source range differently.
TEST(TrackWindow, NegativeSourceStartPlaysSilenceThenSourceFromFrameZero)
{
    Rendering r;
    const auto track = monoTrack({compiledClip(1000, 2000, -300)});
    for (const auto& [a, b] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 1400}, {1200, 1400}, {900, 1310}}) {
        const auto out = r.window(track, a, b);
        for (std::int64_t frame = a; frame < b; ++frame) {
            const float expected = frame < 1300 ? 0.0f : s16(frame - 1300);
            ASSERT_EQ(out[static_cast<std::size_t>(frame - a)], expected) << a << " frame " << frame;
        }
    }
}

TEST(TrackWindow, GainFadesAndAutomationAtExactFrames)
{
    const auto linear = TimelineInterpolation::linear();
    const auto power = TimelineInterpolation::power();
    struct Row {
        const char* name;
        ClipGainEnvelope envelope;
        std::int64_t t;
        float gain;
    };
    // A fade with an interpolation given, followed by a power version. Where the interpolation is
    // left empty, as in fadeOut below, the fade is linear.
    ClipGainEnvelope fadeIn{1.0f, 100, linear, 0, std::nullopt, std::nullopt, 1000};
    ClipGainEnvelope powerIn{1.0f, 100, power, 0, std::nullopt, std::nullopt, 1000};
    ClipGainEnvelope fadeOut{1.0f, 0, std::nullopt, 100, std::nullopt, std::nullopt, 1000};
    ClipGainEnvelope powerOut{1.0f, 0, std::nullopt, 100, power, std::nullopt, 1000};
    // Gains multiply: halfway along, the curve gives 0.5 and the static gain 0.5, so 0.25.
    ClipGainEnvelope ramp{0.5f, 0, std::nullopt, 0, std::nullopt,
                          ClipGainEnvelope::AutomationCurve{{{0.0, 1.0f}, {1.0, 0.0f}}, linear}, 1000};
    ClipGainEnvelope held = ramp;
    // Constant interpolation holds a point's value until the next one. At frame 999 the position
    // is 0.999, just before the second point, so the gain is still 1.
    held.automation->interpolation = TimelineInterpolation::constant();
    held.staticGain = 1.0f;
    // A fade-out reaches 0 at the clip's end, which lies outside the clip: the last frame, 999,
    // still has 1/100 of the gain.
    const std::vector<Row> rows = {
        {"fade in start", fadeIn, 0, 0.0f},       {"fade in middle", fadeIn, 50, 0.5f},
        {"fade in end", fadeIn, 100, 1.0f},       {"power in middle", powerIn, 50, std::sin(0.5f * std::numbers::pi_v<float> / 2)},
        {"fade out start", fadeOut, 900, 1.0f},   {"fade out middle", fadeOut, 950, 0.5f},
        {"fade out last", fadeOut, 999, 0.01f},   {"power out middle", powerOut, 950, std::cos(0.5f * std::numbers::pi_v<float> / 2)},
        {"automation midpoint", ramp, 500, 0.25f}, {"constant automation", held, 999, 1.0f},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(clipGainAt(row.envelope, row.t), row.gain, 1e-6) << row.name;

    // Through the window: a constant 0.5 source with the linear fade-in.
    Rendering r;
    CompiledClip clip = compiledClip(0, 1000, 0, 1);
    clip.envelope = fadeIn;
    // Source 0.5 times the fade: 0 at the start, 0.25 at frame 50 and the full 0.5 from frame 100
    // on.
    const auto out = r.window(monoTrack({clip}), 0, 200);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[50], 0.25f);
    EXPECT_EQ(out[100], 0.5f);

    // A many-point curve through windows that start anywhere in the clip.
    CompiledClip curved = compiledClip(0, 1000, 0, 1);
    // Two points share position 0.3, which makes the gain jump from 1.5 to 0.7 at frame 300. The
    // curve also begins after the clip's start and ends before its end.
    curved.envelope.automation = ClipGainEnvelope::AutomationCurve{
        {{0.1, 0.2f}, {0.3, 1.5f}, {0.3, 0.7f}, {0.55, 0.0f}, {0.9, 2.0f}}, linear};
    // The starts fall before the first point, one frame before the jump, just past the zero at 550
    // and after the last point. The comparison is exact, so a window must find its segment of the
    // curve wherever it begins.
    for (const std::int64_t a : {0, 299, 551, 950}) {
        const auto part = r.window(monoTrack({curved}), a, 1000);
        for (std::int64_t t = a; t < 1000; ++t)
            ASSERT_EQ(part[static_cast<std::size_t>(t - a)], 0.5f * clipGainAt(curved.envelope, t)) << a << " " << t;
    }
}

TEST(TrackWindow, SampleDecoding)
{
    struct Row {
        bool isFloat;
        std::uint16_t bits, bytes;
        bool little;
        std::vector<std::uint8_t> data;
        float value;
    };
    // Integers are scaled by the full scale of their width, so a 16-bit 0x4000 is 16384 / 32768 =
    // 0.5. The last two rows are layouts the decoder does not handle, a 64-bit float stored in 4
    // bytes and 8-bit integers, and they give silence.
    const std::vector<Row> rows = {
        {false, 16, 2, true, {0x00, 0x40}, 0.5f},
        {false, 16, 2, false, {0xC0, 0x00}, -0.5f},
        {false, 24, 3, true, {0x00, 0x00, 0xC0}, -0.5f},
        {false, 32, 4, true, {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {true, 32, 4, true, {0x00, 0x00, 0x80, 0x3E}, 0.25f},
        {true, 64, 4, true, {0x00, 0x00, 0x80, 0x3E}, 0.0f},
        {false, 8, 1, true, {0x40}, 0.0f},
    };
    for (const Row& row : rows) {
        PCMRawChunk chunk;
        chunk.isFloat = row.isFloat;
        chunk.bitsPerSample = row.bits;
        chunk.bytesPerSample = row.bytes;
        chunk.isLittleEndian = row.little;
        EXPECT_EQ(decodePCMSample(row.data.data(), chunk), row.value) << row.bits << (row.isFloat ? " float" : " int");
    }
}

namespace {

// The clip has a fixed length of 20000 frames, while the timeline's duration is set per test, so
// that the end of the timeline can fall inside the clip.
struct ChunkRig : Rendering {
    CompiledTimeline timeline;
    AudioRingBuffer ring{65536, 1};
    ProducerGate gate;
    EngineCounters counters;
    ChunkRig(std::int64_t duration)
    {
        timeline.sampleRateHz = 48000;
        timeline.durationSamples = duration;
        timeline.tracks = {monoTrack({compiledClip(0, 20000, 0)})};
    }
    RingBufferPlaybackEngine::FillResult fill(std::int64_t chunks, std::int64_t arm, bool reverse, std::uint64_t generation = 0)
    {
        // The plan is for track 0, writing from ring frame 0, in chunks of 4800 frames. The gate
        // is compared with the generation the fill was started for.
        return RingBufferPlaybackEngine::fillRingChunks(timeline.tracks[0], ring, {0, 0, chunks}, 4800, arm, reverse,
                                                        timeline, *reader, gate, generation, counters);
    }
    // Reads the storage directly by position, without wrapping; the fills here stay well below
    // 65536 frames.
    float at(std::int64_t ringFrame) { return ring.storage()[ringFrame]; }
};

} // namespace

// Reverse playback from frame 10000 covers 5200 to 9999 in its first chunk and stores them
// backwards, so the reader moves through the ring in the usual direction.
TEST(RingChunks, ReverseFillFlipsEachWindow)
{
    ChunkRig rig(20000);
    EXPECT_EQ(rig.fill(1, 10000, true).trackIndex, 0);
    EXPECT_EQ(rig.ring.writeIdx.load(), 4800u);
    EXPECT_EQ(rig.at(0), s16(9999));
    EXPECT_EQ(rig.at(4799), s16(5200));

    ChunkRig early(20000);
    // A leftover value shows that silence is really written: the second chunk lies wholly before
    // frame 0 and must overwrite it.
    early.ring.storage()[6000] = 9.0f;
    early.fill(2, 3000, true);
    // From 3000 backwards just 3000 frames exist, 2999 down to 0. The rest of the chunk is silent,
    // and the write index still advances by full chunks.
    EXPECT_EQ(early.at(0), s16(2999));
    EXPECT_EQ(early.at(2999), s16(0));
    EXPECT_EQ(early.at(3000), 0.0f);
    EXPECT_EQ(early.at(6000), 0.0f); // the second chunk is written as silence
    EXPECT_EQ(early.ring.writeIdx.load(), 9600u);
}

TEST(RingChunks, ForwardPastTheEndIsSilentAndStaleGenerationsAreDropped)
{
    // Chunks start at 0, 4800 and 9600 on a timeline of 6000 frames, so only the third starts past
    // the end. The value planted at 9600 must be overwritten by its silence.
    ChunkRig rig(6000);
    rig.ring.storage()[9600] = 9.0f;
    rig.fill(3, 0, false);
    EXPECT_EQ(rig.at(4799), s16(4799));
    EXPECT_EQ(rig.at(5999), s16(5999)); // a chunk that starts before the end is rendered whole
    EXPECT_EQ(rig.at(9600), 0.0f);      // one that starts at or past it is silence

    ChunkRig stale(20000);
    // The fill was started for generation 2 and the gate has moved on to 3, so its first chunk is
    // dropped before anything is published to the ring.
    stale.gate.currentGeneration = 3;
    stale.fill(5, 0, false, 2);
    EXPECT_EQ(stale.ring.writeIdx.load(), 0u);
    EXPECT_EQ(stale.counters.snapshot().supersededChunksDropped, 1u); // the rest of the plan is abandoned
}

TEST(RingChunks, FillPlansGrantWholeFreeChunks)
{
    std::vector<std::shared_ptr<AudioRingBuffer>> rings;
    for (int i = 0; i < 4; ++i)
        rings.push_back(std::make_shared<AudioRingBuffer>(240000, 1));
    // The requested 240000 frames are rounded up to the next power of two.
    EXPECT_EQ(rings[0]->capacity, 262144);
    // Ring 1 has exactly 10000 frames free, room for one chunk of 9600. Ring 2 has 9599, one frame
    // too few, and gets no plan at all.
    rings[1]->writeIdx = 262144 - 10000;
    rings[2]->writeIdx = 262144 - 9599;
    rings[3]->readIdx = 500; // reader ahead: the whole ring is free
    const auto plans = RingBufferPlaybackEngine::fillPlans(rings, 3, 9600);
    // An empty ring has room for 27 chunks but is granted 5, so one plan is bounded. The plan
    // starts at the ring's current write index.
    EXPECT_EQ(plans, (std::vector<RingBufferPlaybackEngine::RingFillPlan>{{0, 0, 5}, {1, 262144 - 10000, 1}}));
    EXPECT_EQ(RingBufferPlaybackEngine::fillPlans(rings, 4, 9600).back(),
              (RingBufferPlaybackEngine::RingFillPlan{3, 0, 5}));
    EXPECT_EQ(RingBufferPlaybackEngine::chunkFramesFor(48000), 9600);
    // A chunk is a fifth of a second, 9600 frames at 48 kHz. At 1000 Hz that would be 200 frames,
    // and 256 is used instead.
    EXPECT_EQ(RingBufferPlaybackEngine::chunkFramesFor(1000), 256);
}

TEST(TrackWindow, EqualPowerCrossfadeKeepsPowerConstant)
{
    Rendering r;
    // Staged after the reader was built, so the reader has to find essences added to the cache
    // later.
    r.staged.stageConstant(2, 48000, 4000, 8192); // 0.25
    const auto power = TimelineInterpolation::power();
    // The outgoing clip fades over its last 1000 frames and the incoming one over its first 1000,
    // so both fades cover timeline frames 1000 to 1999. Power fades follow cosine and sine, whose
    // squares add up to 1.
    CompiledClip outgoing = compiledClip(0, 2000, 0, 1);
    outgoing.envelope.fadeOutDurationFrames = 1000;
    outgoing.envelope.fadeOutInterpolation = power;
    CompiledClip incoming = compiledClip(1000, 3000, 0, 2);
    incoming.envelope.fadeInDurationFrames = 1000;
    incoming.envelope.fadeInInterpolation = power;
    const auto out = r.window(monoTrack({outgoing, incoming}), 0, 3000);
    for (std::int64_t frame = 1000; frame < 2000; frame += 7) {
        const float a = clipGainAt(outgoing.envelope, frame);
        const float b = clipGainAt(incoming.envelope, frame - 1000);
        ASSERT_NEAR(a * a + b * b, 1.0f, 1e-5f) << frame;
        // Overlapping clips are summed, each with the gain at its own clip-relative frame:
        // timeline frame f is f - 1000 in the incoming clip.
        ASSERT_EQ(out[static_cast<std::size_t>(frame)], 0.5f * a + 0.25f * b) << frame;
    }
    // At the midpoint both gains are about 0.707, so the sum is 0.75 * 0.707, roughly 0.53. Just
    // outside the overlap one clip plays alone at its full level.
    EXPECT_NEAR(out[1500], (0.5f + 0.25f) * std::numbers::sqrt2_v<float> / 2, 1e-6f);
    EXPECT_EQ(out[999], 0.5f);
    EXPECT_EQ(out[2000], 0.25f);
}
