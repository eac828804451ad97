#pragma once

#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/platform/audio/PulsePlayback.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace turnvale {

// Whether a look at the output stream's own timing gives its latency now, and the
// figure carried back to the latest render: the device watch looks after a start,
// every second while the stream plays and often while it settles. Watch thread only.
class StreamLatencyReader {
public:
    // What a look reads, in this order: the steady-clock end of the latest render
    // (0: none yet), the stream's timing (none: the server has not told it), and the
    // latest render again, to see whether one ran while the timing was taken.
    struct Stream {
        std::function<std::int64_t()> lastRenderNanos;
        std::function<std::optional<PulsePlayback::Timing>()> timing;
        // The length the stream keeps queued now.
        unsigned int periods = 0;
        double periodSeconds = 0;
    };

    // When to look again.
    enum class Next {
        putOff,   // soon: the reading was old, the stream refilling, or a render ran meanwhile
        standing, // the server has taken nothing for longer than the stream holds
        interval, // as the stream plays (or as it settles)
    };

    struct Look {
        Next next = Next::interval;
        // From the end of the latest render to when it is heard; none: not taken.
        std::optional<double> latencySeconds;
        // What the server told the stream keeps queued at its length, with the sink's
        // share and the render not yet written, as a reading counts them, carried back
        // the same way; none when it did not tell or a render ran meanwhile.
        std::optional<double> keptLatencySeconds;
        // The timing the figures come from.
        std::optional<PulsePlayback::Timing> timing;
    };

    explicit StreamLatencyReader(ClockNanosFunction clock = &steadyNanos) : clock_(clock) {}

    Look look(const Stream& stream);

private:
    ClockNanosFunction clock_;
    // Readings in a row put off, as the stream refilled or the reading was old.
    unsigned int putOffReadings_ = 0;
};

} // namespace turnvale
