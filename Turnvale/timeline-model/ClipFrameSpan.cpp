/*
 * Turns a clip's times into frame positions; the media start is filled in even when there is no
 * timeline range.
 */
#include "Turnvale/timeline-model/ClipFrameSpan.h"

#include "Turnvale/timeline-model/SamplePosition.h"

namespace turnvale {

ClipFrameSpan clipFrameSpan(const std::optional<TimelineTimeRange>& range, const RationalTime& sourceStart, double rate)
{
    ClipFrameSpan span;
    // The negated test also catches a NaN rate, which leaves every field 0.
    if (!(rate >= 1))
        return span;
    span.sourceStart = samplePosition(sourceStart.seconds(), rate);
    if (!range)
        return span;
    span.timelineStart = samplePosition(range->start.seconds(), rate);
    span.timelineEnd = samplePosition(range->start.add(range->duration).seconds(), rate);
    span.frames = subtractSaturating(span.timelineEnd, span.timelineStart);
    return span;
}

} // namespace turnvale
