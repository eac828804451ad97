#include "Turnvale/staging/SampleCodingJudgement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using Coding = SampleCodingJudgement::Coding;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFrames = 48000;

void appendLE(Bytes& out, std::uint32_t word)
{
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
}

Bytes floats(const std::vector<double>& values)
{
    Bytes out;
    for (const double value : values)
        appendLE(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
    return out;
}

Bytes integers(const std::vector<double>& values)
{
    Bytes out;
    for (const double value : values)
        appendLE(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(
                          std::clamp(std::round(value * 2147483648.0), -2147483648.0, 2147483647.0))));
    return out;
}

// `channels` interleaved tones at 48 kHz, each a radian further on.
std::vector<double> tone(double hz, double amplitude, double offset = 0, int channels = 1)
{
    std::vector<double> out;
    for (int i = 0; i < kFrames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(offset + amplitude * std::sin(2 * M_PI * hz * i / 48000.0 + c));
    return out;
}

// Deterministic noise: white (each sample a sum of four uniform draws) or,
// with `smoothing`, low-passed.
std::vector<double> noise(double level, double smoothing = 0)
{
    std::vector<double> out;
    std::uint32_t seed = 7;
    double held = 0;
    for (int i = 0; i < kFrames; ++i) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1664525u + 1013904223u;
            sum += static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        }
        held = smoothing * held + (1 - smoothing) * sum * level;
        out.push_back(held);
    }
    return out;
}

Coding judged(const Bytes& samples, std::uint16_t channels = 1)
{
    SampleCodingJudgement judgement(channels);
    // In pieces of an odd number of samples, that split stereo frames.
    for (std::size_t at = 0; at < samples.size(); at += 4004)
        judgement.add(std::span(samples).subspan(at, std::min<std::size_t>(4004, samples.size() - at)));
    return judgement.coding();
}

// Sound read the way it is coded is sound; read the other way it never is:
// tones of every pitch at every level, on an offset and not, noise white and
// coloured, stereo, and floating point with overs, a fade far below hearing
// or samples that are not a number, each judged as what it holds. What is
// sound under neither reading, or silence, is told apart.
TEST(SampleCodingJudgement, EachRecordIsJudgedByTheReadingThatIsSound)
{
    struct Row {
        std::string name;
        Bytes samples;
        Coding coding;
        std::uint16_t channels = 1;
    };
    std::vector<Row> rows;
    for (const double hz : {50.0, 441.0, 1000.0, 5000.0, 10000.0, 15000.0}) {
        const std::string at = " at " + std::to_string(static_cast<int>(hz)) + " Hz";
        rows.push_back({"float tone" + at, floats(tone(hz, 0.5)), Coding::floatingPoint});
        rows.push_back({"float tone at +12 dBFS" + at, floats(tone(hz, 3.98)), Coding::floatingPoint});
        rows.push_back({"float tone at -100 dBFS" + at, floats(tone(hz, 1e-5)), Coding::floatingPoint});
        rows.push_back({"integer tone" + at, integers(tone(hz, 0.5)), Coding::integer});
        rows.push_back({"integer tone at -1 dBFS" + at, integers(tone(hz, 0.89)), Coding::integer});
        rows.push_back({"integer tone at -60 dBFS" + at, integers(tone(hz, 0.001)), Coding::integer});
        rows.push_back({"integer tone at -120 dBFS" + at, integers(tone(hz, 1e-6)), Coding::integer});
        rows.push_back({"integer tone on -0.3" + at, integers(tone(hz, 0.2, -0.3)), Coding::integer});
    }
    for (const double hz : {50.0, 441.0, 1000.0, 5000.0}) {
        const std::string at = " at " + std::to_string(static_cast<int>(hz)) + " Hz";
        rows.push_back({"integer tone on +0.3" + at, integers(tone(hz, 0.2, 0.3)), Coding::integer});
        rows.push_back({"integer tone on +0.45" + at, integers(tone(hz, 0.1, 0.45)), Coding::integer});
        rows.push_back({"float tone on +0.3" + at, floats(tone(hz, 0.2, 0.3)), Coding::floatingPoint});
        rows.push_back({"float tone on -0.3" + at, floats(tone(hz, 0.2, -0.3)), Coding::floatingPoint});
    }
    rows.push_back({"float white noise", floats(noise(0.4)), Coding::floatingPoint});
    rows.push_back({"float low-passed noise", floats(noise(2, 0.95)), Coding::floatingPoint});
    rows.push_back({"integer white noise", integers(noise(0.4)), Coding::integer});
    rows.push_back({"integer white noise at full scale", integers(noise(1.7)), Coding::integer});
    rows.push_back({"integer low-passed noise", integers(noise(2, 0.95)), Coding::integer});
    rows.push_back({"integer dither at -134 dBFS", integers(noise(1e-6)), Coding::integer});
    rows.push_back({"float stereo", floats(tone(441, 0.5, 0, 2)), Coding::floatingPoint, 2});
    rows.push_back({"integer stereo", integers(tone(441, 0.5, 0, 2)), Coding::integer, 2});
    {
        std::vector<double> fade = tone(441, 0.5);
        for (int i = 0; i < kFrames; ++i)
            fade[static_cast<std::size_t>(i)] *= std::pow(10.0, -i / 1000.0); // to -960 dB: through the denormals
        rows.push_back({"float fading far below hearing", floats(fade), Coding::floatingPoint});
    }
    {
        Bytes withNaN = floats(tone(441, 0.5));
        for (std::size_t i = 20000; i < 28000; ++i)
            std::fill_n(withNaN.begin() + static_cast<std::ptrdiff_t>(4 * i), 4, std::uint8_t{0xFF});
        rows.push_back({"float with 8000 samples not a number", withNaN, Coding::floatingPoint});
        Bytes mostlyNaN = withNaN;
        std::fill_n(mostlyNaN.begin(), 4 * 30000, std::uint8_t{0xFF});
        rows.push_back({"float with 30000 samples not a number", mostlyNaN, Coding::neither});
    }
    // Floating point scaled as 16-bit integers are: most beyond any level.
    rows.push_back({"float at 16-bit integers' scale", floats(tone(441, 16000)), Coding::neither});
    rows.push_back({"silence", Bytes(4 * kFrames, 0), Coding::unjudged});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(judged(row.samples, row.channels), row.coding);
    }
}

// The samples that are not sound read as floating point are counted: not a
// number, infinities, and those far beyond any level.
TEST(SampleCodingJudgement, CountsTheSamplesThatAreNotSoundAsFloatingPoint)
{
    std::vector<double> values = tone(441, 0.5);
    values[10] = std::numeric_limits<double>::quiet_NaN();
    values[11] = -std::numeric_limits<double>::infinity();
    values[12] = 1001;
    values[13] = -999; // an over, but sound
    SampleCodingJudgement judgement(1);
    judgement.add(floats(values));
    EXPECT_EQ(judgement.coding(), Coding::floatingPoint);
    EXPECT_EQ(judgement.unsoundFloatCount(), 3u);
}

} // namespace
} // namespace turnvale
