#pragma once

namespace turnvale {

// The timeline position being heard at a moment, as the video feed reads it
// from the engine (RingBufferPlaybackEngine::heardPositionNow).
struct HeardPosition {
    double seconds = 0;
    // The direction times the shuttle speed while the audio sounds, else 0.
    double rate = 0;
    bool operator==(const HeardPosition&) const = default;
};

} // namespace turnvale
