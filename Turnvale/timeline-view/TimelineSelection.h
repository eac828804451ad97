#pragma once

#include "Turnvale/timeline-model/RationalTime.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace turnvale {

// One selected clip, named by its track's and its own `id`.
struct TimelineClipSelection {
    std::int64_t trackID = 0;
    std::int64_t clipID = 0;

    bool operator==(const TimelineClipSelection&) const = default;
};

} // namespace turnvale

template <>
struct std::hash<turnvale::TimelineClipSelection> {
    std::size_t operator()(const turnvale::TimelineClipSelection& value) const noexcept
    {
        const std::size_t a = std::hash<std::int64_t>{}(value.trackID);
        const std::size_t b = std::hash<std::int64_t>{}(value.clipID);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
