/*
 * Picks one of three texts for a time: plain seconds, drop-frame timecode from the shared
 * formatter, or a straight frame count split here.
 */
#include "Turnvale/timeline-view/PositionTimecodeText.h"

#include "Turnvale/timeline-view/TimeFormatters.h"

#include <fmt/format.h>

#include <algorithm>

namespace turnvale {

std::string positionTimecodeText(const RationalTime& time, const std::optional<TimelineTimecode>& timecode)
{
    if (!timecode || timecode->fps == 0)
        return time.secondsText(3) + "s";
    const std::int64_t base = timecode->fps;
    if (timecode->isDropFrame && (base == 30 || base == 60))
        return formatDropFrameTimecode(time, base, timecode->editRate);
    // The edit rate decides how many frames have passed, the base only how they are split into
    // seconds.
    TimelineRational rate{base, 1};
    if (timecode->editRate && timecode->editRate->numerator >= 1 && timecode->editRate->denominator >= 1)
        rate = *timecode->editRate;
    const RationalTime counted = time < RationalTime::zero ? RationalTime::zero : time;
    std::int64_t n = std::max<std::int64_t>(counted.editUnits(rate), 0);
    n %= base * 86400;
    // At base 25, frame 1537 is 61 seconds and 12 frames, shown as 00:01:01:12.
    return fmt::format("{:02d}:{:02d}:{:02d}{}{:02d}", n / (base * 3600), (n % (base * 3600)) / (base * 60),
        (n % (base * 60)) / base, timecode->isDropFrame ? ";" : ":", n % base);
}

} // namespace turnvale
