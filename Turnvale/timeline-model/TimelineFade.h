#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineInterpolation.h"
#include "Turnvale/timeline-model/TimelineRational.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace turnvale {

// What a fade is. `unknown` carries the code of an unrecognised kind.
struct TimelineFadeKind {
    enum class Case : std::uint8_t { unknown, fadeIn, fadeOut, crossfade };

    Case kind = Case::unknown;
    std::int32_t unknownCode = 0; // meaningful for `unknown` only, 0 otherwise

    [[nodiscard]] static constexpr TimelineFadeKind unknown(std::int32_t code) { return {Case::unknown, code}; }
    [[nodiscard]] static constexpr TimelineFadeKind fadeIn() { return {Case::fadeIn, 0}; }
    [[nodiscard]] static constexpr TimelineFadeKind fadeOut() { return {Case::fadeOut, 0}; }
    [[nodiscard]] static constexpr TimelineFadeKind crossfade() { return {Case::crossfade, 0}; }

    bool operator==(const TimelineFadeKind&) const = default;
};

// One stored curve point; a coordinate is absent when its stored denominator was 0.
struct TimelineCurvePoint {
    std::optional<TimelineRational> time;
    std::optional<TimelineRational> value;

    bool operator==(const TimelineCurvePoint&) const = default;
};

// A fade on a clip, or a crossfade on a track. Edit-unit fields count in the
// track's edit rate; the seconds fields are absent when they cannot be converted.
struct TimelineFade {
    TimelineFadeKind kind;
    std::uint32_t rawFlags = 0;
    std::optional<TimelineInterpolation> interpolation;
    std::optional<std::int64_t> timelineStartEditUnits;
    std::optional<RationalTime> timelineStart;
    std::int64_t durationEditUnits = 0;
    std::optional<RationalTime> duration;
    std::int64_t cutPointEditUnits = 0;
    std::optional<RationalTime> cutPoint;
    // For a crossfade: the 1-based `TimelineClip::index` of the outgoing and
    // incoming clips on the same track.
    std::optional<std::int64_t> previousClipIndex;
    std::optional<std::int64_t> nextClipIndex;
    std::vector<TimelineCurvePoint> curvePointsA;
    std::vector<TimelineCurvePoint> curvePointsB; // a crossfade's second curve; empty otherwise

    bool operator==(const TimelineFade&) const = default;
};

} // namespace turnvale
