/*
 * Measures sample rate conversion by ear-relevant figures (pitch, level, noise, channel
 * separation) and then sends real media through the writer and back. The converter pulls its
 * input: each read calls the provider for interleaved chunks until that returns zero frames, and
 * itself returns zero once everything is out. Known tones go in, and a fit of the same tone at the
 * new rate shows how much came through and what was added. The last test reads its files back with
 * AudioFile and again with libsndfile, as a second opinion on the broadcast data.
 */
#include "Turnvale/export/BWFWriter.h"
#include "Turnvale/export/ExportRateConverter.h"

#include "Turnvale/platform/AudioFile.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/support/ToneFit.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>

namespace turnvale {
namespace {

using exporttest::ScratchFolder;

// Feeds interleaved samples to a converter in chunks of `chunkFrames`.
ExportRateConverter::InputProvider chunksOf(const std::vector<float>& samples, int channels, std::size_t chunkFrames)
{
    // The provider refers to the caller's samples without copying them, so they must outlive the
    // converter; a temporary vector would dangle. The read position lives inside the lambda, which
    // is why it is mutable.
    return [&samples, channels, chunkFrames, at = std::size_t{0}](std::vector<float>& chunk) mutable {
        const std::size_t total = samples.size() / static_cast<std::size_t>(channels);
        // The last chunk may be short, and after it the count is zero, which ends the input. 2500
        // frames in chunks of 1000 come as 1000, 1000, 500 and 0.
        const std::size_t frames = std::min(chunkFrames, total - at);
        // Positions are in frames, so each offset is multiplied by the channel count to land on
        // the first sample of a frame.
        chunk.assign(samples.begin() + static_cast<std::ptrdiff_t>(at * static_cast<std::size_t>(channels)),
                     samples.begin() + static_cast<std::ptrdiff_t>((at + frames) * static_cast<std::size_t>(channels)));
        at += frames;
        return frames;
    };
}

// Drains the converter in blocks of up to 4096 frames. read counts frames, not samples, so the
// buffer and the copied range are both scaled by the channel count, and just the filled part of a
// short block is kept.
std::vector<float> convertAll(ExportRateConverter& converter)
{
    std::vector<float> out;
    std::vector<float> block(4096 * static_cast<std::size_t>(converter.channelCount()));
    while (const std::size_t n = converter.read(block.data(), 4096))
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * static_cast<std::size_t>(converter.channelCount())));
    return out;
}

TEST(ExportRateConverter, SineKeepsItsPitchAndLength)
{
    constexpr double pi = std::numbers::pi;
    std::vector<float> sine(48000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(0.5 * std::sin(2 * pi * 1000.0 * static_cast<double>(i) / 48000.0));
    auto converter = ExportRateConverter::create(48000, 44100, 1, chunksOf(sine, 1, 1000));
    ASSERT_NE(converter, nullptr);
    const auto out = convertAll(*converter);
    // One second of input must be one second of output: 44100 frames, give or take 2 for the ends.
    EXPECT_NEAR(static_cast<double>(out.size()), 44100.0, 2.0);
    double worst = 0;
    // About 2000 frames at either end are left out, where the filter also reaches past the signal.
    // Comparing sample by sample with the ideal sine checks timing too: a delay of one frame would
    // cause an error of about 0.07, far over the limit.
    for (std::size_t i = 2000; i < 42000; ++i)
        worst = std::max(worst, std::abs(out[i] - 0.5 * std::sin(2 * pi * 1000.0 * static_cast<double>(i) / 44100.0)));
    EXPECT_LT(worst, 1e-3);
    // An output rate of zero gives no converter, so callers have to check for null.
    EXPECT_EQ(ExportRateConverter::create(48000, 0, 1, chunksOf(sine, 1, 10)), nullptr);
}

using testsupport::fitTone;

// The length is cut to whole frames: 0.5 s at 48000 Hz gives 24000.
std::vector<float> tone(double hz, double rate, double seconds)
{
    return testsupport::makeTone(hz, rate, static_cast<std::size_t>(rate * seconds));
}

// Takes a ratio of amplitudes, not of power, hence the factor 20: half the amplitude is about -6
// dB.
double decibels(double ratio) { return 20 * std::log10(ratio); }

// A 1 kHz tone comes out with its distortion and noise below -120 dB (the
// float samples themselves reach about -150 dB), at each common conversion.
TEST(ExportRateConverter, ToneDistortionAndNoiseStayBelowMinus120dB)
{
    for (const auto& [from, to] : {std::pair{48000, 44100}, {44100, 48000}, {96000, 44100}, {48000, 96000}}) {
        const auto source = tone(1000, from, 1.0);
        auto converter = ExportRateConverter::create(from, to, 1, chunksOf(source, 1, 4096));
        ASSERT_NE(converter, nullptr);
        // The fit uses the output rate. Had the converter kept the old timing, the tone would sit
        // at another frequency and show up as noise.
        const auto fit = fitTone(convertAll(*converter), 1000, to);
        EXPECT_NEAR(fit.amplitude, 0.5, 1e-4);
        EXPECT_LT(fit.distortionAndNoiseDecibels(), -120.0) << from << " -> " << to;
    }
}

// Tones across the audible band keep their level within 0.01 dB.
TEST(ExportRateConverter, PassbandIsFlatTo20kHz)
{
    // The highest tone is close to the limit: at 44100 Hz nothing above 22050 Hz can be held, so
    // the filter has little room to fall off after 20 kHz.
    for (const double hz : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 20000.0}) {
        const auto source = tone(hz, 48000, 0.5);
        auto converter = ExportRateConverter::create(48000, 44100, 1, chunksOf(source, 1, 4096));
        ASSERT_NE(converter, nullptr);
        const auto fit = fitTone(convertAll(*converter), hz, 44100);
        // 0.01 dB allows an amplitude between about 0.4994 and 0.5006.
        EXPECT_LT(std::abs(decibels(fit.amplitude / 0.5)), 0.01) << hz << " Hz";
    }
}

