#pragma once

#include "Turnvale/timeline-model/RationalTime.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TransportClock.h"

#include <array>
#include <optional>

namespace turnvale {

// The pure arithmetic of the main window's transport.

// A stopped clock at `time`, reading the uptime clock.
TransportClock stoppedTransportClock(const RationalTime& time);
// Freezes the clock where it reads now; keeps its time source.
void stopTransportClock(TransportClock& clock);
// Starts the clock playing from `time` now; keeps its time source.
void startTransportClock(TransportClock& clock, const RationalTime& time);

// The next shuttle rate from `current` for a press in `direction` (±1):
// reversing or starting gives ±1, each further press the next step up, never
// past the last.
double nextShuttleRate(double current, double direction, const std::array<double, 3>& ladder);

// One frame of the displayed document's timecode rate in seconds; 1/30 without one.
double frameDurationSeconds(const TimelineDocument* displayed);

// Where a frame step lands: x = position + direction x frame, at least 0,
// then at most the duration (the position itself for a document without one).
double frameStepSeconds(double positionSeconds, int direction, double frameSeconds,
                        const std::optional<double>& durationSeconds);

// Seconds rounded to whole microseconds and held exactly; zero when the
// text does not read back.
RationalTime microsecondTime(double seconds);

} // namespace turnvale
