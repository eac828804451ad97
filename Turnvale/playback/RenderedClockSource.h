#pragma once

#include <optional>

namespace turnvale {

// What the video feed needs of the playback engine: its rendered clock. The
// engine implements it; renderedClockSnapshot is callable from any thread
// (the feed calls it on its own thread) and never blocks for long.
class RenderedClockSource {
public:
    struct Snapshot {
        double seconds = 0.0;        // timeline position of the frames rendered so far
        double latencySeconds = 0.0; // output presentation latency
        double rate = 0.0;           // 1 or -1 while playing, 0 while stopped
        bool operator==(const Snapshot&) const = default;
    };

    virtual ~RenderedClockSource() = default;
    // None while the engine has no armed clock.
    virtual std::optional<Snapshot> renderedClockSnapshot() const = 0;
};

} // namespace turnvale
