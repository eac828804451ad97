#include "Turnvale/staging/SampleCodingJudgement.h"

#include "Keelson/model/BareSampleCoding.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace turnvale {

namespace {

// A quarter of full scale: floating point from 2^-63 to 2^64 reads as
// integers at least this far from silence, of either sign.
constexpr std::int64_t kLeapHeight = std::int64_t{1} << 29;

// 16 octaves (96 dB) of floating point: 16 values of its exponent, 1/16 of
// full scale read as integers.
constexpr std::size_t kExponentSpan = 16;

constexpr double kIntegerScale = 1.0 / 2147483648.0;

} // namespace

void SampleCodingJudgement::Steps::add(double a, double b)
{
    squaredSteps += (b - a) * (b - a);
    sum += b;
    squares += b * b;
    ++pairs;
}

double SampleCodingJudgement::Steps::spread() const
{
    if (pairs == 0)
        return 0;
    return std::max(0.0, squares - sum * sum / static_cast<double>(pairs));
}

SampleCodingJudgement::SampleCodingJudgement(std::uint16_t channels)
    : channelCount_(std::clamp<std::uint16_t>(channels, 1, kMaxChannels))
{
}

void SampleCodingJudgement::add(std::span<const std::uint8_t> samples)
{
    const std::size_t words = samples.size() / 4;
    const std::size_t channels = channelCount_;
    // A channel at a time, its sums held in registers: a sample's reading
    // depends only on the one before it in its channel.
    for (std::size_t c = 0; c < channels; ++c) {
        Channel& channel = channels_[c];
        Steps asFloat = channel.asFloat;
        Steps asInteger = channel.asInteger;
        std::uint32_t before = channel.previous;
        bool hasBefore = channel.hasPrevious;
        std::uint64_t nonZero = 0, floatUnsound = 0, crossings = 0, leaps = 0;
        for (std::size_t w = (c + channels - next_) % channels; w < words; w += channels) {
            const std::uint8_t* bytes = samples.data() + 4 * w;
            const std::uint32_t word = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8
                | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
            const float floatValue = std::bit_cast<float>(word);
            const bool floatSound = keelson::isFloatingPointSound(floatValue);
            const std::int64_t integer = std::bit_cast<std::int32_t>(word);
            if (word != 0)
                ++nonZero;
            if (!floatSound)
                ++floatUnsound;
            else if (word != 0)
                ++highBits_[word >> 23];
            if (hasBefore) {
                const float floatBefore = std::bit_cast<float>(before);
                if (floatSound && keelson::isFloatingPointSound(floatBefore))
                    asFloat.add(floatBefore, floatValue);
                const std::int64_t integerBefore = std::bit_cast<std::int32_t>(before);
                asInteger.add(static_cast<double>(integerBefore) * kIntegerScale,
                    static_cast<double>(integer) * kIntegerScale);
                if ((integerBefore < 0 && integer > 0) || (integerBefore > 0 && integer < 0)) {
                    ++crossings;
                    if (std::min(std::abs(integerBefore), std::abs(integer)) >= kLeapHeight)
                        ++leaps;
                }
            }
            before = word;
            hasBefore = true;
        }
        channel.asFloat = asFloat;
        channel.asInteger = asInteger;
        channel.previous = before;
        channel.hasPrevious = hasBefore;
        nonZero_ += nonZero;
        floatUnsound_ += floatUnsound;
        crossings_ += crossings;
        leaps_ += leaps;
    }
    next_ = static_cast<std::uint16_t>((next_ + words) % channels);
}

SampleCodingJudgement::Coding SampleCodingJudgement::coding() const
{
    if (nonZero_ == 0)
        return Coding::unjudged;
    // Floating point: finite and within any level for all but a quarter of
    // the samples that are not silence (a run of thousands not a number in a
    // second of sound is still that sound).
    const bool floatSound = floatUnsound_ * 4 <= nonZero_;
    // Integers: floating point's exponent where nearly every crossing of
    // zero leaps and nearly every sample keeps within 96 dB of the commonest
    // level, of its sign.
    std::uint64_t counted = 0;
    std::uint64_t heldLevel = 0;
    for (std::size_t sign = 0; sign < 2; ++sign) {
        const auto* bits = highBits_.data() + sign * 256;
        std::uint64_t window = 0;
        std::uint64_t best = 0;
        for (std::size_t i = 0; i < 256; ++i) {
            counted += bits[i];
            window += bits[i];
            if (i >= kExponentSpan)
                window -= bits[i - kExponentSpan];
            best = std::max(best, window);
        }
        heldLevel += best;
    }
    const bool integerIsExponents = leaps_ >= 8 && leaps_ * 4 >= crossings_ * 3 && heldLevel * 4 >= counted * 3;
    // Which reading moves by the smaller steps against its variance (a tone
    // of 1 kHz at 48 kHz: 0.017; white noise: 2).
    double floatSteps = 0, floatSpread = 0, integerSteps = 0, integerSpread = 0;
    for (std::size_t c = 0; c < channelCount_; ++c) {
        floatSteps += channels_[c].asFloat.squaredSteps;
        floatSpread += channels_[c].asFloat.spread();
        integerSteps += channels_[c].asInteger.squaredSteps;
        integerSpread += channels_[c].asInteger.spread();
    }
    const bool floatSmoother = floatSteps * integerSpread < integerSteps * floatSpread
        || (floatSteps == 0 && integerSteps > 0);
    if (floatSound && (integerIsExponents || floatSmoother))
        return Coding::floatingPoint;
    if (!integerIsExponents)
        return Coding::integer;
    return Coding::neither;
}

} // namespace turnvale
