/*
 * Extrapolates a frame number from the last seek and holds it to the furthest frame already chosen
 * in the direction of play. seek() sets the base and decides whether that furthest mark survives,
 * target() reads both without changing them, and chose() moves the mark on.
 */
#include "Turnvale/playback/HelperFrameClock.h"

#include <algorithm>
#include <cmath>

namespace turnvale {

void HelperFrameClock::seek(std::int64_t frame, double rate, double hostSeconds)
{
    const bool goesOn = haveTarget_ && rate != 0 && rate_ != 0 && (rate > 0) == (rate_ > 0)
        && (rate > 0 ? frame >= frame_ : frame <= frame_);
    if (!goesOn)
        furthest_.reset();
    frame_ = frame;
    rate_ = rate;
    host_ = hostSeconds;
    haveTarget_ = true;
}

std::optional<std::int64_t> HelperFrameClock::target(double fps, double targetSeconds) const
{
    if (!(fps > 0) || !haveTarget_)
        return std::nullopt;
    const double dt = targetSeconds - host_;
    double held = 0;
    if (dt > longestExtrapolationSeconds)
        held = longestExtrapolationSeconds;
    else if (dt >= 0) // also false for not-a-number
        held = dt;
    // From frame 100 at rate 1 and 25 fps, 0.1 s gives 2.5, cut to 2, so frame 102; in reverse it
    // is cut toward zero too.
    const double advance = std::trunc(held * rate_ * fps);
    // The bound lies just under 2^63, so the cast below stays defined.
    if (!std::isfinite(advance) || std::abs(advance) >= 9.2e18)
        return std::nullopt;
    std::int64_t target = 0;
    if (__builtin_add_overflow(frame_, static_cast<std::int64_t>(advance), &target))
        return std::nullopt;
    if (furthest_)
        target = rate_ > 0 ? std::max(target, *furthest_) : std::min(target, *furthest_);
    return target < 0 ? 0 : target;
}

void HelperFrameClock::chose(std::int64_t frame)
{
    if (rate_ == 0)
        return;
    furthest_ = !furthest_ ? frame : rate_ > 0 ? std::max(*furthest_, frame) : std::min(*furthest_, frame);
}

} // namespace turnvale
