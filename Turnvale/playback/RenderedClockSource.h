#pragma once

#include <optional>
#include <tuple>

namespace turnvale {

// What the video feed needs of the playback engine: its rendered clock. The
// engine implements it; renderedClockSnapshot is callable from any thread
// (the feed calls it on its own thread) and never blocks for long.
class RenderedClockSource {
public:
    // (seconds, latencySeconds, rate): the timeline position of the frames
    // rendered so far, the output's presentation latency, and 1 or -1 while
    // playing, 0 while stopped.
    using Snapshot = std::tuple<double, double, double>;

    virtual ~RenderedClockSource() = default;
    // None while the engine has no armed clock.
    virtual std::optional<Snapshot> renderedClockSnapshot() const = 0;
};

} // namespace turnvale
