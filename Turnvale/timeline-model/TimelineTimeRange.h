#pragma once

#include "Turnvale/timeline-model/RationalTime.h"

#include <cstddef>
#include <functional>

namespace turnvale {

// A start and a duration in seconds. Immutable value; any thread.
struct TimelineTimeRange {
    RationalTime start;
    RationalTime duration;

    [[nodiscard]] RationalTime end() const { return start + duration; }

    // Half-open: the start is inside, start + duration is not; a range of zero
    // or negative duration contains nothing.
    [[nodiscard]] bool contains(const RationalTime& time) const
    {
        return duration > RationalTime::zero && start <= time && time < end();
    }

    bool operator==(const TimelineTimeRange&) const = default;
};

} // namespace turnvale

template <>
struct std::hash<turnvale::TimelineTimeRange> {
    std::size_t operator()(const turnvale::TimelineTimeRange& range) const noexcept
    {
        const std::size_t a = std::hash<turnvale::RationalTime>{}(range.start);
        const std::size_t b = std::hash<turnvale::RationalTime>{}(range.duration);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
