/*
 * Drives an audio graph without a sound card: a test hands it a source callback, pulls output
 * frames by hand and compares them with what the source must have given. Because the source's
 * samples follow from their frame number, the passthrough tests recompute the expected output and
 * compare it exactly, while the varispeed tests judge pitch, peak and frames consumed within
 * tolerances. The usual order is setSource, start, then pulls, with speed, grain or silence
 * changed between pulls. The later tests cover grains, a missing device, a stopped graph and
 * samples that are not finite.
 */
#include "Turnvale/platform/audio/OfflineAudioGraph.h"

#include "tests/Turnvale/platform/audio/AudioTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace turnvale;
using turnvale::test::estimateFrequency;
using turnvale::test::peakOf;
using turnvale::test::SineSource;

namespace {

// Distinct, non-trivial values per frame and channel, so any dropped, repeated or
// altered frame shows.
float patternValue(std::uint64_t frame, int channel)
{
    // The modulus keeps the value below 65521, so the result lies from -0.5 up to but not
    // including 0.5. Frame 0 gives -0.5 on the left and 40503 / 65521 - 0.5, about 0.118, on the
    // right, so swapped channels show too. A channel repeats only after 65521 frames, more than
    // any test here pulls in one comparison.
    const std::uint64_t mixed = (frame * 2654435761U + static_cast<std::uint64_t>(channel) * 40503U) % 65521U;
    return static_cast<float>(mixed) / 65521.0f - 0.5f;
}

struct PatternSource {
    // The number of the next frame to give, which is also the count of frames asked for so far.
    std::uint64_t next = 0;
    // Kept so a test can check that the graph splits a long pull into calls no larger than the
    // maximum given to setSource.
    std::uint32_t largestCall = 0;
    bool silent = false;
    // Static, since the graph takes a plain function and a context pointer; the source object must
    // therefore outlive the pulls.
    static bool render(void* context, float* left, float* right, std::uint32_t frames)
    {
        auto& self = *static_cast<PatternSource*>(context);
        self.largestCall = std::max(self.largestCall, frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = self.silent ? 0.0f : patternValue(self.next + i, 0);
            right[i] = self.silent ? 0.0f : patternValue(self.next + i, 1);
        }
        // The count moves on during silence as well, so after a silent stretch the pattern resumes
        // at `next`, not where the sound stopped.
        self.next += frames;
        // True tells the graph that this block was silence.
        return self.silent;
    }
};

struct Pulled {
    std::vector<float> left;
    std::vector<float> right;
};

// Pulls `frames` in blocks of `block`, the last one shorter where they do not divide: 12305 frames
// by 512 are 24 blocks and one of 17. `block` must not be zero, or the loop would never advance.
Pulled pullFrames(OfflineAudioGraph& graph, std::size_t frames, std::uint32_t block)
{
    Pulled out{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t done = 0; done < frames;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
        graph.pull(out.left.data() + done, out.right.data() + done, n);
        done += n;
    }
    return out;
}

// `from` must not exceed the number of samples; equal to it, the result is empty.
std::vector<float> tail(const std::vector<float>& samples, std::size_t from)
{
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()};
}

} // namespace

TEST(OfflineAudioGraph, MatchingRatesAtUnitySpeedPassTheSourceThroughBitExact)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const std::uint32_t block : {64U, 512U, 4096U}) {
            // With 256 the larger pulls need several source calls; with 16384 a single call could
            // serve any of them.
            for (const std::uint32_t maxFrames : {256U, 16384U}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block << ", source max " << maxFrames);
                OfflineAudioGraph graph(rate);
                PatternSource source;
                graph.setSource(&PatternSource::render, &source, rate, maxFrames);
                graph.start();
                // The 17 odd frames end the run with a partial block at every block size tried.
                const std::size_t frames = 3 * 4096 + 17;
                const Pulled out = pullFrames(graph, frames, block);
                // Equality, not a lower bound: in passthrough the graph may not read ahead of what
                // was pulled. It is an assertion because a wrong count makes the comparison below
                // meaningless.
                ASSERT_EQ(source.next, frames);
                EXPECT_LE(source.largestCall, maxFrames);
                // Differences are counted and checked once, so a shifted stream gives one failure
                // rather than thousands.
                std::size_t mismatches = 0;
                for (std::size_t i = 0; i < frames; ++i)
                    mismatches += (out.left[i] != patternValue(i, 0)) + (out.right[i] != patternValue(i, 1));
                EXPECT_EQ(mismatches, 0U);
                EXPECT_EQ(graph.sourceFramesRendered(), frames);
                EXPECT_EQ(graph.presentationLatencySeconds(), 0.0);
            }
        }
    }
}