// Channels stay apart and in step: a stereo pair of different tones comes
// out as the same two tones, neither leaking into the other.
TEST(ExportRateConverter, ChannelsStayApart)
{
    const auto left = tone(1000, 48000, 0.5);
    const auto right = tone(3000, 48000, 0.5);
    std::vector<float> interleaved(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    // The chunk size is larger than the 24000 frames there are, so the whole input arrives in a
    // single call.
    auto converter = ExportRateConverter::create(48000, 44100, 2, chunksOf(interleaved, 2, 65536));
    ASSERT_NE(converter, nullptr);
    const auto out = convertAll(*converter);
    EXPECT_NEAR(fitTone(out, 1000, 44100, 2, 0).amplitude, 0.5, 1e-4);
    EXPECT_NEAR(fitTone(out, 3000, 44100, 2, 1).amplitude, 0.5, 1e-4);
    // Each channel is searched for the other one's tone. The limit of 1e-6 lies about 114 dB below
    // the tone's own amplitude of 0.5.
    EXPECT_LT(fitTone(out, 3000, 44100, 2, 0).amplitude, 1e-6);
    EXPECT_LT(fitTone(out, 1000, 44100, 2, 1).amplitude, 1e-6);
}

TEST(ExportRateConverter, InputErrorsComeOut)
{
    // The error has to pass through read to the caller with its type intact, instead of looking
    // like the end of the input. Creation stands outside the check, so it must not pull any input
    // yet.
    auto converter = ExportRateConverter::create(48000, 44100, 2, [](std::vector<float>&) -> std::size_t {
        throw std::runtime_error("staged file vanished");
    });
    std::vector<float> block(200);
    EXPECT_THROW(converter->read(block.data(), 100), std::runtime_error);
}

TEST(ExportRateConverter, CodingHistoryAndDither)
{
    EXPECT_EQ(codingHistoryText(BWFSampleFormat::int24, 48000, 2), "A=PCM,F=48000,W=24,M=stereo,T=Turnvale\r\n");
    EXPECT_EQ(codingHistoryText(BWFSampleFormat::float32, 44100, 1), "A=PCM,F=44100,W=32,M=mono,T=Turnvale\r\n");
    // Any layout here beyond one or two channels, such as these 6, is labelled multi.
    EXPECT_EQ(codingHistoryText(BWFSampleFormat::int16, 96000, 6), "A=PCM,F=96000,W=16,M=multi,T=Turnvale\r\n");
    // Dither goes with a loss of precision: 32 bits into int24 and 24 bits into int16 get it,
    // while a target of the same width does not.
    EXPECT_FALSE(exportAppliesDither(true, 32, BWFSampleFormat::float32));
    EXPECT_TRUE(exportAppliesDither(true, 32, BWFSampleFormat::int24));
    EXPECT_FALSE(exportAppliesDither(false, 24, BWFSampleFormat::int24));
    EXPECT_TRUE(exportAppliesDither(false, 24, BWFSampleFormat::int16));
}

// Real media through the writer (and the converter), read back by libsndfile.
TEST(ExportRateConverter, FixtureMediaRoundTrips)
{
    const std::filesystem::path media = std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf/generated/mc_linked_wav_media/dialog.wav";
    if (!std::filesystem::exists(media))
        GTEST_SKIP() << "fixture " << media << " is absent";
    auto source = AudioFile::openForReading(media);
    const int channels = static_cast<int>(source->channelCount());
    const auto frames = source->length();
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    // The whole recording is held in memory, as it is the reference for the comparisons below.
    ASSERT_EQ(source->readFrames(samples, frames), frames);
    const auto rate = static_cast<std::int64_t>(source->sampleRate());

    ScratchFolder dir;
    struct Case {
        const char* name;
        BWFSampleFormat format;
        bool dither;
        std::int64_t outputRate;
    };
    // The first three cases keep the source's rate, so their files can be compared with the input
    // sample by sample. The fourth asks for 44100 Hz and goes through the converter if the source
    // has another rate.
    for (const Case& c : {Case{"i24.wav", BWFSampleFormat::int24, false, rate},
                          Case{"f32.wav", BWFSampleFormat::float32, false, rate},
                          Case{"i16d.wav", BWFSampleFormat::int16, true, rate},
                          Case{"conv.wav", BWFSampleFormat::float32, false, 44100}}) {
        BWFBroadcastExtension e;
        e.description = c.name;
        e.timeReferenceSamples = 173232000;
        e.codingHistory = codingHistoryText(c.format, rate, channels);
        auto writer = BWFWriter::open(dir.path / c.name, c.format, channels, c.outputRate, e, c.dither);
        std::vector<float> written;
        if (c.outputRate == rate) {
            // The writer is given a count of samples over all channels, not of frames.
            writer->write(samples.data(), samples.size());
            written = samples;
        } else {
            auto converter = ExportRateConverter::create(rate, c.outputRate, channels, chunksOf(samples, channels, 65536));
            ASSERT_NE(converter, nullptr);
            written = convertAll(*converter);
            writer->write(written.data(), written.size());
        }
        // The writer is still alive when the file is read back, so the file has to be completed
        // here and not left to the destructor.
        writer->finalize();

        auto back = AudioFile::openForReading(dir.path / c.name);
        EXPECT_EQ(back->sampleRate(), static_cast<double>(c.outputRate)) << c.name;
        EXPECT_EQ(back->channelCount(), source->channelCount());
        std::vector<float> read(back->length() * static_cast<std::size_t>(channels));
        back->readFrames(read, back->length());
        if (c.outputRate == rate) {
            ASSERT_EQ(back->length(), frames) << c.name;
            // Dither adds noise on purpose, so equality cannot hold. Each sample may be off by two
            // 16-bit steps, 2/32768 or about 0.00006.
            if (c.dither) {
                for (std::size_t i = 0; i < read.size(); ++i)
                    ASSERT_LE(std::abs(read[i] - samples[i]), 2.0f / 32768.0f) << i;
            } else {
                EXPECT_EQ(read, samples) << c.name; // bit-exact
            }
        } else {
            const double expected = static_cast<double>(frames) * 44100.0 / static_cast<double>(rate);
            EXPECT_NEAR(static_cast<double>(back->length()), expected, 2.0);
            // The file stores float32, so it must match the converter's output exactly, although
            // its length is only predicted to within 2 frames.
            EXPECT_EQ(read, written);
        }
        SF_INFO info {};
        SNDFILE* sf = sf_open((dir.path / c.name).c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr);
        SF_BROADCAST_INFO bext {};
        ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
        // The reference is stored as two 32-bit words; this value fits into the low one.
        EXPECT_EQ(bext.time_reference_low, 173232000u);
        // The text is built with its stated size, so stray bytes after the history would make the
        // comparison fail.
        EXPECT_EQ(std::string(bext.coding_history, bext.coding_history_size), e.codingHistory);
        sf_close(sf);
    }
}

} // namespace
} // namespace turnvale
