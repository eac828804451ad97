#include "Turnvale/staging/SampleCodingJudgement.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace turnvale {

// The judgement's outcome by name, in a failure's words.
void PrintTo(SampleCodingJudgement::Coding coding, std::ostream* out)
{
    constexpr const char* names[] = {"unjudged", "floatingPoint", "integer", "neither"};
    *out << names[static_cast<int>(coding)];
}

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

// `values` scaled to an RMS of `dB` below full scale.
std::vector<double> atRMS(std::vector<double> values, double dB)
{
    double squares = 0;
    for (const double value : values)
        squares += value * value;
    const double scale = std::pow(10.0, dB / 20) / std::sqrt(squares / static_cast<double>(values.size()));
    for (double& value : values)
        value *= scale;
    return values;
}

// Pink noise: white noise through three poles.
std::vector<double> pink()
{
    std::vector<double> out;
    double b0 = 0, b1 = 0, b2 = 0;
    for (const double w : noise(1)) {
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        out.push_back(b0 + b1 + b2 + w * 0.1848);
    }
    return out;
}

// A logarithmic sweep from 20 Hz to 20 kHz.
std::vector<double> sweep(double amplitude)
{
    std::vector<double> out;
    const double k = std::log(1000.0);
    for (int i = 0; i < kFrames; ++i) {
        const double t = i / 48000.0;
        out.push_back(amplitude * std::sin(2 * M_PI * 20 * (std::exp(k * t) - 1) / k));
    }
    return out;
}

// Notes of a few harmonics, each fading, a chord at a time.
std::vector<double> music()
{
    std::vector<double> out;
    const double roots[] = {220, 261.63, 329.63, 392};
    for (int i = 0; i < kFrames; ++i) {
        const double t = (i % 12000) / 48000.0;
        const double root = roots[i / 12000];
        double sum = 0;
        for (int h = 1; h <= 5; ++h)
            sum += std::sin(2 * M_PI * root * h * i / 48000.0) / h + 0.5 * std::sin(2 * M_PI * root * 1.5 * h * i / 48000.0) / h;
        out.push_back(0.2 * std::exp(-4 * t) * sum);
    }
    return out;
}

// Syllables of low-passed noise at four a second, with pauses between.
std::vector<double> speech()
{
    std::vector<double> out = noise(1, 0.8);
    for (int i = 0; i < kFrames; ++i) {
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 4 * i / 48000.0));
        out[static_cast<std::size_t>(i)] *= 0.9 * envelope * envelope * (i % 24000 < 18000 ? 1 : 0);
    }
    return out;
}

// Linear timecode at 25 frames a second: biphase mark of 2000 bits a second
// between -level and +level, its edges instant or ramped over `ramp` samples.
std::vector<double> timecode(double level, int ramp = 0)
{
    std::vector<double> edged;
    std::uint32_t seed = 11;
    double held = level;
    for (int bit = 0; bit < kFrames / 24; ++bit) {
        seed = seed * 1664525u + 1013904223u;
        held = -held; // every bit begins with an edge, a one has another midway
        edged.insert(edged.end(), 12, held);
        if (seed >> 31)
            held = -held;
        edged.insert(edged.end(), 12, held);
    }
    std::vector<double> out;
    double sum = 0;
    for (int i = 0; i < kFrames; ++i) {
        sum += edged[static_cast<std::size_t>(i)];
        if (ramp > 0 && i >= ramp)
            sum -= edged[static_cast<std::size_t>(i - ramp)];
        out.push_back(ramp > 0 && i >= ramp ? sum / ramp : edged[static_cast<std::size_t>(i)]);
    }
    return out;
}

// A 1 kHz square between -level and +level.
std::vector<double> square(double level)
{
    std::vector<double> out;
    for (int i = 0; i < kFrames; ++i)
        out.push_back(i % 48 < 24 ? level : -level);
    return out;
}

