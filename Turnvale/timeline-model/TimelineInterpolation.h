#pragma once

#include <cstdint>

namespace turnvale {

// How a fade or gain curve goes from one point to the next. `unknown` carries
// the code of a name the mapping did not recognise. Value; any thread.
struct TimelineInterpolation {
    enum class Case : std::uint8_t { unknown, none, linear, logarithmic, constant, power, bSpline };

    Case kind = Case::none;
    std::int32_t unknownCode = 0; // meaningful for `unknown` only, 0 otherwise

    [[nodiscard]] static constexpr TimelineInterpolation unknown(std::int32_t code) { return {Case::unknown, code}; }
    [[nodiscard]] static constexpr TimelineInterpolation none() { return {Case::none, 0}; }
    [[nodiscard]] static constexpr TimelineInterpolation linear() { return {Case::linear, 0}; }
    [[nodiscard]] static constexpr TimelineInterpolation logarithmic() { return {Case::logarithmic, 0}; }
    [[nodiscard]] static constexpr TimelineInterpolation constant() { return {Case::constant, 0}; }
    [[nodiscard]] static constexpr TimelineInterpolation power() { return {Case::power, 0}; }
    [[nodiscard]] static constexpr TimelineInterpolation bSpline() { return {Case::bSpline, 0}; }

    bool operator==(const TimelineInterpolation&) const = default;
};

} // namespace turnvale
