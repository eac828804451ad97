/*
 * Computes the length of a timecode day, first in frames and then as exact seconds, with the
 * drop-frame correction at 30 and 60 fps.
 */
#include "Turnvale/timeline-model/TimelineTimecode.h"

namespace turnvale {

namespace {
constexpr std::int64_t secondsPerDay = 86'400;
}

std::int64_t TimelineTimecode::framesPerDay() const
{
    // fps is 16-bit, so the product stays far below 2^63.
    std::int64_t frames = static_cast<std::int64_t>(fps) * secondsPerDay;
    // At 30 fps the day is 2,592,000 - 2,592 = 2,589,408 frames.
    if (isDropFrame) {
        if (fps == 30)
            frames -= 2'592;
        else if (fps == 60)
            frames -= 5'184;
    }
    return frames;
}

std::optional<RationalTime> TimelineTimecode::dayDuration() const
{
    TimelineRational rate;
    if (const auto usable = usableRate(editRate))
        rate = *usable;
    else if (isDropFrame && (fps == 30 || fps == 60))
        rate = TimelineRational{static_cast<std::int64_t>(fps) * 1000, 1001};
    else
        rate = TimelineRational{fps, 1};
    // A usable edit rate has no zero part, so this is the case of fps 0 without one.
    if (rate.numerator == 0)
        return std::nullopt;
    // Seconds are frames times denominator over numerator: 2,589,408 x 1001 / 30000 gives
    // 86,399.9136 for 30 drop-frame without an edit rate.
    std::int64_t product = 0;
    if (__builtin_mul_overflow(framesPerDay(), rate.denominator, &product))
        return std::nullopt;
    return RationalTime(product, rate.numerator);
}

} // namespace turnvale
