#pragma once

#include <optional>

namespace turnvale {

// What the video feed needs of the playback engine: the position being
// heard. The engine implements it; renderedClockSnapshot is callable from any
// thread (the feed calls it on its own thread) and never blocks for long.
class RenderedClockSource {
public:
    struct Snapshot {
        // The timeline position being heard, as the engine's clock last read it.
        double seconds = 0;
        // The direction times the shuttle speed while the audio sounds, else 0.
        double rate = 0;
        bool operator==(const Snapshot&) const = default;
    };

    virtual ~RenderedClockSource() = default;
    // None while the engine has no armed clock.
    virtual std::optional<Snapshot> renderedClockSnapshot() const = 0;
};

} // namespace turnvale