TEST(OfflineAudioGraph, VarispeedConsumesSourceAtSpeedAndPitchFollows)
{
    struct Row {
        double engineRate;
        double deviceRate;
        float speed;
        // Speed alone moves the pitch; the two rates must cancel out, so 96 kHz into 48 kHz at
        // half speed is 500 Hz.
        double expectedHz; // of a 1 kHz source
    };
    const std::vector<Row> rows = {
        {48000, 48000, 2.0f, 2000},  {48000, 48000, 0.5f, 500}, {44100, 48000, 1.0f, 1000},
        {96000, 48000, 0.5f, 500},   {48000, 44100, 4.0f, 4000}, {44100, 44100, 0.25f, 250},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.engineRate << " -> " << row.deviceRate << " at " << row.speed);
        OfflineAudioGraph graph(row.deviceRate);
        SineSource source;
        source.sampleRateHz = row.engineRate;
        graph.setSource(&SineSource::render, &source, row.engineRate, 16384);
        graph.setVarispeedRate(row.speed);
        EXPECT_EQ(graph.varispeedRate(), row.speed);
        graph.start();
        const std::size_t frames = static_cast<std::size_t>(row.deviceRate); // one second
        const Pulled out = pullFrames(graph, frames, 512);

        // For the row 48000 to 44100 at speed 4, one second of output is 44100 frames and needs
        // 44100 * 48000 * 4 / 44100 = 192000 source frames.
        const double expectedConsumed = static_cast<double>(frames) * row.engineRate * row.speed / row.deviceRate;
        const auto consumed = static_cast<double>(source.framesRendered.load());
        // Output cannot be made from frames not yet read, so consuming fewer would mean some were
        // repeated or invented.
        EXPECT_GE(consumed, expectedConsumed);
        // What runs ahead is bounded by a source block plus the converter's reach.
        EXPECT_LE(consumed, expectedConsumed + 8192);
        EXPECT_EQ(graph.sourceFramesRendered(), source.framesRendered.load());

        // The first 4096 frames are left out of the pitch and peak checks, so the converter's
        // start does not count in them.
        const std::size_t settled = 4096;
        EXPECT_NEAR(estimateFrequency(tail(out.left, settled), row.deviceRate), row.expectedHz,
                    row.expectedHz * 0.002);
        EXPECT_NEAR(peakOf(out.left, settled), 0.5f, 0.02f);
        EXPECT_NEAR(peakOf(out.right, settled), 0.5f, 0.02f);
        // The latency now includes what the varispeed holds ahead of the output.
        EXPECT_GT(graph.presentationLatencySeconds(), 0.0);
        EXPECT_LT(graph.presentationLatencySeconds(), 0.25);
    }
}

TEST(OfflineAudioGraph, ReturnsToExactPassthroughOnlyAfterTheSourceWentSilent)
{
    OfflineAudioGraph graph(48000);
    PatternSource source;
    graph.setSource(&PatternSource::render, &source, 48000, 16384);
    graph.start();
    graph.setVarispeedRate(2.0f);
    pullFrames(graph, 4096, 512);
    graph.setVarispeedRate(1.0f);
    // Unity speed alone does not bring passthrough back, since the resampler still holds sound;
    // silence lets the switch happen with nothing audible lost.
    source.silent = true;
    const Pulled quiet = pullFrames(graph, 32768, 512);
    // Only the second half must be exactly zero, which leaves the first 16384 frames for the held
    // sound to run out.
    EXPECT_EQ(peakOf(tail(quiet.left, 16384)), 0.0f);

    source.silent = false;
    // Taken after the quiet pull, so the comparison also proves that nothing is still held: the
    // next output frame must be the source's next frame.
    const std::uint64_t first = source.next;
    const Pulled out = pullFrames(graph, 2048, 512);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < out.left.size(); ++i)
        mismatches += (out.left[i] != patternValue(first + i, 0)) + (out.right[i] != patternValue(first + i, 1));
    EXPECT_EQ(mismatches, 0U);
    EXPECT_EQ(graph.presentationLatencySeconds(), 0.0);
}

