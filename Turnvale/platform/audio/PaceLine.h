#pragma once

#include <cstdint>
#include <optional>

namespace turnvale {

// The sink's pace line, kept from the server's readings of one stream: what the sink had
// played by a reading (frames read, less its own latency) less what its pace gives by
// the reading's time. It goes as low as the readings go (a sink that stood) but never far
// below the latest (readings a busy cycle apart scatter about the pace), so that one
// well above it tells the sink ran ahead: it took at once what it would have played
// over more than a busy cycle (catching up on time it stood), and the sound is that much
// further on than the pace put it. The connection's thread, with its loop locked.
class PaceLine {
public:
    // A reading of the sink having read `readFrames`, with a latency of its own of
    // `sinkUsec`, taken at `takenUsec` on the steady clock, at `rate` frames a second.
    // True when it tells the sink ran ahead of its pace.
    bool ranAhead(std::uint64_t readFrames, std::uint64_t sinkUsec, std::uint64_t takenUsec, double rate);
    // A new stream: its first reading starts the line.
    void reset() { line_.reset(); }

private:
    std::optional<double> line_; // frames
};

} // namespace turnvale
