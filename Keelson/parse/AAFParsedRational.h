#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace keelson {

class DictDecoder;

// An exact ratio of two signed 32-bit integers as written in the document
// (edit rates, sample rates, gains). Not reduced; a zero denominator is a
// valid value, so users that divide must check it. Immutable; any thread.
struct AAFParsedRational {
    std::int32_t num = 0;
    std::int32_t den = 0;

    constexpr AAFParsedRational() = default;
    constexpr AAFParsedRational(std::int32_t num_, std::int32_t den_) : num(num_), den(den_) {}

    // The nearest ratio over the largest power-of-ten denominator (10^6 down to
    // 10) whose product stays within 2^31 - 2; non-finite input gives 0/1 and
    // out-of-range numerators saturate. Not reduced: 0.5 gives 500000/1000000.
    explicit AAFParsedRational(double x) : AAFParsedRational(fromDouble(x)) {}

    bool operator==(const AAFParsedRational&) const = default;

    // From a map with the required signed 32-bit "num" and "den", taken as
    // written (neither reduced nor checked).
    static AAFParsedRational decode(const DictDecoder& decoder);

private:
    static AAFParsedRational fromDouble(double x) {
        if (!std::isfinite(x)) return {0, 1};
        const double magnitude = std::fabs(x);
        std::int32_t denominator = 1;
        for (const std::int32_t d : {1000000, 100000, 10000, 1000, 100, 10}) {
            if (magnitude * d <= 2147483646.0) {
                denominator = d;
                break;
            }
        }
        const double n = std::round(x * denominator); // halves away from zero
        if (n > 2147483647.0) return {2147483647, denominator};
        if (n < -2147483648.0) return {std::numeric_limits<std::int32_t>::min(), denominator};
        return {static_cast<std::int32_t>(n), denominator};
    }
};

} // namespace keelson
