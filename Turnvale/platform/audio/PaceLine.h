#pragma once

#include <optional>

namespace turnvale {

// The sink's pace line, kept from the server's readings of its read index: each reading
// as the frames read less those the sink's pace gives by the reading's time. A reading
// above the line tells the sink is further on than its pace put it.
class PaceLine {
public:
    enum class Reading {
        onPace,
        offPace,  // further on than a busy cycle's jitter: the stream holds less than it did
        ranAhead, // further on than a busy cycle: the sink caught up on time it stood
    };

    // `line` in frames, at `rate` frames a second.
    Reading take(double line, double rate);
    void reset() { line_.reset(); }

private:
    std::optional<double> line_;
};

} // namespace turnvale
