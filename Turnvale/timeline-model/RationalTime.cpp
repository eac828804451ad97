/*
 * Keeps times as reduced 64-bit fractions and does arithmetic, comparison, edit-unit conversion
 * and text parsing on them. Sums, comparisons and editUnits first try checked integer products and
 * turn to doubles only when one overflows; fromEditUnits and parseDecimalSeconds return nothing in
 * that case instead of an approximation. Public construction goes through reduceRational, while
 * the private unreduced constructor takes pairs already in lowest terms. Equality relies on that
 * single reduced form.
 */
#include "Turnvale/timeline-model/RationalTime.h"

#include "Turnvale/timeline-model/UnicodeText.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace turnvale {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr double twoTo63 = 9223372036854775808.0;
constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

std::int64_t commonDivisor(std::int64_t a, std::int64_t b)
{
    const std::uint64_t g = greatestCommonDivisor(magnitudeOf(a), magnitudeOf(b));
    // Denominators are positive and below 2^63, so the divisor fits.
    return g <= 1 ? 1 : static_cast<std::int64_t>(g);
}

double quotient(std::int64_t numerator, std::int64_t denominator)
{
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Halves away from zero, then saturated to +-(2^63 - 1); non-finite gives 0.
std::int64_t saturatingRound(double value)
{
    // The range tests must precede the cast, because converting a double outside the 64-bit range
    // is undefined. The bound is 2^63 because 2^63 - 1 has no exact double.
    const double rounded = std::round(value);
    if (!std::isfinite(rounded))
        return 0;
    if (rounded >= twoTo63)
        return int64Max;
    if (rounded <= -twoTo63)
        return -int64Max;
    return static_cast<std::int64_t>(rounded);
}

// Exact a/b + sign*c/d when every intermediate fits in 64 bits.
RationalTime combine(const RationalTime& x, const RationalTime& y, bool subtracting)
{
    // Dividing by the common divisor first keeps the products small, so fewer sums overflow. For
    // 1/4 + 1/6, g is 2, h is 3 and k is 2, giving 3 + 2 over 12, or 5/12.
    const std::int64_t a = x.numerator();
    const std::int64_t b = x.denominator();
    const std::int64_t c = y.numerator();
    const std::int64_t d = y.denominator();
    const std::int64_t g = commonDivisor(b, d);
    const std::int64_t h = d / g;
    const std::int64_t k = b / g;
    std::int64_t ah = 0;
    std::int64_t ck = 0;
    std::int64_t common = 0;
    std::int64_t result = 0;
    const bool overflow = __builtin_mul_overflow(a, h, &ah) || __builtin_mul_overflow(c, k, &ck)
        || __builtin_mul_overflow(b, h, &common)
        || (subtracting ? __builtin_sub_overflow(ah, ck, &result) : __builtin_add_overflow(ah, ck, &result));
    if (!overflow)
        return RationalTime(result, common);
    // The double path goes through fromSeconds, so the result is rounded to a nanosecond and
    // saturates there rather than wrapping.
    const double left = quotient(a, b);
    const double right = quotient(c, d);
    return RationalTime::fromSeconds(subtracting ? left - right : left + right);
}

} // namespace

RationalTime::RationalTime(std::int64_t numerator, std::int64_t denominator)
{
    // Equality compares the stored numbers, so reduction is what makes 2/4 and 1/2 equal.
    const auto [n, d] = reduceRational(numerator, denominator);
    numerator_ = n;
    denominator_ = d;
}

RationalTime RationalTime::add(const RationalTime& other) const { return combine(*this, other, false); }

RationalTime RationalTime::subtract(const RationalTime& other) const { return combine(*this, other, true); }

RationalTime operator+(const RationalTime& a, const RationalTime& b) { return a.add(b); }

RationalTime operator-(const RationalTime& a, const RationalTime& b) { return a.subtract(b); }

bool operator<(const RationalTime& a, const RationalTime& b)
{
    // Cross-multiplying keeps the order only because both denominators are positive: 1/3 < 1/2
    // becomes 2 < 3.
    std::int64_t ad = 0;
    std::int64_t cb = 0;
    if (!__builtin_mul_overflow(a.numerator(), b.denominator(), &ad)
        && !__builtin_mul_overflow(b.numerator(), a.denominator(), &cb))
        return ad < cb;
    return quotient(a.numerator(), a.denominator()) < quotient(b.numerator(), b.denominator());
}

bool operator<=(const RationalTime& a, const RationalTime& b) { return !(b < a); }

bool operator>(const RationalTime& a, const RationalTime& b) { return b < a; }

bool operator>=(const RationalTime& a, const RationalTime& b) { return !(a < b); }

std::int64_t RationalTime::editUnits(const TimelineRational& rate) const
{
    const std::int64_t r = rate.numerator;
    const std::int64_t s = rate.denominator;
    if (r <= 0 || s <= 0)
        return 0;
    std::int64_t p = 0;
    std::int64_t q = 0;
    if (!__builtin_mul_overflow(numerator_, r, &p) && !__builtin_mul_overflow(denominator_, s, &q)) {
        if (q == 0)
            return 0;
        // Moving p away from zero by half the divisor before the truncating division rounds to
        // nearest. Half a second at 25/1 gives p = 25, q = 2 and h = 26, so 13 units; minus half a
        // second gives -26 / 2 = -13.
        const std::int64_t half = q / 2;
        std::int64_t h = 0;
        const bool overflow = p >= 0 ? __builtin_add_overflow(p, half, &h) : __builtin_sub_overflow(p, half, &h);
        if (!overflow)
            return h / q;
    }
    // Reached when a product or the half step overflows; the answer is then only as close as a
    // double and saturates.
    const double x = quotient(numerator_, denominator_) * static_cast<double>(r) / static_cast<double>(s);
    return saturatingRound(x);
}

