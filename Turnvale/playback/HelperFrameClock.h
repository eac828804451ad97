#pragma once

#include <cstdint>
#include <optional>

namespace turnvale {

// How the video helper chooses the frame of each display refresh from the
// seeks the feed sends: the last seek's frame, moved on at its rate for the
// time since it came, for at most half a second. A refresh is worked out one
// interval of the helper's refresh ticker before it is shown, so the frame is
// the one due then. While play goes on in one direction (a seek at a rate of
// the same sign whose frame is not behind the seek before) it never takes back
// a frame it has chosen: the position it is fed may go on slower than it
// foresaw, and the next seek then lands behind what it already shows. A seek
// back, a turn, a rate of 0 (a hold, a stop's park) is shown as it comes.
// The helper's main thread; the feed's tests drive it too.
class HelperFrameClock {
public:
    // One interval of the helper's refresh ticker.
    static constexpr double lookAheadSeconds = 0.016;
    // How long a seek is moved on without another.
    static constexpr double longestExtrapolationSeconds = 0.5;

    void seek(std::int64_t frame, double rate, double hostSeconds);
    // Forgets every seek (a new file, a close).
    void reset() { *this = HelperFrameClock{}; }
    // The frame for a refresh shown at `targetSeconds` (host clock); none
    // without a seek, without a frame rate, with a rate that is not a finite
    // number or a frame beyond the 64-bit range.
    std::optional<std::int64_t> target(double fps, double targetSeconds) const;
    // A refresh asked for `frame`: play going on in this direction shows
    // nothing behind it.
    void chose(std::int64_t frame);

    bool haveTarget() const { return haveTarget_; }
    std::int64_t frame() const { return frame_; }
    double rate() const { return rate_; }
    double hostSeconds() const { return host_; }

private:
    std::int64_t frame_ = 0;
    double rate_ = 0;
    double host_ = 0;
    bool haveTarget_ = false;
    // The furthest frame chosen since play went on in the rate's direction.
    std::optional<std::int64_t> furthest_;
};

} // namespace turnvale