// Single samples of `level` among silence, ten a second, of alternating sign
// where `bipolar`.
std::vector<double> impulses(double level, bool bipolar)
{
    std::vector<double> out(kFrames, 0.0);
    for (int i = 0; i < kFrames; i += 4800)
        out[static_cast<std::size_t>(i)] = bipolar && i % 9600 ? -level : level;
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
        rows.push_back({"float with 30000 samples not a number", mostlyNaN, Coding::floatingPoint});
    }
    // What a turnover holds, both ways coded.
    const std::vector<std::pair<std::string, std::vector<double>>> material{
        {"music", music()},
        {"a sweep", sweep(0.7)},
        {"speech", speech()},
        {"a tone at -90 dBFS", tone(1000, 3.2e-5)},
        {"white noise at -6 dBFS", atRMS(noise(1), -6)},
        {"white noise at -30 dBFS", atRMS(noise(1), -30)},
        {"white noise at -60 dBFS", atRMS(noise(1), -60)},
        {"pink noise at -6 dBFS", atRMS(pink(), -6)},
        {"pink noise at -30 dBFS", atRMS(pink(), -30)},
        {"pink noise at -60 dBFS", atRMS(pink(), -60)},
        {"smoothed timecode", timecode(0.5, 8)},
        {"impulses of both signs", impulses(0.4, true)},
    };
    for (const auto& [name, values] : material) {
        rows.push_back({"float " + name, floats(values), Coding::floatingPoint});
        rows.push_back({"integer " + name, integers(values), Coding::integer});
    }
    rows.push_back({"float tone at a denormal level", floats(tone(441, 1e-39)), Coding::floatingPoint});
    {
        std::vector<double> values = tone(441, 0.5);
        values[1000] = std::numeric_limits<double>::quiet_NaN();
        values[2000] = std::numeric_limits<double>::infinity();
        values[3000] = -std::numeric_limits<double>::infinity();
        rows.push_back({"float with a few not a number and infinite", floats(values), Coding::floatingPoint});
    }
    // Floating point scaled as 16-bit integers are: most beyond any level.
    rows.push_back({"float at 16-bit integers' scale", floats(tone(441, 16000)), Coding::neither});
    rows.push_back({"silence", Bytes(4 * kFrames, 0), Coding::unjudged});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(judged(row.samples, row.channels), row.coding);
    }
}

