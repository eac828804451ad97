#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace turnvale {

// How a record's bare 32-bit samples are coded, judged once from the samples
// themselves, for a PCM and a plain sound descriptor alike: nothing else in
// the record says. A reading is sound where its samples are within any level
// sound reaches and move by small steps against their level; a float
// reading is judged by its finite samples, those not a number playing as
// silence. Real sound read the wrong way rarely is: integers read as
// floating point are not a number or far beyond any level for most values,
// and move by orders of magnitude where the integers move smoothly, or lie
// far below any level a recording holds; floating point read as integers
// keeps nearly the same level, its exponent read as the high bits (the
// sound's 96 dB within 1/16 of full scale, near half of it), and leaps
// across silence wherever the sound crosses zero. Where both readings are
// alike (denormals only, a few levels stepped between), the quieter one that
// stays within full scale: never a loud reading of what may be silence.
// One per record, on the staging task.
class SampleCodingJudgement {
public:
    enum class Coding {
        unjudged,      // every sample is silence under both readings
        floatingPoint, // its samples that are not sound as floating point play as silence
        integer,
        neither,       // no reading of it is sound
    };

    explicit SampleCodingJudgement(std::uint16_t channels);

    // The next samples of the record, little-endian and interleaved, in
    // order; a trailing part of a sample is ignored.
    void add(std::span<const std::uint8_t> samples);

    Coding coding() const;

    // The samples that are not sound read as floating point: not a number,
    // infinite, or far beyond any level sound reaches.
    std::uint64_t unsoundFloatCount() const { return floatUnsound_; }

private:
    // One reading of one channel over its consecutive pairs of samples, both
    // sound in that reading.
    struct Steps {
        double squaredSteps = 0; // of (b - a)^2
        double sum = 0;          // of b
        double squares = 0;      // of b^2
        std::uint64_t pairs = 0;
        void add(double a, double b);
        // The variance of the pairs' later samples about their mean, times
        // their count.
        double spread() const;
    };
    // The few words a channel steps between (a square, instant-edged
    // timecode), while it keeps to that few.
    static constexpr std::size_t kStepLevels = 4;
    struct Channel {
        std::uint32_t previous = 0;
        bool hasPrevious = false;
        std::uint32_t finitePrevious = 0; // read as floating point; 0 before any
        Steps asFloat;
        Steps asInteger;
        std::array<std::uint32_t, kStepLevels> levels {};
        std::uint8_t levelCount = 0;
        bool stepped = true;
    };
    static constexpr std::size_t kMaxChannels = 64;

    // Whether `channel` still keeps to a few words with `word` among them.
    static bool takeLevel(Channel& channel, std::uint32_t word);

    std::array<Channel, kMaxChannels> channels_ {};
    std::uint16_t channelCount_ = 1;
    std::uint16_t next_ = 0; // the channel of the next sample
    std::uint64_t nonZero_ = 0;
    std::uint64_t floatUnsound_ = 0;
    std::uint64_t notANumber_ = 0; // infinities too: of floatUnsound_
    std::uint64_t normal_ = 0;     // neither zero nor denormal read as floating point
    // The loudest sample sound as floating point, its bits without the sign.
    std::uint32_t loudestFloat_ = 0;
    // The integer reading: samples of opposite signs, each after the last
    // before it finite read as floating point, and those of them at least
    // half of full scale apart.
    std::uint64_t crossings_ = 0;
    std::uint64_t leaps_ = 0;
    // The samples sound as floating point but not silent, by their top nine
    // bits: the sign and exponent of the one reading, the sign and level of
    // the other.
    std::array<std::uint64_t, 512> highBits_ {};
};

} // namespace turnvale
