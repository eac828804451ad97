#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineRational.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

// What the sub-counter shows.
enum class SubCounterMode { hoursMinutesSeconds, samples };

inline constexpr std::array<SubCounterMode, 2> allSubCounterModes{
    SubCounterMode::hoursMinutesSeconds, SubCounterMode::samples};

std::string_view rawValue(SubCounterMode mode);
std::optional<SubCounterMode> subCounterModeFromRawValue(std::string_view raw);

// What the main counter shows: timecode with its rate text, or elapsed time
// when the document has no timecode.
struct MainCounterMode {
    enum class Kind { timecode, elapsedFallback };
    Kind kind = Kind::elapsedFallback;
    std::string rateLabel; // timecode only

    static MainCounterMode timecode(std::string rateLabel) { return {Kind::timecode, std::move(rateLabel)}; }
    static MainCounterMode elapsedFallback() { return {Kind::elapsedFallback, {}}; }

    bool operator==(const MainCounterMode& other) const
    {
        return kind == other.kind && (kind != Kind::timecode || rateLabel == other.rateLabel);
    }
};

// The main counter's caption.
struct MainCounterDescriptor {
    MainCounterMode mode;
    std::string modeLabel;
    std::optional<std::string> rateLabel;

    bool operator==(const MainCounterDescriptor&) const = default;
};

// All functions here are pure; numbers are always written in the C locale.

// "HH:MM:SS;FF" for drop-frame timecode at timebase 30 or 60. Without a usable
// edit rate the rate is timebase x 1000/1001. Negative times show as zero;
// the count wraps at 24 hours.
std::string formatDropFrameTimecode(const RationalTime& time, std::int64_t timebase,
    const std::optional<TimelineRational>& editRate);

// "23.976", "29.97", "25", "47.952", ...
std::string frameRateLabel(std::int64_t timebase, const std::optional<TimelineRational>& editRate);

// Whole milliseconds of a time, rounded half away from zero; never negative,
// saturating at the largest 64-bit value.
std::int64_t wholeMilliseconds(const RationalTime& time);

// "HH:MM:SS.mmm"; hours do not wrap and widen as needed.
std::string formatClockTime(const RationalTime& time);

// 1234567 -> "1,234,567".
std::string groupedDecimal(std::int64_t value);

// The grouped sample position of a time, or "—" without a sample rate.
std::string formatSampleCount(const RationalTime& time, std::int64_t sampleRate);

// A time typed into a counter (HHMMSSFF read right to left; separators are
// ignored and "." stands for "00"). None when the entry is refused.
std::optional<RationalTime> parseCounterEntry(std::string_view text, std::int64_t timebase, bool dropFrame,
    const std::optional<TimelineRational>& editRate);

} // namespace turnvale