TEST(OfflineAudioGraph, LeavingVarispeedWhileTheSourcePlaysDropsNothing)
{
    // Back at unity speed while the tone plays, the chain keeps resampling: switching to
    // passthrough then would drop what the resampler holds and jump the tone's phase.
    OfflineAudioGraph graph(48000);
    SineSource tone;
    graph.setSource(&SineSource::render, &tone, 48000, 16384);
    graph.start();
    graph.setVarispeedRate(2.0f);
    const Pulled shuttle = pullFrames(graph, 8192, 512);
    graph.setVarispeedRate(1.0f);
    const Pulled out = pullFrames(graph, 8192, 512);
    // The tone (2 kHz at double speed) moves at most 2 pi 2000 0.5 / 48000 = 0.131 per
    // frame; a dropped stretch jumps further.
    float largestStep = std::fabs(out.left[0] - shuttle.left.back());
    // Starts at 1 because the step across the two pulls, where the speed changed, is already the
    // initial value of `largestStep`.
    for (std::size_t i = 1; i < out.left.size(); ++i)
        largestStep = std::max(largestStep, std::fabs(out.left[i] - out.left[i - 1]));
    EXPECT_LT(largestStep, 0.14f);
}

TEST(OfflineAudioGraph, GrainIsAddedAfterTheVarispeedAndEnds)
{
    OfflineAudioGraph graph(48000);
    PatternSource source;
    graph.setSource(&PatternSource::render, &source, 48000, 16384);
    graph.start();
    std::vector<float> left(480, 0.25f);
    std::vector<float> right(480, -0.125f);
    graph.playGrain(left, right, 48000);
    // In blocks of 300 the 480-frame grain ends 180 frames into the second block, so its end is
    // tested inside a block. The channels carry different levels to show a swap.
    const Pulled out = pullFrames(graph, 1024, 300);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        const float grainLeft = i < 480 ? 0.25f : 0.0f;
        const float grainRight = i < 480 ? -0.125f : 0.0f;
        ASSERT_EQ(out.left[i], patternValue(i, 0) + grainLeft) << i;
        ASSERT_EQ(out.right[i], patternValue(i, 1) + grainRight) << i;
    }

    // A new grain starts from its own beginning; stopGrain silences it at once.
    graph.clearSource();
    graph.playGrain(std::vector<float>(1000, 0.5f), std::vector<float>(1000, 0.5f), 48000);
    EXPECT_EQ(peakOf(pullFrames(graph, 100, 100).left), 0.5f);
    // The grain before still has 900 frames to play. Were it mixed in or queued behind this one,
    // frame 10 would be 0.5 instead of silence.
    graph.playGrain(std::vector<float>(10, 0.75f), std::vector<float>(10, 0.75f), 48000);
    const Pulled restarted = pullFrames(graph, 100, 100);
    EXPECT_EQ(restarted.left[9], 0.75f);
    EXPECT_EQ(restarted.left[10], 0.0f);
    graph.playGrain(std::vector<float>(1000, 0.5f), std::vector<float>(1000, 0.5f), 48000);
    graph.stopGrain();
    EXPECT_EQ(peakOf(pullFrames(graph, 100, 100).left), 0.0f);
}

TEST(OfflineAudioGraph, GrainAtAnotherRateIsResampledToTheDeviceRate)
{
    OfflineAudioGraph graph(48000);
    graph.start();
    const double grainRate = 24000;
    std::vector<float> grain(2400); // 100 ms of 1 kHz
    for (std::size_t i = 0; i < grain.size(); ++i)
        grain[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / grainRate));
    // 2400 frames at 24 kHz become 4800 at 48 kHz. If the grain's rate were ignored, it would end
    // after 2400 frames and sound at 2 kHz.
    graph.playGrain(grain, grain, grainRate);
    const Pulled out = pullFrames(graph, 9600, 512);
    // 100 ms at 48 kHz: the pitch is kept and nothing is heard after it.
    const std::vector<float> middle(out.left.begin() + 500, out.left.begin() + 4300);
    EXPECT_NEAR(estimateFrequency(middle, 48000), 1000, 2);
    EXPECT_NEAR(peakOf(middle), 0.5f, 0.02f);
    // The 64 frames past 4800 allow for the resampler's tail.
    EXPECT_EQ(peakOf(tail(out.left, 4800 + 64)), 0.0f);
    // The last 100 frames must still sound, so a grain cut short fails here.
    EXPECT_GT(peakOf(std::vector<float>(out.left.begin() + 4700, out.left.begin() + 4800)), 0.1f);
}

