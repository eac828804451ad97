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
    // How much further on than the latest reading the sink may be, in frames: one that
    // stood (a reading well behind the pace of the one before) may yet take at once what
    // it would have played meanwhile, as PulseAudio's null sink does when its server goes
    // on and PipeWire's graph does in turns; until it has kept its pace for a second, it
    // may be as far on as the pace it kept before it stood.
    double mayBeAhead() const { return high_ && latest_ && *high_ > *latest_ ? *high_ - *latest_ : 0; }
    // A new stream: its first reading starts the line.
    void reset()
    {
        line_.reset();
        latest_.reset();
        high_.reset();
    }

private:
    std::optional<double> line_; // frames
    // The latest reading's line, and the line the sink kept before it last stood, while
    // it has not yet kept its pace since (none once it has, for a second).
    std::optional<double> latest_;
    std::optional<double> high_;
    std::uint64_t unsettledAt_ = 0; // usec
};

} // namespace turnvale