std::optional<RationalTime> RationalTime::fromEditUnits(std::int64_t editUnits, const std::optional<TimelineRational>& rate)
{
    const auto usable = usableRate(rate);
    if (!usable)
        return std::nullopt;
    // Units times denominator over numerator gives seconds: 100 units at 30000/1001 make
    // 100100/30000, stored as 1001/300.
    std::int64_t product = 0;
    if (__builtin_mul_overflow(editUnits, usable->denominator, &product))
        return std::nullopt;
    return RationalTime(product, usable->numerator);
}

std::optional<RationalTime> RationalTime::fromEditUnitsLimited(std::int64_t editUnits, const std::optional<TimelineRational>& rate)
{
    auto time = fromEditUnits(editUnits, rate);
    // The absolute value applies the limit to both signs; exactly ten million seconds still
    // passes.
    if (time && std::fabs(time->seconds()) > 10'000'000.0)
        return std::nullopt;
    return time;
}

RationalTime RationalTime::fromSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return zero;
    // A large finite input can become infinite in this product; the comparisons below still catch
    // it before the cast.
    const double y = std::round(seconds * static_cast<double>(nanosecondsPerSecond));
    // 2^63 - 1 has no factor 2 or 5, so these pairs are already reduced.
    if (y >= twoTo63)
        return RationalTime(int64Max, nanosecondsPerSecond, Unreduced{});
    if (y <= -twoTo63)
        return RationalTime(-int64Max, nanosecondsPerSecond, Unreduced{});
    return RationalTime(static_cast<std::int64_t>(y), nanosecondsPerSecond);
}

RationalTime rationalFromSeconds(double seconds) { return RationalTime::fromSeconds(seconds); }

double RationalTime::seconds() const { return quotient(numerator_, denominator_); }

std::string RationalTime::secondsText(int decimals) const
{
    // {fmt} never consults the process locale for "f"; the precision is held
    // to what a display can use.
    constexpr int maximumDecimals = 64;
    // A negative precision would make fmt throw, so it is raised to 0.
    const int precision = decimals < 0 ? 0 : (decimals > maximumDecimals ? maximumDecimals : decimals);
    return fmt::format("{:.{}f}", seconds(), precision);
}

namespace {

// A standard signed decimal integer: optional "+" or "-", then one or more
// ASCII digits, within signed 64 bits.
std::optional<std::int64_t> parseSignedInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Collected unsigned so that the magnitude 2^63, which no positive signed value can hold, is
    // still available for the lowest negative number.
    std::uint64_t value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(character - '0');
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) || __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
    }
    const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : static_cast<std::uint64_t>(int64Max);
    if (value > limit)
        return std::nullopt;
    // Negating in unsigned arithmetic avoids signed overflow for -2^63, whose magnitude maps to
    // itself.
    return negative ? static_cast<std::int64_t>(~value + 1) : static_cast<std::int64_t>(value);
}

} // namespace

std::optional<RationalTime> RationalTime::parseDecimalSeconds(std::string_view text)
{
    std::string_view rest = trimWhitespaceAndNewlines(text);
    if (rest.empty())
        return std::nullopt;
    bool negative = false;
    if (rest.front() == '-') {
        negative = true;
        rest.remove_prefix(1);
    }
    const std::size_t point = rest.find('.');
    std::string_view integerText = rest.substr(0, point);
    std::string_view fractionText;
    if (point != std::string_view::npos) {
        fractionText = rest.substr(point + 1);
        if (fractionText.find('.') != std::string_view::npos)
            return std::nullopt;
    }
    if (integerText.empty())
        integerText = "0";
    const auto integerPart = parseSignedInteger(integerText);
    // The leading minus is already removed, so a negative result means a second sign, as in "--1".
    if (!integerPart || *integerPart < 0)
        return std::nullopt;
    // A numeric character outside ASCII would fail the decimal parse anyway,
    // so the fraction is up to nine ASCII digits.
    if (fractionText.size() > 9)
        return std::nullopt;
    // The size check above caps scale at 10^9 and keeps fraction below it, so neither can overflow
    // in this loop. "1.25" ends with scale 100 and fraction 25, making 125/100, reduced to 5/4.
    std::int64_t scale = 1;
    std::int64_t fraction = 0;
    for (const char character : fractionText) {
        if (character < '0' || character > '9')
            return std::nullopt;
        scale *= 10;
        fraction = fraction * 10 + (character - '0');
    }
    std::int64_t value = 0;
    if (__builtin_mul_overflow(*integerPart, scale, &value) || __builtin_add_overflow(value, fraction, &value))
        return std::nullopt;
    // The value is between 0 and 2^63 - 1 here, so negating it cannot overflow.
    if (negative)
        value = -value;
    return RationalTime(value, scale);
}

std::string RationalTime::description() const { return fmt::format("{}/{}s", numerator_, denominator_); }

} // namespace turnvale