TEST(OfflineAudioGraph, WithoutAnOutputDeviceStartIsDeclined)
{
    // An output rate of 0 stands for having no device.
    OfflineAudioGraph graph(0);
    EXPECT_EQ(graph.outputFormat(), (AudioStreamFormat{0, 0}));
    // Caught by hand rather than with EXPECT_THROW because the message is checked as well.
    try {
        graph.start();
        FAIL() << "start succeeded without a device";
    } catch (const AudioOutputError& error) {
        EXPECT_EQ(std::string(error.what()), "no audio output device");
    }
    EXPECT_FALSE(graph.isRunning());
    EXPECT_FALSE(graph.deviceName().has_value());

    OfflineAudioGraph present(44100);
    EXPECT_EQ(present.outputFormat(), (AudioStreamFormat{44100, 2}));
    present.start();
    present.start(); // starting a running graph does nothing
    EXPECT_TRUE(present.isRunning());
    present.setOutputRate(0); // the device went away
    EXPECT_FALSE(present.isRunning());
    EXPECT_THROW(present.start(), AudioOutputError);
}

TEST(OfflineAudioGraph, StoppedGraphPullsNothingFromTheSource)
{
    OfflineAudioGraph graph(48000);
    PatternSource source;
    graph.setSource(&PatternSource::render, &source, 48000, 512);
    const Pulled out = pullFrames(graph, 512, 512);
    EXPECT_EQ(source.next, 0U);
    EXPECT_EQ(peakOf(out.left), 0.0f);
    graph.start();
    pullFrames(graph, 512, 512);
    graph.stop();
    pullFrames(graph, 512, 512);
    // Still the 512 frames of the one pull made while running; neither the pull before start nor
    // the one after stop reached the source.
    EXPECT_EQ(source.next, 512U);

    int changes = 0;
    graph.setOnConfigurationChange([&] { ++changes; });
    graph.simulateConfigurationChange();
    EXPECT_EQ(changes, 1);
    graph.setStreamLatencySeconds(0.02);
    // With the varispeed unused the graph adds no latency of its own, so only the stream's
    // remains.
    EXPECT_DOUBLE_EQ(graph.presentationLatencySeconds(), 0.02);
}

// Whatever a source or a grain holds, no sample that is not a number reaches
// the output: passing through, each is silence and every other sample is the
// source's; through the varispeed, every sample is finite.
TEST(OfflineAudioGraph, NoSampleThatIsNotANumberReachesTheOutput)
{
    struct NotANumberSource {
        std::uint64_t next = 0;
        static float value(std::uint64_t frame, int channel)
        {
            // The channel shifts the cycle by one, so the bad samples of left (frames 1, 3 and 5
            // of seven) and right (0, 2 and 4) never share a frame. Silencing a whole frame for
            // one bad channel would therefore fail the test.
            switch ((frame + static_cast<std::uint64_t>(channel)) % 7) {
            case 1:
                return std::numeric_limits<float>::quiet_NaN();
            case 3:
                return std::numeric_limits<float>::infinity();
            case 5:
                return -std::numeric_limits<float>::infinity();
            default:
                return patternValue(frame, channel);
            }
        }
        static bool render(void* context, float* left, float* right, std::uint32_t frames)
        {
            auto& self = *static_cast<NotANumberSource*>(context);
            for (std::uint32_t i = 0; i < frames; ++i) {
                left[i] = value(self.next + i, 0);
                right[i] = value(self.next + i, 1);
            }
            self.next += frames;
            return false;
        }
    };
    for (const std::uint32_t block : {64U, 4096U}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        OfflineAudioGraph graph(48000);
        NotANumberSource source;
        graph.setSource(&NotANumberSource::render, &source, 48000, 16384);
        graph.start();
        const Pulled out = pullFrames(graph, 8192, block);
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            const float left = NotANumberSource::value(i, 0);
            const float right = NotANumberSource::value(i, 1);
            // The expected value is chosen with isfinite first, since a NaN never compares equal,
            // even to itself.
            ASSERT_EQ(out.left[i], std::isfinite(left) ? left : 0.0f) << i;
            ASSERT_EQ(out.right[i], std::isfinite(right) ? right : 0.0f) << i;
        }
        // A resampler blends neighbouring samples, so one NaN let into it could spread to good
        // ones. Exact values cannot be expected here, only finite ones.
        graph.setVarispeedRate(1.5f);
        graph.playGrain(std::vector<float>(100, std::numeric_limits<float>::quiet_NaN()),
            std::vector<float>(100, std::numeric_limits<float>::infinity()), 48000);
        const Pulled varied = pullFrames(graph, 8192, block);
        for (std::size_t i = 0; i < varied.left.size(); ++i)
            ASSERT_TRUE(std::isfinite(varied.left[i]) && std::isfinite(varied.right[i])) << i;
    }
}
