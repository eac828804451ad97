#include "Turnvale/platform/audio/PaceLine.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

// A reading this far above the line tells the sink ran ahead: more than PipeWire's
// graph reads in a busy cycle (a quantum of 2,048 frames) and the server's answer takes
// beyond it. The line rises by this much at a reading, so that readings a cycle apart
// leave it near the pace. A reading this far below the one before tells the sink stood.
constexpr double kRanAheadSeconds = 0.1;
constexpr double kRiseSeconds = 0.02;
// A sink that stood has caught up, or will not, once it has kept its pace this long.
constexpr std::uint64_t kSettledUsec = 1'000'000;

} // namespace

bool PaceLine::ranAhead(std::uint64_t readFrames, std::uint64_t sinkUsec, std::uint64_t takenUsec, double rate)
{
    const double line =
        static_cast<double>(readFrames) - (static_cast<double>(sinkUsec) + static_cast<double>(takenUsec)) * rate / 1e6;
    if (latest_ && std::fabs(line - *latest_) > kRanAheadSeconds * rate) {
        if (line < *latest_)
            high_ = std::max(high_.value_or(*latest_), *latest_);
        unsettledAt_ = takenUsec;
    } else if (takenUsec - std::min(takenUsec, unsettledAt_) >= kSettledUsec) {
        high_.reset();
    }
    latest_ = line;
    if (line_ && line - *line_ > kRanAheadSeconds * rate) {
        line_ = line;
        return true;
    }
    line_ = line_ ? std::clamp(*line_, line - kRiseSeconds * rate, line) : line;
    return false;
}

} // namespace turnvale
