#include "Turnvale/platform/audio/PaceLine.h"

#include <algorithm>

namespace turnvale {

namespace {

// A reading this far above the sink's pace line tells it ran ahead: more than PipeWire's
// graph reads in a busy cycle (a quantum of 2,048 frames) and the server's answer takes
// beyond it. The line rises by this much at a reading, so that readings a cycle apart
// leave it near the pace.
constexpr double kRanAheadSeconds = 0.1;
constexpr double kPaceLineRiseSeconds = 0.02;
// Above the line by more than a busy cycle (2,048 frames at 48 kHz), the sink is
// further on than the latency last read says, though short of a run-ahead.
constexpr double kOffPaceSeconds = 0.05;

} // namespace

PaceLine::Reading PaceLine::take(double line, double rate)
{
    if (line_ && line - *line_ > kRanAheadSeconds * rate) {
        line_ = line;
        return Reading::ranAhead;
    }
    const bool off = line_ && line - *line_ > kOffPaceSeconds * rate;
    line_ = line_ ? std::clamp(*line_, line - kPaceLineRiseSeconds * rate, line) : line;
    return off ? Reading::offPace : Reading::onPace;
}

} // namespace turnvale
