/*
 * Shorthand for building reduced times and for printing optional ones, so a failed expectation
 * shows a fraction such as 3/2s, or "none".
 */
#pragma once

#include "Turnvale/timeline-model/RationalTime.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace turnvale::test {

inline constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

inline RationalTime t(std::int64_t n, std::int64_t d = 1) { return RationalTime(n, d); }

// A time or "none", for readable expectations.
inline std::string text(const std::optional<RationalTime>& value)
{
    return value ? value->description() : std::string("none");
}

} // namespace turnvale::test
