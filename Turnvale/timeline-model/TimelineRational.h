#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace turnvale {

// |value| without overflow: the magnitude of -2^63 is 2^63.
[[nodiscard]] inline std::uint64_t magnitudeOf(std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    return value < 0 ? ~bits + 1 : bits;
}

// The greatest common divisor (the divisor of x and 0 is x). Binary form:
// the same result as Euclid's algorithm without a 64-bit division per step.
[[nodiscard]] inline std::uint64_t greatestCommonDivisor(std::uint64_t a, std::uint64_t b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    const int shift = __builtin_ctzll(a | b);
    a >>= __builtin_ctzll(a);
    do {
        b >>= __builtin_ctzll(b);
        if (a > b) {
            const std::uint64_t swap = a;
            a = b;
            b = swap;
        }
        b -= a;
    } while (b != 0);
    return a << shift;
}

// The reduced form of n/d: no common factor above 1, denominator positive, sign
// on the numerator. The only way rationals are built from integers.
// A zero denominator is outside the model; it yields 0/1 rather than a value
// that would later be divided by.
[[nodiscard]] std::pair<std::int64_t, std::int64_t> reduceRational(std::int64_t numerator, std::int64_t denominator);

// An exact edit rate, sample rate, gain multiplier or curve coordinate. A plain
// value: its fields may hold anything, but the builders here never produce a
// denominator of zero or below. Any thread.
struct TimelineRational {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;

    // reduceRational of the pair.
    [[nodiscard]] static TimelineRational reduced(std::int64_t numerator, std::int64_t denominator);

    // A rational as the reading library reports it (two signed 32-bit values);
    // no value when the denominator is 0.
    [[nodiscard]] static std::optional<TimelineRational> fromParsedRational(std::int32_t numerator, std::int32_t denominator);

    // A rate that can be divided by and multiplied with: neither part is 0.
    // Parsed rates default to 0/1 when missing, so every "absent rate"
    // fallback also treats such a rate as absent.
    [[nodiscard]] bool isUsable() const { return numerator != 0 && denominator != 0; }

    // "48000/1".
    [[nodiscard]] std::string description() const;

    bool operator==(const TimelineRational&) const = default;
};

// An optional rate that is present and usable, else none.
[[nodiscard]] inline std::optional<TimelineRational> usableRate(const std::optional<TimelineRational>& rate)
{
    if (rate && rate->isUsable())
        return rate;
    return std::nullopt;
}

} // namespace turnvale

template <>
struct std::hash<turnvale::TimelineRational> {
    std::size_t operator()(const turnvale::TimelineRational& value) const noexcept
    {
        const std::size_t a = std::hash<std::int64_t>{}(value.numerator);
        const std::size_t b = std::hash<std::int64_t>{}(value.denominator);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
