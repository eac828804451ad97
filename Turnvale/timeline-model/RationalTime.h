#pragma once

#include "Turnvale/timeline-model/TimelineRational.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

// A time position or duration in seconds as an exact fraction, always reduced
// with a positive denominator. Arithmetic is checked 64-bit and falls back to
// double precision (rounded to the nanosecond) when a product overflows, so no
// input traps. Immutable value; any thread; no operation allocates except the
// text forms.
class RationalTime {
public:
    constexpr RationalTime() = default;
    // Reduced on construction; a zero denominator gives zero.
    RationalTime(std::int64_t numerator, std::int64_t denominator);

    static const RationalTime zero;

    [[nodiscard]] std::int64_t numerator() const { return numerator_; }
    [[nodiscard]] std::int64_t denominator() const { return denominator_; }

    [[nodiscard]] RationalTime add(const RationalTime& other) const;
    [[nodiscard]] RationalTime subtract(const RationalTime& other) const;

    // Nearest whole number of edit units at `rate`, halves away from zero;
    // 0 for a rate whose numerator or denominator is 0 or below.
    [[nodiscard]] std::int64_t editUnits(const TimelineRational& rate) const;

    // `editUnits` units at `rate` in seconds; none without a usable rate or on
    // overflow.
    [[nodiscard]] static std::optional<RationalTime> fromEditUnits(std::int64_t editUnits, const std::optional<TimelineRational>& rate);
    // The same, refusing magnitudes beyond ten million seconds.
    [[nodiscard]] static std::optional<RationalTime> fromEditUnitsLimited(std::int64_t editUnits, const std::optional<TimelineRational>& rate);

    // Nanosecond-exact; non-finite gives zero, huge magnitudes saturate at
    // (2^63 - 1) / 10^9 seconds.
    [[nodiscard]] static RationalTime fromSeconds(double seconds);

    // numerator / denominator in double precision.
    [[nodiscard]] double seconds() const;

    // The value with `decimals` digits after the point, always in the C locale.
    [[nodiscard]] std::string secondsText(int decimals) const;

    // A decimal number of seconds as typed by the user ("1.5", "-.25", " 2 ");
    // at most one point and nine fraction digits, no exponent.
    [[nodiscard]] static std::optional<RationalTime> parseDecimalSeconds(std::string_view text);

    // "3/2s".
    [[nodiscard]] std::string description() const;

    bool operator==(const RationalTime&) const = default;

private:
    struct Unreduced {};
    constexpr RationalTime(std::int64_t numerator, std::int64_t denominator, Unreduced)
        : numerator_(numerator), denominator_(denominator) {}

    std::int64_t numerator_ = 0;
    std::int64_t denominator_ = 1;
};

inline constexpr RationalTime RationalTime::zero{};

RationalTime operator+(const RationalTime& a, const RationalTime& b);
RationalTime operator-(const RationalTime& a, const RationalTime& b);

// Cross-multiplied; compared as doubles when a product overflows. The four
// operators stay mutually consistent in both branches.
bool operator<(const RationalTime& a, const RationalTime& b);
bool operator<=(const RationalTime& a, const RationalTime& b);
bool operator>(const RationalTime& a, const RationalTime& b);
bool operator>=(const RationalTime& a, const RationalTime& b);

// The same as RationalTime::fromSeconds, for callers outside the model.
[[nodiscard]] RationalTime rationalFromSeconds(double seconds);

} // namespace turnvale

template <>
struct std::hash<turnvale::RationalTime> {
    std::size_t operator()(const turnvale::RationalTime& value) const noexcept
    {
        return std::hash<turnvale::TimelineRational>{}(
            turnvale::TimelineRational{value.numerator(), value.denominator()});
    }
};
