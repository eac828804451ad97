#include "Turnvale/staging/SampleCodingJudgement.h"

#include "Keelson/model/BareSampleCoding.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace turnvale {

namespace {

// Half of full scale: floating point crossing zero reads as integers that
// leap by about full scale, its sign read as the top bit.
constexpr std::int64_t kLeapHeight = std::int64_t{1} << 30;

// 16 octaves (96 dB) of floating point: 16 values of its exponent, 1/16 of
// full scale read as integers.
constexpr std::size_t kExponentSpan = 16;

constexpr double kIntegerScale = 1.0 / 2147483648.0;

constexpr std::uint32_t kExponentBits = 0x7F80'0000;
constexpr std::uint32_t kMagnitudeBits = 0x7FFF'FFFF;

// The least step of a 32-bit integer recording (-187 dBFS): no recording
// holds sound whose loudest sample is below it. Integers a little above
// silence, of one sign, read as floating point near 1e-38.
constexpr float kQuietestRecording = 1.0f / 2147483648.0f;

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
        std::uint32_t finiteBefore = channel.finitePrevious;
        bool stepped = channel.stepped;
        std::uint64_t nonZero = 0, floatUnsound = 0, notANumber = 0, normal = 0, crossings = 0, leaps = 0;
        std::uint32_t loudest = loudestFloat_;
        for (std::size_t w = (c + channels - next_) % channels; w < words; w += channels) {
            const std::uint8_t* bytes = samples.data() + 4 * w;
            const std::uint32_t word = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8
                | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
            const float floatValue = std::bit_cast<float>(word);
            const bool floatSound = keelson::isFloatingPointSound(floatValue);
            const bool finite = (word & kExponentBits) != kExponentBits;
            const std::int64_t integer = std::bit_cast<std::int32_t>(word);
            if (word != 0)
                ++nonZero;
            if ((word & kExponentBits) != 0)
                ++normal;
            if (!floatSound) {
                ++floatUnsound;
                if (!finite)
                    ++notANumber;
            } else if (word != 0) {
                ++highBits_[word >> 23];
                loudest = std::max(loudest, word & kMagnitudeBits);
            }
            if (stepped && (!hasBefore || word != before))
                stepped = takeLevel(channel, word);
            if (hasBefore) {
                const float floatBefore = std::bit_cast<float>(before);
                if (floatSound && keelson::isFloatingPointSound(floatBefore))
                    asFloat.add(floatBefore, floatValue);
                const std::int64_t integerBefore = std::bit_cast<std::int32_t>(before);
                asInteger.add(static_cast<double>(integerBefore) * kIntegerScale,
                    static_cast<double>(integer) * kIntegerScale);
            }
            // Crossings from the last finite sample, across any not a number.
            if (finite) {
                const std::int64_t integerBefore = std::bit_cast<std::int32_t>(finiteBefore);
                if ((integerBefore < 0 && integer > 0) || (integerBefore > 0 && integer < 0)) {
                    ++crossings;
                    if (std::abs(integer - integerBefore) >= kLeapHeight)
                        ++leaps;
                }
                finiteBefore = word;
            }
            before = word;
            hasBefore = true;
        }
        channel.asFloat = asFloat;
        channel.asInteger = asInteger;
        channel.previous = before;
        channel.hasPrevious = hasBefore;
        channel.finitePrevious = finiteBefore;
        channel.stepped = stepped;
        nonZero_ += nonZero;
        floatUnsound_ += floatUnsound;
        notANumber_ += notANumber;
        normal_ += normal;
        loudestFloat_ = loudest;
        crossings_ += crossings;
        leaps_ += leaps;
    }
    next_ = static_cast<std::uint16_t>((next_ + words) % channels);
}

bool SampleCodingJudgement::takeLevel(Channel& channel, std::uint32_t word)
{
    const auto end = channel.levels.begin() + channel.levelCount;
    if (std::find(channel.levels.begin(), end, word) != end)
        return true;
    if (channel.levelCount == kStepLevels)
        return false;
    channel.levels[channel.levelCount++] = word;
    return true;
}

SampleCodingJudgement::Coding SampleCodingJudgement::coding() const
{
    if (nonZero_ == 0)
        return Coding::unjudged;
    // Denormals only: silence as floating point, read as integers near
    // silence and near full scale below it.
    if (normal_ == 0)
        return Coding::floatingPoint;
    // Floating point: its finite samples, those not a number silence (in any
    // share), all but a quarter of them within any level.
    const std::uint64_t finite = nonZero_ - notANumber_;
    const bool floatSound = (floatUnsound_ - notANumber_) * 4 <= finite;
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
    // Integer sound whose floating point lies below any recording.
    if (!integerIsExponents && std::bit_cast<float>(loudestFloat_) < kQuietestRecording)
        return Coding::integer;
    double floatSquares = 0, integerSquares = 0;
    double floatSteps = 0, floatSpread = 0, integerSteps = 0, integerSpread = 0;
    bool stepped = true;
    for (std::size_t c = 0; c < channelCount_; ++c) {
        const Channel& channel = channels_[c];
        floatSquares += channel.asFloat.squares;
        integerSquares += channel.asInteger.squares;
        floatSteps += channel.asFloat.squaredSteps;
        floatSpread += channel.asFloat.spread();
        integerSteps += channel.asInteger.squaredSteps;
        integerSpread += channel.asInteger.spread();
        stepped = stepped && channel.stepped;
    }
    // A few levels stepped between read alike both ways: the reading within
    // full scale, and of two within it the quieter (an integer square's
    // floating point is beyond full scale, or not a number, at every level).
    if (stepped) {
        const bool floatWithinFullScale = floatUnsound_ == 0 && loudestFloat_ <= std::bit_cast<std::uint32_t>(1.0f);
        return floatWithinFullScale && floatSquares < integerSquares ? Coding::floatingPoint : Coding::integer;
    }
    // Which reading moves by the smaller steps against its variance (a tone
    // of 1 kHz at 48 kHz: 0.017; white noise: 2).
    const bool floatSmoother = floatSteps * integerSpread < integerSteps * floatSpread
        || (floatSteps == 0 && integerSteps > 0);
    if (floatSound && (integerIsExponents || floatSmoother))
        return Coding::floatingPoint;
    if (!integerIsExponents)
        return Coding::integer;
    return Coding::neither;
}

} // namespace turnvale
