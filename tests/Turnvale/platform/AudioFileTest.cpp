#include "Turnvale/platform/AudioFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace turnvale;

namespace {

// Random bytes for every sample (every bit pattern of the encoding is fair),
// written raw through libsndfile so that the container is its own.
void writeRandomFile(const std::filesystem::path& path, int format, int channels, sf_count_t frames, int bytesPerSample)
{
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::mt19937 random(static_cast<unsigned>(format + channels));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames * channels * bytesPerSample));
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        // Finite floats only: the bit patterns of NaN carry no meaning to compare.
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
            bytes[i + 3] &= 0x3F;
    }
    EXPECT_EQ(sf_write_raw(file, bytes.data(), static_cast<sf_count_t>(bytes.size())),
              static_cast<sf_count_t>(bytes.size()));
    sf_close(file);
}

// libsndfile's own float conversion of frames [start, start + count).
std::vector<float> referenceFloats(const std::filesystem::path& path, sf_count_t start, sf_count_t count)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> out(static_cast<std::size_t>(count * info.channels));
    sf_seek(file, start, SEEK_SET);
    const sf_count_t got = sf_readf_float(file, out.data(), count);
    out.resize(static_cast<std::size_t>(got * info.channels));
    sf_close(file);
    return out;
}

} // namespace

// Reads decode the stored samples into exactly the floats libsndfile gives,
// bit for bit, whatever the encoding, channel count, position or read length
// (reads longer than the internal step included), and stop at the end.
TEST(AudioFile, ReadsMatchLibsndfileBitForBit)
{
    testsupport::ScratchFolder folder;
    struct Row {
        const char* name;
        int format;
        int bytesPerSample;
        int channels;
    };
    const std::vector<Row> rows {
        {"wav16 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1},
        {"wav24 mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 1},
        {"wav24 stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 2},
        {"wav32 int 3ch", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 4, 3},
        {"wav float stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4, 2},
        {"wavex 24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 3, 2},
        {"rf64 16", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 1},
        {"big-endian RIFX 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 3, 1},
        {"aiff 24 (big-endian)", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 3, 2},
        {"wav 8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 1},
    };
    constexpr sf_count_t frames = 100'003; // several internal steps, odd tail
    struct Read {
        std::uint64_t start;
        std::uint64_t count;
    };
    // The short first read leaves a small buffer that the longer ones must grow.
    const std::vector<Read> reads{{3, 7}, {0, frames}, {1, 5}, {77'777, 40'000}, {frames - 1, 10}, {frames, 3}};
    for (const Row& row : rows) {
        const auto path = folder.path() / (std::string(row.name) + ".audio");
        writeRandomFile(path, row.format, row.channels, frames, row.bytesPerSample);
        const auto file = AudioFile::openForReading(path);
        ASSERT_EQ(file->length(), static_cast<std::uint64_t>(frames)) << row.name;
        for (const Read& read : reads) {
            std::vector<float> got(static_cast<std::size_t>(read.count) * static_cast<std::size_t>(row.channels));
            file->seek(read.start);
            const std::uint64_t n = file->readFrames(got, read.count);
            got.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(row.channels));
            const std::vector<float> expected = referenceFloats(path, static_cast<sf_count_t>(read.start),
                                                                static_cast<sf_count_t>(read.count));
            ASSERT_EQ(got.size(), expected.size()) << row.name << " at " << read.start;
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(expected[i]))
                    << row.name << " sample " << i << " of the read at " << read.start;
        }
    }
}

// The extremes of 24-bit PCM, where a wrong sign extension or scale shows.
TEST(AudioFile, TwentyFourBitExtremes)
{
    testsupport::ScratchFolder folder;
    const auto path = folder.path() / "extremes.wav";
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    // 0x800000 (most negative), 0x7FFFFF (most positive), -1, 0, 1.
    const std::uint8_t bytes[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0};
    sf_write_raw(out, bytes, sizeof bytes);
    sf_close(out);
    const auto file = AudioFile::openForReading(path);
    std::vector<float> samples(5);
    ASSERT_EQ(file->readFrames(samples, 5), 5u);
    const std::vector<float> expected {-1.0f, 8388607.0f / 8388608.0f, -1.0f / 8388608.0f, 0.0f, 1.0f / 8388608.0f};
    EXPECT_EQ(samples, expected);
}