// Records whose two readings look alike are judged by the sound they hold,
// never read the louder way where the samples cannot tell: floating point of
// denormals only is silence; integers stepping between a few levels (a
// square, timecode) play as integers at every level, their floating point
// beyond full scale or not a number; floating point whose samples are not a
// number in any share plays its finite samples; integers a little above
// silence are no floating point at 1e-38. Floating point stepping between
// levels within full scale plays as the quieter reading: floating point at
// 0.25, its integers (at 0.5) at 1.0.
TEST(SampleCodingJudgement, RecordsThatReadAlikeBothWaysAreJudgedByTheSoundTheyHold)
{
    struct Row {
        std::string name;
        Bytes samples;
        Coding coding;
        std::uint64_t notSound = 0; // read as floating point
        std::uint16_t channels = 1;
    };
    std::vector<Row> rows;
    {
        std::vector<double> denormals(kFrames, 0.0);
        for (std::size_t i = 0; i < denormals.size(); i += 97)
            denormals[i] = (i % 2 ? -1 : 1) * 3e-40 * static_cast<double>(i % 7 + 1);
        rows.push_back({"float denormal noise", floats(atRMS(noise(1), -780)), Coding::floatingPoint});
        rows.push_back({"float denormals among zeros", floats(denormals), Coding::floatingPoint});
        // Far below any recording, but crossing zero as floating point does.
        rows.push_back({"float noise at -740 dBFS", floats(atRMS(noise(1), -740)), Coding::floatingPoint});
        rows.push_back({"float tone at -400 dBFS", floats(tone(441, 1e-20)), Coding::floatingPoint});
    }
    for (const double level : {0.25, 0.5, 0.9, 1.0}) {
        const std::string at = " at " + std::to_string(level);
        rows.push_back({"integer square" + at, integers(square(level)), Coding::integer});
        rows.push_back({"integer timecode" + at, integers(timecode(level)), Coding::integer});
        rows.push_back({"integer stereo square and timecode" + at,
            integers([&] {
                std::vector<double> both;
                const std::vector<double> left = square(level), right = timecode(level);
                for (std::size_t i = 0; i < left.size(); ++i)
                    both.insert(both.end(), {left[i], right[i]});
                return both;
            }()),
            Coding::integer, 0, 2});
        rows.push_back({"integer impulses" + at, integers(impulses(level, false)), Coding::integer});
    }
    {
        // Ten a second on a floor whose floating point is 2^-95: that
        // reading is the quieter, but leaps to 2.0.
        std::vector<double> pulses = impulses(0.375, false);
        for (double& value : pulses)
            value += 0.125;
        rows.push_back({"integer impulses at 0.5 on +0.125", integers(pulses), Coding::integer});
    }
    rows.push_back({"float square at 0.25", floats(square(0.25)), Coding::floatingPoint});
    rows.push_back({"float timecode at 0.5", floats(timecode(0.5)), Coding::floatingPoint});
    rows.push_back({"float impulses at 0.5", floats(impulses(0.5, true)), Coding::floatingPoint});
    rows.push_back({"float square at 1.0, its integers quieter", floats(square(1.0)), Coding::integer});
    {
        // Not a number in a run, scattered over half, and over all but one
        // sample in a hundred, as whichever word a writer gives it.
        const Bytes clean = floats(tone(441, 0.5));
        const Bytes noisy = floats(atRMS(noise(1), -12));
        for (const std::uint32_t nan : {0x7FC0'0000u, 0xFFFF'FFFFu, 0x7F80'0000u}) {
            const std::string as = fmt::format(" ({:08X})", nan);
            Bytes run = clean, scattered = clean, mostly = noisy;
            std::uint32_t seed = 3;
            std::uint64_t half = 0, most = 0;
            const auto put = [nan](Bytes& into, std::size_t i) {
                std::copy_n(reinterpret_cast<const std::uint8_t*>(&nan), 4, into.begin() + static_cast<std::ptrdiff_t>(4 * i));
            };
            for (std::size_t i = 0; i < kFrames; ++i) {
                if (i >= kFrames / 2)
                    put(run, i);
                seed = seed * 1664525u + 1013904223u;
                if (seed >> 31) {
                    put(scattered, i);
                    ++half;
                }
                if ((seed >> 8) % 100 < 99) {
                    put(mostly, i);
                    ++most;
                }
            }
            rows.push_back({"float tone, its second half not a number" + as, run, Coding::floatingPoint, kFrames / 2});
            rows.push_back({"float tone, half of it scattered not a number" + as, scattered, Coding::floatingPoint, half});
            rows.push_back({"float noise, 99% scattered not a number" + as, mostly, Coding::floatingPoint, most});
        }
    }
    rows.push_back({"integer tone at -60 dBFS on +0.01", integers(tone(441, 0.001, 0.01)), Coding::integer});
    rows.push_back({"integer tone at -60 dBFS on -0.01", integers(tone(441, 0.001, -0.01)), Coding::integer});
    rows.push_back({"integer tone at -40 dBFS on +0.2", integers(tone(441, 0.01, 0.2)), Coding::integer});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SampleCodingJudgement judgement(row.channels);
        for (std::size_t at = 0; at < row.samples.size(); at += 4004)
            judgement.add(std::span(row.samples).subspan(at, std::min<std::size_t>(4004, row.samples.size() - at)));
        EXPECT_EQ(judgement.coding(), row.coding);
        if (row.coding == Coding::floatingPoint) {
            EXPECT_EQ(judgement.unsoundFloatCount(), row.notSound);
        }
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
